// The side view of the airfoil images: the section lies in the x-z plane and the camera looks along +y.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// Places the parallel camera centred on (x_location, 0, z_location) with half-height zoom_in_scale,
// renders the window once and then sets the clipping range; returns the renderer's active camera.
py::object apply_airfoil_side_camera(const py::object& renderer, const py::object& render_window,
                                     double x_location, double z_location, double zoom_in_scale);

}  // namespace qp::scene
