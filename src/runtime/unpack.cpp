#include "runtime/unpack.hpp"

namespace qp {

std::vector<py::object> unpack(py::handle value, std::size_t expected) {
  PyObject* iterator = PyObject_GetIter(value.ptr());
  if (iterator == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(value.ptr())->tp_name);
    }
    throw py::error_already_set();
  }
  const py::object keep = py::reinterpret_steal<py::object>(iterator);
  std::vector<py::object> items;
  while (items.size() <= expected) {
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      break;
    }
    items.push_back(py::reinterpret_steal<py::object>(item));
  }
  if (items.size() < expected) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", expected,
                 items.size());
    throw py::error_already_set();
  }
  if (items.size() > expected) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", expected);
    throw py::error_already_set();
  }
  return items;
}

}  // namespace qp
