// Aircraft geometry overview images: three axis views and an isometric view of the geometry file.
#include <array>

#include "runtime/imports.hpp"
#include "scene/image_size.hpp"
#include "scene/overview.hpp"
#include "scene/surface.hpp"
#include "units.hpp"

namespace qp {

namespace {

// The isometric view is keyed "iso", the key view_table uses, and it is scaled by 0.8. A requested
// key the rig does not know is refused with this prefix.
const scene::CameraViews views = {
    .axes = scene::aircraft_axis_views,
    .iso_key = "iso",
    .iso_factor = 0.8,
    .factor_first = true,
    .refusal = "Unsupported aircraft view: ",
};

// Each key maps to the PNG it is saved as in plots/; these are the four names the docstring lists.
const std::array<scene::ViewFile, 4> view_table = {{
    {"x", "aircraft_view_x.png"},
    {"y", "aircraft_view_y.png"},
    {"z", "aircraft_view_z.png"},
    {"iso", "aircraft_view_iso.png"},
}};

py::object aircraft_plot_geometry(Call& c) {
  // Checked before any import or file access, so an undrawable size fails first.
  scene::require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  import("os");
  const scene::OverviewVtk vtk =
      scene::import_overview_vtk("VTK modules are required to plot the aircraft geometry.", false);
  const scene::CaseDir case_dir(c.text("case_dir"));
  const py::object geometry_path = case_dir.join(c.text("geometry_file"));
  // A missing geometry file is refused with this prefix and its path, before the plots directory
  // is made.
  case_dir.require_file(geometry_path, "Missing aircraft geometry file: ");
  const py::object& plot_dir = case_dir.make_plots();

  const auto [geometry_actor, geometry_mapper, geometry_dataset] =
      scene::load_actor(c.module(), geometry_path);
  // An empty geometry is refused before anything is drawn or saved.
  scene::require_cells(geometry_dataset, "Aircraft geometry file has no cells: ", geometry_path);
  py::object property = geometry_actor.attr("GetProperty")();
  // A flat light grey with cell edges hidden, so only the shape shows.
  property.attr("SetColor")(0.82, 0.82, 0.84);
  property.attr("EdgeVisibilityOff")();
  const scene::OverviewScene scene =
      scene::build_overview_scene(vtk, {geometry_actor}, c.int32("image_width"), c.int32("image_height"));

  // The camera frames the box of the geometry's own bounds, scaled by camera_scale.
  const scene::OverviewRig rig(scene, scene::framing_box(scene::read_bounds(geometry_dataset)),
                               c.real("camera_scale"), views);
  return scene::capture_views(c.module(), rig, scene, plot_dir, view_table);
}

}  // namespace

// Defaults: the current directory, aircraft.stl, a scale of 1.0 and a 1920 by 1150 image.
void define_aircraft_plot_geometry(const Module& m) {
  m.def(
      "aircraft_plot_geometry",
      {text("case_dir", "."), text("geometry_file", "aircraft.stl"), real("camera_scale", 1.0),
       int32("image_width", 1920), int32("image_height", 1150)},
      docstring({"Render aircraft geometry overview images with the same VTK stack used by the trame viewer.",
                 "", "Output files:", "- plots/aircraft_view_x.png", "- plots/aircraft_view_y.png",
                 "- plots/aircraft_view_z.png", "- plots/aircraft_view_iso.png"}),
      aircraft_plot_geometry);
}

}  // namespace qp
