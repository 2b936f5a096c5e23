#include "scene/airfoil_camera.hpp"

namespace qp::scene {

py::object apply_airfoil_side_camera(const py::object& renderer, const py::object& render_window,
                                     double x_location, double z_location, double zoom_in_scale) {
  // The reset comes first although the calls below overwrite what it sets.
  renderer.attr("ResetCamera")();
  py::object camera = renderer.attr("GetActiveCamera")();
  camera.attr("SetParallelProjection")(1);
  camera.attr("SetFocalPoint")(x_location, 0.0, z_location);
  camera.attr("SetPosition")(x_location, -10.0, z_location);
  camera.attr("SetViewUp")(0.0, 0.0, 1.0);
  camera.attr("SetParallelScale")(zoom_in_scale);
  render_window.attr("Render")();
  // Set after the render; the capture that follows renders with it.
  camera.attr("SetClippingRange")(0.1, 1000.0);
  return camera;
}

}  // namespace qp::scene
