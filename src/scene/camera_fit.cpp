/*
 * Frames a parallel VTK camera on a dataset's bounding box and sets its clipping range from the
 * depths of what the renderer draws. read_bounds gives the list framing_box reduces to centre,
 * extents and span; fit_isometric aims the camera using that box. set_clipping_range reads the
 * camera's position and direction as they stand, so it belongs after any camera move. It projects
 * on the view direction the points, or bounds corners, of each visible actor that has a mapper and
 * input.
 */
#include "scene/camera_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/buffer.hpp"

namespace qp::scene {

namespace {

constexpr double kMinExtent = 1e-6;
constexpr double kNear = 0.1;
constexpr double kFar = 1000.0;

// max(value, 1e-6) as the interpreter takes it: the value stays unless 1e-6 is greater.
double floored_extent(double value) {
  // NaN fails the comparison and stays; bounds x from 2 to 2 give 1e-6.
  return kMinExtent > value ? kMinExtent : value;
}

std::array<double, 3> triple(py::handle values) {
  // Indexing through __getitem__ accepts any sequence, such as the tuple GetPosition returns.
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
  // Bounds (0, 4, -1, 1, 0, 0) give centre (2, 0, 0), dx 4, dy 2, dz 1e-6 and span 4.
  FramingBox box{std::move(bounds),           0.5 * (b[0] + b[1]),
                 0.5 * (b[2] + b[3]),         0.5 * (b[4] + b[5]),
                 floored_extent(b[1] - b[0]), floored_extent(b[3] - b[2]),
                 floored_extent(b[5] - b[4]), 0.0};
  box.span = box.dx;
  if (box.dy > box.span) box.span = box.dy;
  if (box.dz > box.span) box.span = box.dz;
  return box;
}

void fit_isometric(py::handle renderer, py::handle camera, const FramingBox& box,
                   std::initializer_list<double> factors) {
  camera.attr("SetParallelProjection")(1);
  camera.attr("SetFocalPoint")(box.center_x, box.center_y, box.center_z);
  // Offset 2.5 × span on each axis along (-1, +1, +1); span 4 puts the camera 10 units from the
  // centre on each axis.
  camera.attr("SetPosition")(box.center_x - 2.5 * box.span, box.center_y + 2.5 * box.span,
                             box.center_z + 2.5 * box.span);
  camera.attr("SetViewUp")(1.0, -1.0, 2.0);
  renderer.attr("ResetCamera")(box.bounds);
  camera.attr("SetParallelProjection")(1);
  double scale = camera.attr("GetParallelScale")().cast<double>();
  // Factors apply in order: scale 3 with {0.9, 1.2} becomes 3.24; a smaller scale shows less.
  for (double factor : factors) scale = scale * factor;
  camera.attr("SetParallelScale")(scale);
}

namespace {

// Depth is the dot product of a point's offset from the camera with the projection direction.
// nearest starts at +inf and farthest at -inf, so a scene with no points leaves nearest above
// farthest.
struct DepthRange {
  std::array<double, 3> from;
  std::array<double, 3> direction;
  double nearest = INFINITY;
  double farthest = -INFINITY;

  void add(double x, double y, double z) {
    const double depth =
        (x - from[0]) * direction[0] + (y - from[1]) * direction[1] + (z - from[2]) * direction[2];
    nearest = std::min(nearest, depth);
    farthest = std::max(farthest, depth);
  }

  // The points of a dataset, or the corners of its bounds when they cannot be read directly.
  void add_dataset(py::handle dataset) {
    if (py::hasattr(dataset, "GetPoints")) {
      const py::object points = dataset.attr("GetPoints")();
      // A dataset whose GetPoints returns None adds nothing, not even its bounds.
      if (points.is_none()) return;
      try {
        visit_buffer(points.attr("GetData")(), [&](const auto* p, std::size_t count) {
          // Reads whole triples only; a trailing partial triple is ignored.
          for (std::size_t i = 0; i + 2 < count; i += 3) add(p[i], p[i + 1], p[i + 2]);
        });
        return;
      } catch (py::error_already_set& e) {
        // A TypeError or BufferError from reading the point array falls back to the bounds'
        // corners; any other error goes on.
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_BufferError)) throw;
      }
    }
    const py::list b = read_bounds(dataset);
    std::array<double, 6> v{};
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = b[i].cast<double>();
    if (!(v[0] <= v[1] && v[2] <= v[3] && v[4] <= v[5])) return;  // empty
    // Bit 0 picks x, bit 1 y and bit 2 z; corner 5 (binary 101) is (xmax, ymin, zmax).
    for (int corner = 0; corner < 8; ++corner)
      add(v[corner & 1], v[2 + ((corner >> 1) & 1)], v[4 + (corner >> 2)]);
  }
};

}  // namespace

void set_clipping_range(py::handle renderer, py::handle camera) {
  DepthRange range{triple(camera.attr("GetPosition")()), triple(camera.attr("GetDirectionOfProjection")())};
  const py::object actors = renderer.attr("GetActors")();
  actors.attr("InitTraversal")();
  for (py::object actor = actors.attr("GetNextActor")(); !actor.is_none();
       actor = actors.attr("GetNextActor")()) {
    // Hidden actors do not widen the range.
    if (!actor.attr("GetVisibility")().cast<bool>()) continue;
    const py::object mapper = actor.attr("GetMapper")();
    if (mapper.is_none()) continue;
    const py::object dataset = mapper.attr("GetInput")();
    if (!dataset.is_none()) range.add_dataset(dataset);
  }
  double nearest = range.nearest;
  double farthest = range.farthest;
  if (!(nearest < kNear || farthest > kFar)) {  // inside the band, or nothing drawn
    camera.attr("SetClippingRange")(kNear, kFar);
    return;
  }
  const double thickness = farthest - nearest;
  // Depths 0.05 to 20 give thickness 19.95 and margin 0.1995; a flat scene uses 1% of |farthest|,
  // floored at 1e-6.
  const double margin = 0.01 * (thickness > 0.0 ? thickness : std::max(std::abs(farthest), kMinExtent));
  if (nearest - margin <= 0.0) {
    // VTK keeps the near plane in front of the camera, so step back along the view direction.
    const double shift = 2.0 * margin - nearest;
    std::array<double, 3> position = range.from;
    for (int axis = 0; axis < 3; ++axis) position[axis] -= shift * range.direction[axis];
    camera.attr("SetPosition")(position[0], position[1], position[2]);
    nearest += shift;
    farthest += shift;
  }
  // min and max keep the default bound on any side the scene does not pass.
  camera.attr("SetClippingRange")(std::min(kNear, nearest - margin), std::max(kFar, farthest + margin));
}

}  // namespace qp::scene
