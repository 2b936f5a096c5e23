#include "scene/surface.hpp"

#include <memory>

#include "runtime/raise.hpp"

namespace qp::scene {

bool update_reader(py::handle reader) {
  // The XML reader reports a failed open or parse only through the event; its error code stays 0.
  auto failed = std::make_shared<bool>(false);
  py::cpp_function on_error([failed](py::handle, py::handle) { *failed = true; });
  py::object tag = reader.attr("AddObserver")("ErrorEvent", on_error);
  reader.attr("Update")();
  reader.attr("RemoveObserver")(tag);
  return !*failed && reader.attr("GetErrorCode")().cast<long>() == 0;
}

std::optional<py::object> read_onto_points(py::handle reader_type, py::handle cell_to_point_type,
                                           py::handle path) {
  py::object reader = reader_type();
  reader.attr("SetFileName")(path);
  if (!update_reader(reader)) return std::nullopt;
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
