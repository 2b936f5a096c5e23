// The airfoil flow-field images: the shared renderer and driver with the airfoil's settings, and the
// registration of the colour lookup table.
#include "scene/airfoil_camera.hpp"
#include "scene/flow_field.hpp"
#include "scene/lookup_table.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

using scene::pixel;

// A horizontal strip along the bottom; the label stands above it, the ticks hang below it.
scene::StripLayout airfoil_strip(std::int32_t image_width, std::int32_t image_height) {
  // Converted to double so that the fractions below give fractional pixel positions before pixel()
  // turns them into integers.
  const double width = image_width;
  const double height = image_height;
  // The strip spans 10% to 90% of the width and 7% to 12% of the height. The label is centred 5
  // pixels above the strip's top edge: in a 1200 by 1000 image that is about (600, 125).
  scene::StripLayout strip{
      .horizontal = true,
      .x = 0.1,
      .y = 0.07,
      .width = 0.8,
      .height = 0.05,
      .label = {pixel(width * 0.5), pixel(height * (0.07 + 0.05)) + 5},
      .ticks = {},
      .tick_style = scene::TickStyle::below_strip,
  };
  // Ticks sit 4 pixels below the strip's bottom edge: 70 - 4 = 66 in a 1000-pixel-high image.
  const std::int64_t tick_y = pixel(height * 0.07) - 4;
  // Five ticks at quarter steps from the strip's left edge to its right. For a width of 1200, i/4
  // gives x = 120, 360, 600, 840 and 1080.
  for (int i = 0; i < 5; ++i) strip.ticks[i] = {pixel((0.1 + (i / 4.0) * 0.8) * width), tick_y};
  return strip;
}

// Uses the same side camera as the mesh images, from the focal x and z and zoom_in_scale.
void place_side_camera(const Call& c, const scene::FlowFieldScene& scene) {
  scene::apply_airfoil_side_camera(scene.renderer, scene.render_window, c.real("x_location"),
                                   c.real("z_location"), c.real("zoom_in_scale"));
}

// No ambient light, the bottom strip above and the shared title; the VTP path comes from
// field_file.
const scene::FlowFieldImage airfoil_image{
    .import_message = "VTK XML reader modules are required to plot the airfoil flow field.",
    .file_parameter = "field_file",
    .ambient = 0.0,
    .strip = airfoil_strip,
    .title = scene::flow_field_title,
    .place_camera = place_side_camera,
};

// Copies the driver's three camera arguments into the keywords passed to each render call. Without
// this the renderer, whose camera arguments have no defaults, would not receive them.
void side_camera_keywords(const Call& c, py::dict& keywords) {
  keywords["x_location"] = c.real("x_location");
  keywords["z_location"] = c.real("z_location");
  keywords["zoom_in_scale"] = c.real("zoom_in_scale");
}

// Unlike the aircraft batch, nothing is framed on a geometry (framing_keywords is nullptr), and
// the image names use ".png" and "_" where the aircraft uses "_3d.png" and "_3d_".
const scene::FlowFieldBatch airfoil_batch{
    .files_parameter = "field_file",
    .time_step_message =
        "airfoil_plot_flow_field reads one static VTP surface file, so time_step must be -1.",
    .no_files_message = "airfoil_plot_flow_field requires at least one mesh file.",
    .cp_message = "airfoil_plot_flow_field requires var_ref and var_scaling to plot Cp.",
    .missing_file_prefix = "Missing VTK field file: ",
    .image_prefix = "airfoil_flow_field_",
    .single_suffix = ".png",
    .batch_infix = "_",
    .render = scene::calls::save_airfoil_flow_field_png,
    .camera_keywords = side_camera_keywords,
    .framing_keywords = nullptr,
};

py::object save_airfoil_flow_field_png(Call& c) {
  return scene::render_flow_field(c, airfoil_image);
}

py::object airfoil_plot_flow_field(Call& c) {
  return scene::run_flow_field_batch(c, airfoil_batch);
}

}  // namespace

// Registers the lookup-table builder, the one-image renderer (the only one with a docstring) and
// the batch driver.
void define_airfoil_plot_flow_field(const Module& m) {
  m.def("build_lookup_table", {text("colormap"), real("range_min"), real("range_max")}, std::nullopt,
        [](Call& c) {
          // The range bounds are passed through as Python objects, not as the converted reals.
          return scene::build_lookup_table(c.text("colormap"), c.arg("range_min"), c.arg("range_max"));
        });
  m.def(
      "save_airfoil_flow_field_png",
      {text("field_file"), text("output_file"), text("flow_field"), text("iteration_label"),
       real("x_location"), real("z_location"), real("zoom_in_scale"), text("colormap"), int32("image_width"),
       int32("image_height"), object("var_lower", nullptr), object("var_upper", nullptr),
       object("var_ref", nullptr), object("var_scaling", nullptr), object("field_label", nullptr)},
      docstring({"Render one scalar field from a static `boundary.vtp` airfoil surface file.", "", "Inputs:",
                 "- field_file: path to the VTP surface file", "- output_file: destination PNG file",
                 "- flow_field: identifier used for the filename and the source array; the sentinel \"Cp\"",
                 "  reads the raw \"p\" array instead",
                 "- iteration_label: figure label appended to the title when not empty",
                 "- x_location, z_location: camera focal point in the x-z plane",
                 "- zoom_in_scale: camera parallel scale (half the visible height)",
                 "- colormap: lookup-table name", "- image_width, image_height: render size in pixels",
                 "- var_lower, var_upper: optional fixed color-axis bounds shared across plots",
                 "- var_ref, var_scaling: when both are given, the plotted quantity is",
                 "  (source - var_ref) * var_scaling",
                 "- field_label: colorbar/title label for the plotted quantity; defaults to flow_field", "",
                 "Returns:", "- output_file"}),
      save_airfoil_flow_field_png);
  // field_file is taken as an object here, while the renderer takes it as text. The camera
  // defaults look at x = 0.5, z = 0 with a parallel scale of 0.5.
  m.def("airfoil_plot_flow_field",
        {text("case_dir", "."), text("flow_field", "p"), int32("time_step", -1),
         object("field_file", "VTK/boundary.vtp"), real("x_location", 0.5), real("z_location", 0.0),
         real("zoom_in_scale", 0.5), text("colormap", "coolwarm"), int32("image_width", 1200),
         int32("image_height", 1000), object("var_ref", nullptr), object("var_scaling", nullptr),
         object("field_label", nullptr), object("var_lower", nullptr), object("var_upper", nullptr)},
        std::nullopt, airfoil_plot_flow_field);
}

}  // namespace qp
