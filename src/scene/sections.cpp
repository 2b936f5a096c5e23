/*
 * Reads a surface file onto its points, cuts it with a plane, joins the cut into polylines and
 * keeps one of them, returning its ordered points, their values of a named array and the running
 * distance along them as numpy arrays. VTK types are imported on demand, and each read goes
 * through read_onto_points, whose failure is turned here into a RuntimeError naming the file. The
 * walk over the cut runs on copies of VTK's buffers in C++: the polylines are decoded, one is
 * chosen, and its points are gathered in order. A second routine reads several surfaces and folds
 * the range of one point array over all of them.
 */
#include "scene/sections.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "core/section_walk.hpp"
#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"
#include "runtime/params.hpp"
#include "runtime/raise.hpp"
#include "scene/surface.hpp"

namespace qp::scene {

namespace {

// float(sequence[index]), as the interpreter takes and converts it.
py::object item_as_float(py::handle sequence, int index) {
  return python_float(sequence[py::int_(index)]);
}

// The value of each listed point; an array of several components gives the magnitude of the point's tuple.
std::vector<double> point_values(py::handle data_array, std::span<const std::int64_t> ids) {
  // The buffer is taken as interleaved tuples, so point id i starts at element components * i.
  const auto components =
      static_cast<std::size_t>(py::cast<long>(data_array.attr("GetNumberOfComponents")()));
  std::vector<double> values(ids.size());
  // The lambda runs once, on a pointer of the array's own element type, so every element is
  // converted to double only when it is read.
  visit_buffer(data_array, [&](const auto* data, std::size_t) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto* tuple = data + components * static_cast<std::size_t>(ids[i]);
      if (components == 1) {
        values[i] = static_cast<double>(tuple[0]);
        continue;
      }
      double squared = 0.0;
      for (std::size_t k = 0; k < components; ++k)
        squared += static_cast<double>(tuple[k]) * static_cast<double>(tuple[k]);
      // A three-component tuple (3, 4, 0) gives sqrt(9 + 16 + 0) = 5.
      values[i] = std::sqrt(squared);
    }
  });
  return values;
}

}  // namespace

