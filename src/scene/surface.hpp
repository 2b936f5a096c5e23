// Checks on surfaces read from files.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// A missing or unreadable file reads as a dataset without cells: RuntimeError(prefix + path), naming the
// file, rather than a blank image.
void require_cells(py::handle dataset, const char* prefix, py::handle path);

}  // namespace qp::scene
