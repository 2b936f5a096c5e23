// The PNG capture every VTK image goes through.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// Writes the window's back buffer, RGB at scale 1, as a PNG to `output_file` and returns it; renders
// nothing itself. RuntimeError naming the file when it could not be written, or when the image written
// does not have the window's size.
py::object save_render_window_png(const py::object& render_window, const py::object& output_file);

}  // namespace qp::scene