py::dict extract_sectional_data(const py::object& input_file, py::handle section_origin,
                                py::handle section_normal, const py::object& array_name,
                                bool keep_most_upstream_component) {
  py::module_ np = import("numpy");
  py::object reader_type, cell_to_point_type, cutter_type, stripper_type, plane_type;
  // Inside the guard, a missing VTK module reports the given message.
  guarded_import("VTK modules are required to extract sectional data from a VTP surface.", [&] {
    reader_type = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
    cell_to_point_type = import_from("vtkmodules.vtkFiltersCore", "vtkCellDataToPointData");
    cutter_type = import_from("vtkmodules.vtkFiltersCore", "vtkCutter");
    stripper_type = import_from("vtkmodules.vtkFiltersCore", "vtkStripper");
    plane_type = import_from("vtkmodules.vtkCommonDataModel", "vtkPlane");
  });

  const std::optional<py::object> read = read_onto_points(reader_type, cell_to_point_type, input_file);
  // A failed read, a None output and a surface without points all raise the same error, naming the
  // file.
  if (!read || read->is_none() || py::cast<long long>(read->attr("GetNumberOfPoints")()) == 0) {
    raise_with_path(PyExc_RuntimeError, "Could not read a non-empty VTP surface: ", input_file);
  }
  const py::object& surface = *read;

  py::object plane = plane_type();
  const py::handle origin = section_origin, normal = section_normal;
  // Each coordinate goes through float(), so any indexable of three numbers serves as origin or
  // normal.
  plane.attr("SetOrigin")(item_as_float(origin, 0), item_as_float(origin, 1), item_as_float(origin, 2));
  plane.attr("SetNormal")(item_as_float(normal, 0), item_as_float(normal, 1), item_as_float(normal, 2));

  py::object cutter = cutter_type();
  cutter.attr("SetCutFunction")(plane);
  cutter.attr("SetInputData")(surface);
  cutter.attr("Update")();

  py::object stripper = stripper_type();
  stripper.attr("SetInputConnection")(cutter.attr("GetOutputPort")());
  // Joining is asked for where this VTK offers it; any failure of the lookup means it does not.
  py::object join =
      py::reinterpret_steal<py::object>(PyObject_GetAttrString(stripper.ptr(), "JoinContiguousSegmentsOn"));
  if (join) {
    join();
  } else {
    PyErr_Clear();
  }
  stripper.attr("Update")();
  py::object section = stripper.attr("GetOutput")();

  const auto n_points = py::cast<std::int64_t>(section.attr("GetNumberOfPoints")());
  // A plane that misses the surface leaves no points or no lines, and nothing below could be built
  // from that.
  if (n_points == 0 || py::cast<std::int64_t>(section.attr("GetNumberOfLines")()) == 0) {
    raise(PyExc_RuntimeError, "Could not extract a non-empty section from the VTP surface.");
  }
  py::object data_array = section.attr("GetPointData")().attr("GetArray")(array_name);
  if (data_array.is_none()) {
    raise(PyExc_RuntimeError,
          py::str("Array '") + py::str(array_name) + py::str("' is not available on the extracted section."));
  }

  // The walk itself runs on the buffers of the cut: connectivity, coordinates, values.
  py::object lines = section.attr("GetLines")();
  // Offsets and connectivity are copied out as 64-bit ids; a polyline is a run of connectivity
  // between two offsets.
  const std::vector<std::int64_t> offsets = buffer_values<std::int64_t>(lines.attr("GetOffsetsArray")());
  const std::vector<std::int64_t> id_list = buffer_values<std::int64_t>(lines.attr("GetConnectivityArray")());
  const auto n_tuples = py::cast<std::int64_t>(data_array.attr("GetNumberOfTuples")());
  // The ids index both the coordinates and the data array below, so the smaller of the two counts
  // bounds them.
  const std::vector<core::Polyline> polylines =
      core::decode_polylines(offsets, id_list, std::min(n_points, n_tuples));
  if (polylines.empty())
    raise(PyExc_RuntimeError, "Could not build an ordered section polyline from the cut result.");
  const std::vector<double> xyz = buffer_values<double>(section.attr("GetPoints")().attr("GetData")());
  const core::Polyline best =
      polylines[core::choose_polyline(id_list, polylines, xyz, keep_most_upstream_component)];
  // The chosen polyline is a window of id_list, starting at best.first and best.count ids long.
  const std::span<const std::int64_t> ids(id_list.data() + best.first, best.count);

  const auto n = static_cast<py::ssize_t>(best.count);
  py::object points = np.attr("empty")(py::make_tuple(n, 3), "float64");
  double* point_data = float64_storage(points);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Coordinates are gathered in polyline order from the flat xyz copy, three doubles per point
    // id.
    for (std::size_t k = 0; k < 3; ++k) point_data[3 * i + k] = xyz[3 * static_cast<std::size_t>(ids[i]) + k];
  }
  py::object values = np.attr("empty")(n, "float64");
  const std::vector<double> value_list = point_values(data_array, ids);
  std::copy(value_list.begin(), value_list.end(), float64_storage(values));
  py::object cumulative_distance = np.attr("zeros")(n, "float64");
  // s is filled from the gathered points, in the same order as x, y, z and values.
  core::cumulative_length({point_data, 3 * best.count}, {float64_storage(cumulative_distance), best.count});

  // slice(None) stands for ':', so "x", "y" and "z" are points[:, 0], points[:, 1] and points[:,
  // 2], numpy views of the points array.
  py::object all_rows = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
  if (!all_rows) fail();
  py::dict result;
  result["points"] = points;
  result["x"] = points[py::make_tuple(all_rows, 0)];
  result["y"] = points[py::make_tuple(all_rows, 1)];
  result["z"] = points[py::make_tuple(all_rows, 2)];
  result["values"] = values;
  result["s"] = cumulative_distance;
  return result;
}

py::tuple compute_flow_field_range(const py::object& surface_files, const py::object& flow_field) {
  py::object reader_type, cell_to_point_type;
  guarded_import("VTK XML reader modules are required to compute the flow-field range.", [&] {
    reader_type = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
    cell_to_point_type = import_from("vtkmodules.vtkFiltersCore", "vtkCellDataToPointData");
  });
  py::object range_min = py::none(), range_max = py::none();
  // Both bounds start as None, so an empty sequence of files returns (None, None).
  for (py::handle surface_file : surface_files) {
    // A file that cannot be read has no array either, and is reported before anything runs on it.
    const auto refuse = [&] {
      raise_formatted(PyExc_RuntimeError, "Flow-field array '{}' is not available in {}.", flow_field,
                      surface_file);
    };
    const std::optional<py::object> surface = read_onto_points(reader_type, cell_to_point_type, surface_file);
    if (!surface) refuse();
    py::object field_array = surface->attr("GetPointData")().attr("GetArray")(flow_field);
    if (field_array.is_none()) refuse();
    // Component -1 asks VTK for the range of the tuple magnitudes, matching the magnitudes that
    // extract_sectional_data gives.
    py::object current_range = field_array.attr("GetRange")(-1);
    py::object low = current_range[py::int_(0)], high = current_range[py::int_(1)];
    // Bounds are compared with Python's operators, so files with ranges (0, 2) and (-1, 1) fold to
    // (-1, 2).
    if (range_min.is_none() || low < range_min) range_min = low;
    if (range_max.is_none() || high > range_max) range_max = high;
  }
  return py::make_tuple(range_min, range_max);
}

}  // namespace qp::scene
