// The 3-D mesh and geometry overviews: their imports, off-screen white scene, camera views and
// the walk over a view table. What differs between the renderers is data (view tables, axis
// views, isometric key and fit factor, refusal text).
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/module.hpp"
#include "scene/camera_fit.hpp"
#include "scene/case_dir.hpp"
#include "scene/focus_patch.hpp"

namespace qp::scene {

struct OverviewVtk {
  PatchClasses patch;  // empty unless asked for
  py::object style, actor, poly_data_mapper, render_window, interactor, renderer;
};

// The guarded imports of an overview renderer, in its order: the patch classes when asked for,
// the interactor style, the rendering classes and the OpenGL back end. An ImportError becomes
// RuntimeError(message).
OverviewVtk import_overview_vtk(const char* message, bool patch_classes);

struct OverviewScene {
  py::object renderer, render_window, interactor;
};

// White background, off-screen window of the image size, trackball interactor never started.
OverviewScene build_overview_scene(const OverviewVtk& vtk, const std::vector<py::handle>& actors,
                                   std::int32_t width, std::int32_t height);

// The mesh overviews' look: light grey with every cell edge drawn.
void style_mesh_actor(py::handle actor);

// One axis view: the camera stands 3.0 x span from the centre along +axis.
struct AxisView {
  std::string_view key;
  int axis;
  std::array<int, 2> across;  // the extents whose larger sets the parallel scale
  std::array<double, 3> view_up;
};

extern const std::array<AxisView, 3> aircraft_axis_views;  // top view with +y down the image
extern const std::array<AxisView, 3> wing_axis_views;      // top view with +y up the image

struct CameraViews {
  std::span<const AxisView> axes;
  std::string_view iso_key;
  double iso_factor;    // the isometric fit factor per unit camera_scale
  bool factor_first;    // scale x (factor x camera_scale), else (scale x factor) x camera_scale
  const char* refusal;  // followed by the refused key
};

// The per-call camera context of one overview: places the renderer's active camera for a view,
// renders the window and sets the clipping range.
class OverviewRig {
 public:
  OverviewRig(const OverviewScene& scene, FramingBox box, double camera_scale, const CameraViews& views)
      : scene_(scene), box_(std::move(box)), camera_scale_(camera_scale), views_(views) {}

  void apply_camera(std::string_view view_name) const;

 private:
  const OverviewScene& scene_;
  FramingBox box_;
  double camera_scale_;
  const CameraViews& views_;
};

struct ViewFile {
  std::string_view key;
  const char* file_name;
};

// Places each view in order and captures it with the module's save_render_window_png into
// plot_dir; returns the list of what the capture returned.
py::list capture_views(const Module& m, const OverviewRig& rig, const OverviewScene& scene,
                       py::handle plot_dir, std::span<const ViewFile> table);

// The three items of the ActorTriple that load_trame_actor returns, unpacked as Python unpacks.
std::array<py::object, 3> load_actor(const Module& m, py::handle path);

// The bounds of the geometry file that frames a mesh, or nothing when the file is missing or reads
// with no points (a box of nothing would sit at the origin).
std::optional<py::list> framing_geometry_bounds(const Module& m, const CaseDir& case_dir, py::handle path);

}  // namespace qp::scene
