// Wing mesh overview images: the surface mesh with its cell edges, framed on the wing geometry's
// box when that file exists, else on the mesh's focus patch.
#include <array>
#include <optional>

#include "scene/image_size.hpp"
#include "scene/overview.hpp"
#include "scene/surface.hpp"
#include "units.hpp"

namespace qp {

namespace {

const scene::CameraViews views = {
    .axes = scene::wing_axis_views,
    .iso_key = "3d",
    .iso_factor = 1.5,
    .factor_first = true,
    .refusal = "Unsupported wing mesh view: ",
};

const std::array<scene::ViewFile, 4> view_table = {{
    {"z", "wing_mesh_view_z.png"},
    {"y", "wing_mesh_view_y.png"},
    {"x", "wing_mesh_view_x.png"},
    {"3d", "wing_mesh_view_3d.png"},
}};

py::object wing_plot_mesh(Call& c) {
  scene::require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  const scene::OverviewVtk vtk =
      scene::import_overview_vtk("VTK modules are required to plot the wing mesh.", true);
  const scene::CaseDir case_dir(c.text("case_dir"));
  const py::object mesh_path = case_dir.join(c.text("mesh_file"));
  const py::object geometry_path = case_dir.join(c.text("geometry_file"));
  case_dir.require_file(mesh_path, "Missing mesh file: ");
  const py::object& plot_dir = case_dir.make_plots();

  // The loader's mapper is kept, so the grey shows wherever it does not colour by scalars.
  const auto [mesh_actor, mesh_mapper, mesh_dataset] = scene::load_actor(c.module(), mesh_path);
  scene::require_cells(mesh_dataset, "Mesh file has no cells: ", mesh_path);
  scene::style_mesh_actor(mesh_actor);
  const py::object focus_dataset = scene::select_focus_dataset(vtk.patch, mesh_dataset);
  // The geometry frames every view whenever it exists; it is never drawn.
  const std::optional<py::list> geometry_bounds =
      scene::framing_geometry_bounds(c.module(), case_dir, geometry_path);
  const scene::OverviewScene scene =
      scene::build_overview_scene(vtk, {mesh_actor}, c.int32("image_width"), c.int32("image_height"));

  const py::list bounds = geometry_bounds ? *geometry_bounds : scene::read_bounds(focus_dataset);
  const scene::OverviewRig rig(scene, scene::framing_box(bounds), c.real("camera_scale"), views);
  return scene::capture_views(c.module(), rig, scene, plot_dir, view_table);
}

}  // namespace

void define_wing_plot_mesh(const Module& m) {
  m.def("wing_plot_mesh",
        {text("case_dir", "."), text("mesh_file", "VTK/boundary.vtp"), text("geometry_file", "wing.stl"),
         real("camera_scale", 0.9), int32("image_width", 1920), int32("image_height", 1150)},
        docstring({"Render wing mesh overview images with the same VTK stack used by the trame viewer.", "",
                   "Output files:", "- plots/wing_mesh_view_z.png", "- plots/wing_mesh_view_y.png",
                   "- plots/wing_mesh_view_x.png", "- plots/wing_mesh_view_3d.png"}),
        wing_plot_mesh);
}

}  // namespace qp
