/*
 * Refuses a path holding a NUL before VTK sees it. str and bytes are checked directly, other
 * objects through __fspath__ when their type defines it.
 */
#include "scene/file_path.hpp"

#include <cstring>

#include "runtime/raise.hpp"

namespace qp::scene {

void refuse_nul_path(py::handle path) {
  py::object name = py::reinterpret_borrow<py::object>(path);
  if (!PyUnicode_Check(path.ptr()) && !PyBytes_Check(path.ptr())) {
    // An object whose type lacks __fspath__ passes unchecked.
    if (!py::hasattr(py::type::handle_of(path), "__fspath__")) return;
    name = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
    if (!name) fail();
  }
  bool holds_nul = false;
  if (PyUnicode_Check(name.ptr())) {
    const Py_ssize_t at = PyUnicode_FindChar(name.ptr(), 0, 0, PyUnicode_GetLength(name.ptr()), 1);
    // PyUnicode_FindChar returns -2 on error and -1 when the character is absent.
    if (at == -2) fail();
    holds_nul = at >= 0;
  } else {
    holds_nul = std::memchr(PyBytes_AS_STRING(name.ptr()), 0, PyBytes_GET_SIZE(name.ptr())) != nullptr;
  }
  if (holds_nul) raise(PyExc_ValueError, "embedded null byte");
}

}  // namespace qp::scene
