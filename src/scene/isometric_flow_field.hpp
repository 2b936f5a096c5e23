// What the aircraft and wing flow-field images share beyond the flow-field pipeline: an isometric
// camera framed on the surface or on a framing STL, a vertical colour strip at the right edge, and
// the parameter lists and doc string of their renderers and drivers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/flow_field.hpp"

namespace qp::scene {

// The strip from 0.84 to 0.88 of the width and 0.20 to 0.80 of the height, the label centred above it,
// the five ticks starting two pixels right of it, from its bottom edge to its top edge.
StripLayout vertical_strip(std::int32_t image_width, std::int32_t image_height);

// The six bounds of the STL at `geometry_path`; none when the path is none, empty or no regular file,
// when reading it raises, or when it holds no points, so that the caller frames the surface instead.
std::optional<py::list> framing_stl_bounds(const py::object& geometry_path);

enum class FramingRead {
  before_reset,  // the wing reads its framing STL before the camera is reset
  in_fit,        // the aircraft reads it inside the fit, after the reset
};

// Resets the camera, frames it isometrically on the framing STL (the call's `geometry_path`) or the
// surface with the parallel scale times `fit_scale`, renders once and sets the clipping range.
void place_isometric_camera(const Call& c, const FlowFieldScene& scene, double fit_scale, FramingRead when);

// The renderer call's keywords of the drivers: camera_scale, and geometry_path under the case.
void camera_scale_keyword(const Call& c, py::dict& keywords);
void geometry_path_keyword(const Call& c, const CaseDir& case_dir, py::dict& keywords);

std::vector<Param> isometric_renderer_params();
std::vector<Param> isometric_driver_params(const char* geometry_file);
// The renderers' doc string, whose summary line names the surface.
std::string isometric_renderer_doc(std::string_view summary);

}  // namespace qp::scene
