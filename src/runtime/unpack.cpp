/*
 * Unpacks a value as the interpreter does: gets an iterator, pulls items until one past
 * `expected`, then compares the count. An error from iter() other than TypeError, or one raised
 * during iteration, passes through unchanged.
 */
#include "runtime/unpack.hpp"

#include "runtime/raise.hpp"

namespace qp {

std::vector<py::object> unpack(py::handle value, std::size_t expected) {
  PyObject* iterator = PyObject_GetIter(value.ptr());
  if (iterator == nullptr) {
    // Only a TypeError is reworded into the unpacking message.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(value.ptr())->tp_name);
    }
    fail();
  }
  const py::object keep = py::reinterpret_steal<py::object>(iterator);
  std::vector<py::object> items;
  // Stops after expected + 1 items, so an endless iterator with expected 2 pulls three and ends
  // with "too many values".
  while (items.size() <= expected) {
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr) {
      // PyIter_Next returns null both at the end and on error.
      if (PyErr_Occurred()) fail();
      break;
    }
    items.push_back(py::reinterpret_steal<py::object>(item));
  }
  if (items.size() < expected) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", expected,
                 items.size());
    fail();
  }
  if (items.size() > expected) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", expected);
    fail();
  }
  return items;
}

}  // namespace qp
