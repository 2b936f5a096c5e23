// Translating a C++ exception into the interpreter's error state, once at every boundary back to Python.
// (Raising a Python error from C++ is raise.hpp.)
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

namespace qp {

namespace py = pybind11;

// Sets the Python error for `error`: Python errors as they are, pybind11's typed errors as their
// Python type, std::bad_alloc as MemoryError, any other exception as RuntimeError.
void set_python_error(std::exception_ptr error) noexcept;

// The same, fetched into an object that can be rethrown or handed to __exit__.
py::error_already_set python_error(std::exception_ptr error);

}  // namespace qp
