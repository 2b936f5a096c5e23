#include "scene/surface.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "core/cell_array.hpp"
#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/file_path.hpp"

namespace qp::scene {

namespace {

// Calls f(std::span<const T>) with the ids of a cell array's offsets or connectivity, in their own storage.
template <class F>
void visit_ids(py::handle array, F&& f) {
  visit_buffer(array, [&](const auto* data, std::size_t count) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      f(std::span<const T>(data, count));
    } else {
      throw py::type_error("cell ids stored as another type than signed integers");
    }
  });
}

bool cells_name_own_points(py::handle cells, std::int64_t n_points) {
  bool sound = false;
  visit_ids(cells.attr("GetOffsetsArray")(), [&](auto offsets) {
    visit_ids(cells.attr("GetConnectivityArray")(), [&](auto connectivity) {
      sound = !core::first_cell_fault(offsets, connectivity, n_points);
    });
  });
  return sound;
}

// Whether every cell of poly data (verts, lines, polys, strips) or of an unstructured grid names a point the
// dataset has. The cells of other datasets follow from their dimensions.
bool cells_name_own_points(py::handle dataset) {
  if (dataset.is_none()) return true;
  const auto n_points = dataset.attr("GetNumberOfPoints")().cast<std::int64_t>();
  if (dataset.attr("IsA")("vtkPolyData").cast<bool>()) {
    for (const char* kind : {"GetVerts", "GetLines", "GetPolys", "GetStrips"}) {
      if (!cells_name_own_points(dataset.attr(kind)(), n_points)) return false;
    }
    return true;
  }
  if (dataset.attr("IsA")("vtkUnstructuredGrid").cast<bool>()) {
    return cells_name_own_points(dataset.attr("GetCells")(), n_points);
  }
  return true;
}

}  // namespace

bool read_file(py::handle reader, py::handle path) {
  refuse_nul_path(path);
  reader.attr("SetFileName")(path);
  // The XML reader reports a failed open or parse only through the event; its error code stays 0.
  auto failed = std::make_shared<bool>(false);
  py::cpp_function on_error([failed](py::handle, py::handle) { *failed = true; });
  py::object tag = reader.attr("AddObserver")("ErrorEvent", on_error);
  reader.attr("Update")();
  reader.attr("RemoveObserver")(tag);
  if (*failed || reader.attr("GetErrorCode")().cast<long>() != 0) return false;
  return cells_name_own_points(reader.attr("GetOutput")());
}

py::object legacy_reader(py::handle path) {
  refuse_nul_path(path);
  const char* const by_type[] = {"vtkPolyDataReader", "vtkStructuredPointsReader", "vtkStructuredGridReader",
                                 "vtkRectilinearGridReader", "vtkUnstructuredGridReader"};
  py::object reader = import_from("vtkmodules.vtkIOLegacy", "vtkDataSetReader")();
  reader.attr("SetFileName")(path);
  const long type = reader.attr("ReadOutputType")().cast<long>();
  if (type < 0 || type >= static_cast<long>(std::size(by_type))) return reader;
  return import_from("vtkmodules.vtkIOLegacy", by_type[type])();
}

std::optional<py::object> read_onto_points(py::handle reader_type, py::handle cell_to_point_type,
                                           py::handle path) {
  py::object reader = reader_type();
  if (!read_file(reader, path)) return std::nullopt;
  py::object cell_to_point = cell_to_point_type();
  cell_to_point.attr("SetInputConnection")(reader.attr("GetOutputPort")());
  cell_to_point.attr("Update")();
  return cell_to_point.attr("GetOutput")();
}

void require_cells(py::handle dataset, const char* prefix, py::handle path) {
  if (dataset.attr("GetNumberOfCells")().cast<long long>() == 0) {
    raise_with_path(PyExc_RuntimeError, prefix, path);
  }
}

}  // namespace qp::scene
