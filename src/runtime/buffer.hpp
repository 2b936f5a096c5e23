// Numbers of a Python buffer (a VTK data array, a NumPy array) read natively, whatever their C type.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/raise.hpp"

namespace qp {

namespace py = pybind11;

// The object's buffer; the returned info owns the view and releases it.
inline py::buffer_info request_buffer(py::handle object, int flags) {
  auto* view = new Py_buffer();
  if (PyObject_GetBuffer(object.ptr(), view, flags) != 0) {
    delete view;
    fail();
  }
  return py::buffer_info(view);
}

// Calls f(const T* data, std::size_t count) with the buffer's items as their own C type.
template <class F>
void visit_buffer(py::handle object, F&& f) {
  py::buffer_info info = request_buffer(object, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT);
  std::size_t count = 1;
  for (py::ssize_t extent : info.shape) count *= static_cast<std::size_t>(extent);
  std::string format = info.format;
  if (!format.empty() && (format[0] == '<' || format[0] == '=' || format[0] == '@')) format.erase(0, 1);
  if (format.size() != 1) throw py::type_error("unsupported buffer format '" + info.format + "'");
  const void* data = info.ptr;
  switch (format[0]) {
    case 'd':
      return f(static_cast<const double*>(data), count);
    case 'f':
      return f(static_cast<const float*>(data), count);
    case 'c':
    case 'b':
      return f(static_cast<const signed char*>(data), count);
    case 'B':
      return f(static_cast<const unsigned char*>(data), count);
    case 'h':
      return f(static_cast<const short*>(data), count);
    case 'H':
      return f(static_cast<const unsigned short*>(data), count);
    case 'i':
      return f(static_cast<const int*>(data), count);
    case 'I':
      return f(static_cast<const unsigned int*>(data), count);
    case 'l':
      return f(static_cast<const long*>(data), count);
    case 'L':
      return f(static_cast<const unsigned long*>(data), count);
    case 'q':
      return f(static_cast<const long long*>(data), count);
    case 'Q':
      return f(static_cast<const unsigned long long*>(data), count);
    default:
      throw py::type_error("unsupported buffer format '" + info.format + "'");
  }
}

// All items as T, in memory order (C-contiguous buffers, as VTK and fresh NumPy arrays are).
template <class T>
std::vector<T> buffer_values(py::handle object) {
  std::vector<T> values;
  visit_buffer(object, [&](const auto* data, std::size_t count) { values.assign(data, data + count); });
  return values;
}

// The storage of a new C-contiguous float64 array (a NumPy array made by the caller), valid while it lives.
inline double* float64_storage(py::handle array) {
  py::buffer_info info = request_buffer(array, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE);
  if (info.format != "d") throw py::type_error("expected a float64 array");
  return static_cast<double*>(info.ptr);
}

}  // namespace qp
