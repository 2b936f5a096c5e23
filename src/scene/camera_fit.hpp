// The box a parallel camera is framed on, the isometric fit on that box and the clipping
// range set after the render, shared by the overview and flow-field images.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace qp::scene {

namespace py = pybind11;

// A new list of six 0.0 filled in place by dataset.GetBounds: xmin, xmax, ymin, ymax, zmin, zmax.
py::list read_bounds(py::handle dataset);

struct FramingBox {
  py::list bounds;  // handed unchanged to ResetCamera
  double center_x, center_y, center_z;
  double dx, dy, dz;  // each at least 1e-6
  double span;        // the largest extent, the earliest of equal ones
};

FramingBox framing_box(py::list bounds);

// Parallel camera on the box's (-x, +y, +z) diagonal looking at its centre with +z up the image,
// reset on the box, then its parallel scale multiplied by each factor in turn.
void fit_isometric(py::handle renderer, py::handle camera, const FramingBox& box,
                   std::initializer_list<double> factors);

// (0.1, 1000.0) while every point the renderer's actors draw lies in that depth band; otherwise the
// band is widened (and, for a scene reaching behind the camera, the camera moved back along its
// view direction, which a parallel projection does not show) so that nothing is clipped.
void set_clipping_range(py::handle renderer, py::handle camera);

}  // namespace qp::scene
