#include "scene/camera_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace qp::scene {

namespace {

constexpr double kMinExtent = 1e-6;
constexpr double kNear = 0.1;
constexpr double kFar = 1000.0;

// max(value, 1e-6) as the interpreter takes it: the value stays unless 1e-6 is greater.
double floored_extent(double value) { return kMinExtent > value ? kMinExtent : value; }

std::array<double, 3> triple(py::handle values) {
  return {values[py::int_(0)].cast<double>(), values[py::int_(1)].cast<double>(),
          values[py::int_(2)].cast<double>()};
}

}  // namespace

py::list read_bounds(py::handle dataset) {
  py::list bounds;
  for (int i = 0; i < 6; ++i) bounds.append(0.0);
  dataset.attr("GetBounds")(bounds);
  return bounds;
}

FramingBox framing_box(py::list bounds) {
  std::array<double, 6> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = bounds[i].cast<double>();
  FramingBox box{std::move(bounds), 0.5 * (b[0] + b[1]), 0.5 * (b[2] + b[3]), 0.5 * (b[4] + b[5]),
                 floored_extent(b[1] - b[0]), floored_extent(b[3] - b[2]), floored_extent(b[5] - b[4]), 0.0};
  box.span = box.dx;
  if (box.dy > box.span) box.span = box.dy;
  if (box.dz > box.span) box.span = box.dz;
  return box;
}

void fit_isometric(py::handle renderer, py::handle camera, const FramingBox& box,
                   std::initializer_list<double> factors) {
  camera.attr("SetParallelProjection")(1);
  camera.attr("SetFocalPoint")(box.center_x, box.center_y, box.center_z);
  camera.attr("SetPosition")(box.center_x - 2.5 * box.span, box.center_y + 2.5 * box.span,
                             box.center_z + 2.5 * box.span);
  camera.attr("SetViewUp")(1.0, -1.0, 2.0);
  renderer.attr("ResetCamera")(box.bounds);
  camera.attr("SetParallelProjection")(1);
  double scale = camera.attr("GetParallelScale")().cast<double>();
  for (double factor : factors) scale = scale * factor;
  camera.attr("SetParallelScale")(scale);
}

void set_clipping_range(py::handle renderer, py::handle camera) {
  const py::object scene_bounds = renderer.attr("ComputeVisiblePropBounds")();
  std::array<double, 6> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = scene_bounds[py::int_(i)].cast<double>();
  if (!(b[0] <= b[1] && b[2] <= b[3] && b[4] <= b[5])) {  // nothing visible
    camera.attr("SetClippingRange")(kNear, kFar);
    return;
  }
  std::array<double, 3> position = triple(camera.attr("GetPosition")());
  const std::array<double, 3> direction = triple(camera.attr("GetDirectionOfProjection")());
  double nearest = INFINITY;
  double farthest = -INFINITY;
  for (int corner = 0; corner < 8; ++corner) {
    double depth = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      depth += (b[2 * axis + ((corner >> axis) & 1)] - position[axis]) * direction[axis];
    }
    nearest = std::min(nearest, depth);
    farthest = std::max(farthest, depth);
  }
  if (nearest >= kNear && farthest <= kFar) {
    camera.attr("SetClippingRange")(kNear, kFar);
    return;
  }
  const double thickness = farthest - nearest;
  const double margin = 0.01 * (thickness > 0.0 ? thickness : std::max(std::abs(farthest), kMinExtent));
  if (nearest - margin <= 0.0) {
    // VTK keeps the near plane in front of the camera, so step back along the view direction.
    const double shift = 2.0 * margin - nearest;
    for (int axis = 0; axis < 3; ++axis) position[axis] -= shift * direction[axis];
    camera.attr("SetPosition")(position[0], position[1], position[2]);
    nearest += shift;
    farthest += shift;
  }
  camera.attr("SetClippingRange")(std::min(kNear, nearest - margin), std::max(kFar, farthest + margin));
}

void require_positive_image_size(std::int32_t width, std::int32_t height) {
  if (width > 0 && height > 0) return;
  throw py::value_error("image_width and image_height must be positive, got " + std::to_string(width) + " x " +
                        std::to_string(height));
}

}  // namespace qp::scene
