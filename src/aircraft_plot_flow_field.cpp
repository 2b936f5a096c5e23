// Aircraft flow-field images: the shared flow-field renderer and batch driver with the aircraft's settings.
#include "scene/isometric_flow_field.hpp"
#include "units.hpp"

namespace qp {

namespace {

py::object aircraft_title(const py::object& display_label, const py::object&) {
  return py::str("Aircraft Flow Field: ") + py::str(display_label);
}

void place_aircraft_camera(const Call& c, const scene::FlowFieldScene& scene) {
  scene::place_isometric_camera(c, scene, 0.8 * c.real("camera_scale"), scene::FramingRead::in_fit);
}

const scene::FlowFieldImage aircraft_image{
    "VTK XML reader modules are required to plot the aircraft flow field.",
    "surface_file",
    0.2,
    scene::vertical_strip,
    aircraft_title,
    place_aircraft_camera,
};

const scene::FlowFieldBatch aircraft_batch{
    "surface_file",
    "aircraft_plot_flow_field reads one static VTP surface, so time_step must be -1.",
    "aircraft_plot_flow_field requires at least one mesh file.",
    "aircraft_plot_flow_field requires var_ref and var_scaling to plot Cp.",
    "Missing VTP surface file: ",
    "aircraft_flow_field_",
    "_3d.png",
    "_3d_",
    "save_aircraft_flow_field_png",
    scene::camera_scale_keyword,
    scene::geometry_path_keyword,
};

py::object save_aircraft_flow_field_png(Call& c) {
  return scene::render_flow_field(c, aircraft_image);
}

py::object aircraft_plot_flow_field(Call& c) {
  return scene::run_flow_field_batch(c, aircraft_batch);
}

}  // namespace

void define_aircraft_plot_flow_field(const Module& m) {
  m.def("save_aircraft_flow_field_png", scene::isometric_renderer_params(),
        scene::isometric_renderer_doc(
            "Render one scalar field from a static `boundary.vtp` aircraft surface file."),
        save_aircraft_flow_field_png);
  m.def("aircraft_plot_flow_field", scene::isometric_driver_params("aircraft.stl"), std::nullopt,
        aircraft_plot_flow_field);
}

}  // namespace qp
