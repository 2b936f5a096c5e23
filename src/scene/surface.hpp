// Surfaces and meshes read from files: the read itself and checks on what it gave.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace qp::scene {

namespace py = pybind11;

// Runs reader.Update() and tells whether the read worked: false when the reader raised its error event
// or set an error code. Nothing may run on the output of a failed read: a filter updated after an
// interrupted XML read makes VTK read again with a parser that is gone, and the process crashes.
[[nodiscard]] bool update_reader(py::handle reader);

// A new `reader_type` reads `path` and a new `cell_to_point_type` averages its cell arrays onto the points:
// the filter's output, or nothing when the read failed (the filter is then never made).
std::optional<py::object> read_onto_points(py::handle reader_type, py::handle cell_to_point_type,
                                           py::handle path);

// A file that reads as a dataset without cells: RuntimeError(prefix + path), naming the file, rather
// than a blank image.
void require_cells(py::handle dataset, const char* prefix, py::handle path);

}  // namespace qp::scene
