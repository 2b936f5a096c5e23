/*
 * Finds the patch of a mesh that a camera should frame on. It gathers the distinct truncated
 * "patchID" values of the cells, from the raw buffer when the array exposes one and tuple by tuple
 * otherwise. Each id is cut out with a threshold filter and then a geometry filter, and the
 * largest side of each patch's bounding box is measured. The dataset itself is kept when fewer
 * than two ids exist or no extraction holds a cell.
 */
#include "scene/focus_patch.hpp"

#include <cmath>
#include <set>

#include "runtime/buffer.hpp"
#include "runtime/params.hpp"
#include "runtime/raise.hpp"
#include "scene/camera_fit.hpp"

namespace qp::scene {

namespace {

// The patch id of one value, as int() truncates a float, with its errors.
double truncated_id(double value) {
  if (std::isnan(value)) raise(PyExc_ValueError, "cannot convert float NaN to integer");
  if (std::isinf(value)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
  // Adding 0.0 turns -0.0 into 0.0. Examples: -0.7 gives 0.0 and 3.9 gives 3.
  return std::trunc(value) + 0.0;  // -0.0 and 0.0 are one id
}

// Distinct ids of the first component of every tuple, read from the array's buffer.
std::set<double> patch_ids(py::handle array) {
  std::set<double> ids;
  // The component count is the stride, so only the first component of each tuple is read.
  const auto components = array.attr("GetNumberOfComponents")().cast<std::size_t>();
  try {
    visit_buffer(array, [&](const auto* data, std::size_t count) {
      // Starting at NaN makes the first id always differ, since no id equals NaN.
      double last = NAN;
      for (std::size_t i = 0; i < count; i += components) {
        const double id = truncated_id(static_cast<double>(data[i]));
        if (id != last) ids.insert(id);  // cells of one patch mostly come in runs
        last = id;
      }
    });
  } catch (py::error_already_set& e) {
    // Only buffer access failures fall back. The NaN and infinity errors of truncated_id
    // propagate, and the set makes ids inserted before a failure harmless.
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_BufferError)) throw;
    // An array without a contiguous buffer (an implicit or structure-of-arrays array) is read tuple by tuple.
    const auto count = array.attr("GetNumberOfTuples")().cast<Py_ssize_t>();
    for (Py_ssize_t i = 0; i < count; ++i)
      ids.insert(truncated_id(array.attr("GetTuple1")(i).cast<double>()));
  }
  return ids;
}

// max(value, 0.0) as the interpreter takes it.
double floored_at_zero(double value) {
  // A NaN stays NaN, as max(NaN, 0.0) keeps its first argument; a negative extent counts as 0.
  return 0.0 > value ? 0.0 : value;
}

}  // namespace

py::object extract_patch_polydata(const PatchClasses& vtk, py::handle dataset, std::int32_t patch_id) {
  py::object threshold = vtk.threshold();
  threshold.attr("SetInputData")(dataset);
  threshold.attr("SetInputArrayToProcess")(0, 0, 0, vtk.data_object.attr("FIELD_ASSOCIATION_CELLS"),
                                           "patchID");
  // The older ThresholdBetween method is looked up without raising. When it is missing, the
  // AttributeError is cleared and the lower/upper threshold form selects the same closed range.
  PyObject* between = PyObject_GetAttrString(threshold.ptr(), "ThresholdBetween");
  if (between != nullptr) {
    py::reinterpret_steal<py::object>(between)(patch_id, patch_id);
  } else {
    PyErr_Clear();
    threshold.attr("SetLowerThreshold")(static_cast<double>(patch_id));
    threshold.attr("SetUpperThreshold")(static_cast<double>(patch_id));
    threshold.attr("SetThresholdFunction")(vtk.threshold.attr("THRESHOLD_BETWEEN"));
  }
  threshold.attr("Update")();
  py::object geometry_filter = vtk.geometry_filter();
  geometry_filter.attr("SetInputConnection")(threshold.attr("GetOutputPort")());
  geometry_filter.attr("Update")();
  py::object patch_polydata = vtk.poly_data();
  // The filter output is copied into a fresh poly data object that the caller keeps.
  patch_polydata.attr("ShallowCopy")(geometry_filter.attr("GetOutput")());
  if (patch_polydata.attr("GetNumberOfCells")().cast<long long>() == 0) return py::none();
  return patch_polydata;
}

py::object select_focus_dataset(const PatchClasses& vtk, py::handle dataset) {
  const py::object self = py::reinterpret_borrow<py::object>(dataset);
  py::object cell_data = dataset.attr("GetCellData")();
  if (cell_data.is_none()) return self;
  py::object patch_array = cell_data.attr("GetArray")("patchID");
  if (patch_array.is_none()) return self;
  const std::set<double> ids = patch_ids(patch_array);
  if (ids.size() < 2) return self;

  py::object best_dataset = self;
  double best_span = 0.0;
  bool have_best = false;
  for (double id : ids) {
    // The truncated double goes back through a Python int to to_int32.
    const std::int32_t patch_id = to_int32(py::reinterpret_steal<py::object>(PyLong_FromDouble(id)));
    py::object patch_polydata = extract_patch_polydata(vtk, dataset, patch_id);
    if (patch_polydata.is_none()) continue;
    const py::list b = read_bounds(patch_polydata);
    const double dx_local = floored_at_zero(b[1].cast<double>() - b[0].cast<double>());
    const double dy_local = floored_at_zero(b[3].cast<double>() - b[2].cast<double>());
    const double dz_local = floored_at_zero(b[5].cast<double>() - b[4].cast<double>());
    double patch_span = dx_local;
    if (dy_local > patch_span) patch_span = dy_local;
    if (dz_local > patch_span) patch_span = dz_local;
    // The set is ordered, so ids are visited in ascending order and a strict < keeps the lowest id
    // among equal spans. Patches with no cells are never candidates.
    if (!have_best || patch_span < best_span) {
      best_span = patch_span;
      best_dataset = std::move(patch_polydata);
      have_best = true;
    }
  }
  return best_dataset;
}

}  // namespace qp::scene
