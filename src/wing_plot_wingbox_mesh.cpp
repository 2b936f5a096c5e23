// Wingbox mesh image: the finite-element mesh in an isometric view framed on the mesh alone, with
// the wing surface drawn as a translucent reference when the case holds one.
#include <array>
#include <vector>

#include "scene/image_size.hpp"
#include "scene/overview.hpp"
#include "scene/surface.hpp"
#include "units.hpp"

namespace qp {

namespace {

// The scale after the reset on the box is multiplied by 1.5, then by camera_scale.
const scene::CameraViews views = {
    .axes = {},
    .iso_key = "3d",
    .iso_factor = 1.5,
    .factor_first = false,
    .refusal = "Unsupported wingbox mesh view: ",
};

const std::array<scene::ViewFile, 1> view_table = {{{"3d", "wingbox_mesh_view_3d.png"}}};

// Both meshes share one translucent white look without edges.
void style_translucent(py::handle actor) {
  py::object property = actor.attr("GetProperty")();
  property.attr("SetColor")(1.0, 1.0, 1.0);
  property.attr("EdgeVisibilityOff")();
  property.attr("SetOpacity")(0.3);
}

py::object wing_plot_wingbox_mesh(Call& c) {
  scene::require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  const scene::OverviewVtk vtk =
      scene::import_overview_vtk("VTK modules are required to plot the wingbox mesh.", false);
  const scene::CaseDir case_dir(c.text("case_dir"));
  const py::object bdf_path = case_dir.join(c.text("bdf_file"));
  case_dir.require_file(bdf_path, "Missing BDF file: ");
  const py::object& plot_dir = case_dir.make_plots();

  const auto [mesh_actor, mesh_mapper, mesh_dataset] = scene::load_actor(c.module(), bdf_path);
  scene::require_cells(mesh_dataset, "BDF file has no cells: ", bdf_path);
  style_translucent(mesh_actor);
  std::vector<py::handle> actors = {mesh_actor};
  py::object wing_actor;
  for (const char* candidate : {"VTK/boundary.vtp", "constant/triSurface/wing.stl"}) {
    const py::object wing_surface_path = case_dir.join(py::str(candidate));
    if (!case_dir.is_file(wing_surface_path)) continue;
    wing_actor = scene::load_actor(c.module(), wing_surface_path)[0];
    style_translucent(wing_actor);
    actors.push_back(wing_actor);
    break;
  }
  const scene::OverviewScene scene =
      scene::build_overview_scene(vtk, actors, c.int32("image_width"), c.int32("image_height"));

  const scene::OverviewRig rig(scene, scene::framing_box(scene::read_bounds(mesh_dataset)),
                               c.real("camera_scale"), views);
  return scene::capture_views(c.module(), rig, scene, plot_dir, view_table);
}

}  // namespace

void define_wing_plot_wingbox_mesh(const Module& m) {
  m.def("wing_plot_wingbox_mesh",
        {text("case_dir", "."), text("bdf_file", "wingbox.bdf"), real("camera_scale", 0.9),
         int32("image_width", 1920), int32("image_height", 1150)},
        docstring({"Render an isometric 3-D overview of the wingbox FEA mesh combined with the wing surface",
                   "as a transparent reference.", "", "Output file:", "- plots/wingbox_mesh_view_3d.png"}),
        wing_plot_wingbox_mesh);
}

}  // namespace qp
