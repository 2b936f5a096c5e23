/*
 * Builds the shared parts of the 3-D overview renderers. import_overview_vtk fetches the VTK
 * classes, and build_overview_scene uses them to wire a renderer, an off-screen window and an
 * interactor. OverviewRig::apply_camera places the renderer's active camera for one named view.
 * capture_views walks a view table: for each row it calls apply_camera and then the module's
 * save_render_window_png, so the scene and the rig must already exist. load_actor and
 * framing_geometry_bounds go through the module's load_trame_actor to get a mesh's dataset and its
 * bounds.
 */
#include "scene/overview.hpp"

#include <string>

#include "runtime/imports.hpp"
#include "runtime/unpack.hpp"
#include "scene/module_calls.hpp"

namespace qp::scene {

// Each row holds the key, the index of the axis the camera looks along, the indices of the two
// other extents, and the view-up vector. Here the "z" view looks down from +z with (0, -1, 0) as
// up, and the "y" and "x" views keep +z up.
const std::array<AxisView, 3> aircraft_axis_views = {{
    {"z", 2, {0, 1}, {0.0, -1.0, 0.0}},
    {"y", 1, {0, 2}, {0.0, 0.0, 1.0}},
    {"x", 0, {1, 2}, {0.0, 0.0, 1.0}},
}};

// This table matches the aircraft table except in the "z" row, whose view-up is (0, 1, 0).
const std::array<AxisView, 3> wing_axis_views = {{
    {"z", 2, {0, 1}, {0.0, 1.0, 0.0}},
    {"y", 1, {0, 2}, {0.0, 0.0, 1.0}},
    {"x", 0, {1, 2}, {0.0, 0.0, 1.0}},
}};

OverviewVtk import_overview_vtk(const char* message, bool patch_classes) {
  // The imports run in the order written, so the first missing module stops the rest. When
  // patch_classes is false, vtk.patch stays default-constructed.
  return guarded_import(message, [&] {
    OverviewVtk vtk;
    if (patch_classes) {
      vtk.patch.data_object = import_from("vtkmodules.vtkCommonDataModel", "vtkDataObject");
      vtk.patch.poly_data = import_from("vtkmodules.vtkCommonDataModel", "vtkPolyData");
      vtk.patch.threshold = import_from("vtkmodules.vtkFiltersCore", "vtkThreshold");
      vtk.patch.geometry_filter = import_from("vtkmodules.vtkFiltersGeometry", "vtkGeometryFilter");
    }
    vtk.style = import_from("vtkmodules.vtkInteractionStyle", "vtkInteractorStyleTrackballCamera");
    vtk.actor = import_from("vtkmodules.vtkRenderingCore", "vtkActor");
    vtk.poly_data_mapper = import_from("vtkmodules.vtkRenderingCore", "vtkPolyDataMapper");
    vtk.render_window = import_from("vtkmodules.vtkRenderingCore", "vtkRenderWindow");
    vtk.interactor = import_from("vtkmodules.vtkRenderingCore", "vtkRenderWindowInteractor");
    vtk.renderer = import_from("vtkmodules.vtkRenderingCore", "vtkRenderer");
    import("vtkmodules.vtkRenderingOpenGL2");  // registers the OpenGL back end
    return vtk;
  });
}

OverviewScene build_overview_scene(const OverviewVtk& vtk, const std::vector<py::handle>& actors,
                                   std::int32_t width, std::int32_t height) {
  OverviewScene scene;
  // Calling an imported class object constructs a fresh VTK instance, so every call builds a new
  // renderer, window and interactor.
  scene.renderer = vtk.renderer();
  for (py::handle actor : actors) scene.renderer.attr("AddActor")(actor);
  scene.renderer.attr("SetBackground")(1.0, 1.0, 1.0);
  scene.render_window = vtk.render_window();
  scene.render_window.attr("AddRenderer")(scene.renderer);
  scene.render_window.attr("OffScreenRenderingOn")();
  scene.render_window.attr("SetSize")(width, height);
  scene.interactor = vtk.interactor();
  scene.interactor.attr("SetRenderWindow")(scene.render_window);
  scene.interactor.attr("SetInteractorStyle")(vtk.style());
  return scene;
}

void style_mesh_actor(py::handle actor) {
  py::object property = actor.attr("GetProperty")();
  property.attr("SetColor")(0.85, 0.85, 0.85);
  property.attr("EdgeVisibilityOn")();
  property.attr("SetLineWidth")(1.0);
}

void OverviewRig::apply_camera(std::string_view view_name) const {
  scene_.renderer.attr("ResetCamera")();
  py::object camera = scene_.renderer.attr("GetActiveCamera")();
  camera.attr("SetParallelProjection")(1);
  // With factor_first, the product goes to fit_isometric as one value: a factor of 1.2 with
  // camera_scale 0.5 passes 0.6. Otherwise the two numbers are passed separately.
  if (view_name == views_.iso_key) {
    if (views_.factor_first) {
      fit_isometric(scene_.renderer, camera, box_, {views_.iso_factor * camera_scale_});
    } else {
      fit_isometric(scene_.renderer, camera, box_, {views_.iso_factor, camera_scale_});
    }
  } else {
    const AxisView* view = nullptr;
    // The loop has no break, so the last matching row wins if a table repeats a key.
    for (const AxisView& candidate : views_.axes) {
      if (candidate.key == view_name) view = &candidate;
    }
    // An unknown key raises only after the camera has already been reset and switched to parallel
    // projection.
    if (view == nullptr) throw py::value_error(views_.refusal + std::string(view_name));
    const std::array<double, 3> center = {box_.center_x, box_.center_y, box_.center_z};
    const std::array<double, 3> extent = {box_.dx, box_.dy, box_.dz};
    std::array<double, 3> position = center;
    // The camera is offset only along the viewing axis. For a centre of (1, 2, 3), a span of 10
    // and axis 2, the position is (1, 2, 33).
    position[view->axis] = center[view->axis] + 3.0 * box_.span;
    const double a = extent[view->across[0]];
    const double b = extent[view->across[1]];
    camera.attr("SetFocalPoint")(center[0], center[1], center[2]);
    camera.attr("SetPosition")(position[0], position[1], position[2]);
    camera.attr("SetViewUp")(view->view_up[0], view->view_up[1], view->view_up[2]);
    // The larger of the two across extents sets the scale. For the "z" view with dx 4 and dy 2 at
    // camera_scale 1, the scale is 4 x 0.55 = 2.2.
    camera.attr("SetParallelScale")(((b > a ? b : a) * 0.55) * camera_scale_);
  }
  scene_.render_window.attr("Render")();
  // The clipping range is computed last, once the camera's position and scale are final for this
  // view.
  set_clipping_range(scene_.renderer, camera);
}

py::list capture_views(const Module& m, const OverviewRig& rig, const OverviewScene& scene,
                       py::handle plot_dir, std::span<const ViewFile> table) {
  // os.path.join is looked up once and reused for every row.
  py::object join = import("os").attr("path").attr("join");
  py::list outputs;
  for (const ViewFile& row : table) {
    // All rows share one renderer and camera, so each row overwrites the previous placement; each
    // capture therefore sees only its own row's view.
    rig.apply_camera(row.key);
    outputs.append(calls::save_render_window_png(m, scene.render_window, join(plot_dir, row.file_name)));
  }
  return outputs;
}

std::array<py::object, 3> load_actor(const Module& m, py::handle path) {
  // The items are moved out of the vector, so the array takes over the references without extra
  // increments.
  std::vector<py::object> items = unpack(calls::load_trame_actor(m, path), 3);
  return {std::move(items[0]), std::move(items[1]), std::move(items[2])};
}

std::optional<py::list> framing_geometry_bounds(const Module& m, const CaseDir& case_dir, py::handle path) {
  // Checking for the file first turns a missing geometry file into nothing instead of a load
  // error.
  if (!case_dir.is_file(path)) return std::nullopt;
  const py::object geometry_dataset = load_actor(m, path)[2];
  // The whole actor triple is loaded, but only the dataset is kept.
  if (geometry_dataset.attr("GetNumberOfPoints")().cast<long long>() == 0) return std::nullopt;
  return read_bounds(geometry_dataset);
}

}  // namespace qp::scene
