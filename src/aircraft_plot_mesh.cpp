// Aircraft mesh overview images: the surface mesh with its cell edges, framed on its focus patch
// or, for a mesh without patches, on the geometry file's box.
#include <array>
#include <optional>

#include "runtime/imports.hpp"
#include "scene/image_size.hpp"
#include "scene/overview.hpp"
#include "scene/surface.hpp"
#include "units.hpp"

namespace qp {

namespace {

const scene::CameraViews views = {
    .axes = scene::aircraft_axis_views,
    .iso_key = "3d",
    .iso_factor = 0.8,
    .factor_first = true,
    .refusal = "Unsupported aircraft mesh view: ",
};

const std::array<scene::ViewFile, 4> view_table = {{
    {"x", "aircraft_mesh_view_x.png"},
    {"y", "aircraft_mesh_view_y.png"},
    {"z", "aircraft_mesh_view_z.png"},
    {"3d", "aircraft_mesh_view_3d.png"},
}};

// A surface written as another kind of dataset (an unstructured grid, as meshio and many converters write
// one) is drawn by its outer surface, as the dataset mappers of the other overviews draw it.
py::object outer_surface(const py::object& dataset) {
  if (dataset.attr("IsA")("vtkPolyData").cast<bool>()) return dataset;
  py::object surface = import_from("vtkmodules.vtkFiltersGeometry", "vtkDataSetSurfaceFilter")();
  surface.attr("SetInputData")(dataset);
  surface.attr("Update")();
  return surface.attr("GetOutput")();
}

py::object aircraft_plot_mesh(Call& c) {
  scene::require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  import("os");
  const scene::OverviewVtk vtk =
      scene::import_overview_vtk("VTK modules are required to plot the aircraft mesh.", true);
  const scene::CaseDir case_dir(c.text("case_dir"));
  const py::object mesh_path = case_dir.join(c.text("mesh_file"));
  const py::object geometry_path = case_dir.join(c.text("geometry_file"));
  case_dir.require_file(mesh_path, "Missing aircraft mesh file: ");
  const py::object& plot_dir = case_dir.make_plots();

  const py::object mesh_dataset = scene::load_actor(c.module(), mesh_path)[2];
  scene::require_cells(mesh_dataset, "Aircraft mesh file has no cells: ", mesh_path);
  const py::object focus_dataset = scene::select_focus_dataset(vtk.patch, mesh_dataset);

  // Only a mesh without patches is framed on the geometry, which is read but never drawn.
  std::optional<py::list> geometry_bounds;
  if (mesh_dataset.attr("GetCellData")().attr("GetArray")("patchID").is_none()) {
    geometry_bounds = scene::framing_geometry_bounds(c.module(), case_dir, geometry_path);
  }

  py::object mesh_mapper = vtk.poly_data_mapper();
  mesh_mapper.attr("SetInputData")(outer_surface(mesh_dataset));
  mesh_mapper.attr("ScalarVisibilityOff")();
  py::object mesh_actor = vtk.actor();
  mesh_actor.attr("SetMapper")(mesh_mapper);
  scene::style_mesh_actor(mesh_actor);
  const scene::OverviewScene scene =
      scene::build_overview_scene(vtk, {mesh_actor}, c.int32("image_width"), c.int32("image_height"));

  py::list bounds = scene::read_bounds(focus_dataset);
  if (geometry_bounds) bounds = *geometry_bounds;
  const scene::OverviewRig rig(scene, scene::framing_box(bounds), c.real("camera_scale"), views);
  return scene::capture_views(c.module(), rig, scene, plot_dir, view_table);
}

}  // namespace

void define_aircraft_plot_mesh(const Module& m) {
  m.def(
      "aircraft_plot_mesh",
      {text("case_dir", "."), text("mesh_file", "VTK/boundary.vtp"), text("geometry_file", "aircraft.stl"),
       real("camera_scale", 0.9), int32("image_width", 1920), int32("image_height", 1150)},
      docstring({"Render aircraft mesh overview images with the same VTK stack used by the trame viewer.", "",
                 "Output files:", "- plots/aircraft_mesh_view_x.png", "- plots/aircraft_mesh_view_y.png",
                 "- plots/aircraft_mesh_view_z.png", "- plots/aircraft_mesh_view_3d.png"}),
      aircraft_plot_mesh);
}

}  // namespace qp
