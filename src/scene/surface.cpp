#include "scene/surface.hpp"

namespace qp::scene {

void require_cells(const py::object& dataset, const py::object& path) {
  if (py::cast<long long>(dataset.attr("GetNumberOfCells")()) != 0) return;
  py::object message = py::str("Could not read a non-empty VTP surface: ") + py::str(path);
  PyErr_SetObject(PyExc_RuntimeError, message.ptr());
  throw py::error_already_set();
}

}  // namespace qp::scene
