// Aircraft flow-field images: the shared flow-field renderer and batch driver with the aircraft's settings.
#include "scene/isometric_flow_field.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

// Returns the Python string sum of the fixed prefix and the label; the second argument is accepted
// but not read.
py::object aircraft_title(const py::object& display_label, const py::object&) {
  return py::str("Aircraft Flow Field: ") + py::str(display_label);
}

void place_aircraft_camera(const Call& c, const scene::FlowFieldScene& scene) {
  scene::place_isometric_camera(c, scene, 0.8 * c.real("camera_scale"), scene::FramingRead::in_fit);
}

// The renderer's settings: an ambient light of 0.2, the vertical colour strip and the aircraft
// title; the VTP path is read from the surface_file argument.
const scene::FlowFieldImage aircraft_image{
    .import_message = "VTK XML reader modules are required to plot the aircraft flow field.",
    .file_parameter = "surface_file",
    .ambient = 0.2,
    .strip = scene::vertical_strip,
    .title = aircraft_title,
    .place_camera = place_aircraft_camera,
};

// The driver's settings: files come from surface_file and the messages are its refusal texts. Each
// image is rendered through the module-level save_aircraft_flow_field_png, and camera_scale and
// the geometry path are forwarded to it as keywords.
const scene::FlowFieldBatch aircraft_batch{
    .files_parameter = "surface_file",
    .time_step_message = "aircraft_plot_flow_field reads one static VTP surface, so time_step must be -1.",
    .no_files_message = "aircraft_plot_flow_field requires at least one mesh file.",
    .cp_message = "aircraft_plot_flow_field requires var_ref and var_scaling to plot Cp.",
    .missing_file_prefix = "Missing VTP surface file: ",
    .image_prefix = "aircraft_flow_field_",
    .single_suffix = "_3d.png",
    .batch_infix = "_3d_",
    .render = scene::calls::save_aircraft_flow_field_png,
    .camera_keywords = scene::camera_scale_keyword,
    .framing_keywords = scene::geometry_path_keyword,
};

py::object save_aircraft_flow_field_png(Call& c) {
  return scene::render_flow_field(c, aircraft_image);
}

py::object aircraft_plot_flow_field(Call& c) {
  return scene::run_flow_field_batch(c, aircraft_batch);
}

}  // namespace

// Only the renderer gets a docstring; the driver's parameter list comes from the shared helper,
// which is given "aircraft.stl".
void define_aircraft_plot_flow_field(const Module& m) {
  m.def("save_aircraft_flow_field_png", scene::isometric_renderer_params(),
        scene::isometric_renderer_doc(
            "Render one scalar field from a static `boundary.vtp` aircraft surface file."),
        save_aircraft_flow_field_png);
  m.def("aircraft_plot_flow_field", scene::isometric_driver_params("aircraft.stl"), std::nullopt,
        aircraft_plot_flow_field);
}

}  // namespace qp
