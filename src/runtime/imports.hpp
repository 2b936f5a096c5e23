// Imports made when a function runs, through the interpreter's import system,
// so a package blocked with sys.modules[name] = None fails only that call.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/raise.hpp"

namespace qp {

namespace py = pybind11;

inline py::module_ import(const char* name) {
  return py::module_::import(name);
}

// `from module import name`, with the interpreter's ImportError when the name is missing.
inline py::object import_from(const char* module, const char* name) {
  py::module_ m = py::module_::import(module);
  if (PyObject* value = PyObject_GetAttrString(m.ptr(), name))
    return py::reinterpret_steal<py::object>(value);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
  PyErr_Clear();
  PyObject* file = PyObject_GetAttrString(m.ptr(), "__file__");
  if (file == nullptr) PyErr_Clear();
  PyObject* error =
      file != nullptr && PyUnicode_Check(file)
          ? PyUnicode_FromFormat("cannot import name '%s' from '%s' (%U)", name, module, file)
          : PyUnicode_FromFormat("cannot import name '%s' from '%s' (unknown location)", name, module);
  Py_XDECREF(file);
  if (error != nullptr) {
    PyErr_SetObject(PyExc_ImportError, error);
    Py_DECREF(error);
  }
  fail();
}

// Runs `imports`; an ImportError becomes RuntimeError(message) with the ImportError as its cause.
template <class F>
auto guarded_import(const char* message, F&& imports) -> decltype(imports()) {
  try {
    return imports();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    py::raise_from(e, PyExc_RuntimeError, message);
    fail();
  }
}

}  // namespace qp
