// Paths handed to VTK's file readers and writers.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// VTK ends a file name at its first NUL character and would read or write another file ("a.vtp" for
// "a.vtp\0junk"): a text, bytes or os.PathLike path holding one raises ValueError("embedded null byte"), as
// open() does. Anything else is left to whoever takes it.
void refuse_nul_path(py::handle path);

}  // namespace qp::scene
