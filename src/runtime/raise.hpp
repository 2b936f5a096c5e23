// Raising Python exceptions from C++ as py::error_already_set, for the types pybind11 has no class for and
// for errors a C API call has already set. (A C++ exception becomes a Python error again where the call
// returns to the interpreter: exception_translation.hpp.)
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace qp {

namespace py = pybind11;

// The error a failed C API call has set, thrown on.
[[noreturn]] inline void fail() {
  throw py::error_already_set();
}

// type(message).
[[noreturn]] inline void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  fail();
}

// The same with a message the interpreter built, so that a path which does not encode as UTF-8 survives.
[[noreturn]] inline void raise(PyObject* type, py::handle message) {
  PyErr_SetObject(type, message.ptr());
  fail();
}

// type(prefix + str(path)), the path as given.
[[noreturn]] inline void raise_with_path(PyObject* type, const char* prefix, py::handle path) {
  raise(type, py::str(prefix) + py::str(path));
}

// Raises `type` with a message made by the interpreter's str.format.
template <class... Values>
[[noreturn]] void raise_formatted(PyObject* type, const char* format, const Values&... values) {
  raise(type, py::str(format).format(values...));
}

}  // namespace qp
