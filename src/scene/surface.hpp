// Checks on surfaces read from files.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// A missing or unreadable file reads as a dataset without cells: refuse it, naming the file, rather
// than render a blank image.
void require_cells(const py::object& dataset, const py::object& path);

}  // namespace qp::scene
