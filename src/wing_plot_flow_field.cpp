// Wing flow-field images: the shared flow-field renderer and batch driver with the wing's settings.
#include "scene/isometric_flow_field.hpp"
#include "units.hpp"

namespace qp {

namespace {

void place_wing_camera(const Call& c, const scene::FlowFieldScene& scene) {
  scene::place_isometric_camera(c, scene, c.real("camera_scale") * 1.5, scene::FramingRead::before_reset);
}

const scene::FlowFieldImage wing_image{
    "VTK XML reader modules are required to plot the wing flow field.",
    "surface_file",
    0.2,
    scene::vertical_strip,
    scene::flow_field_title,  // the airfoil's title: the iteration label follows the field
    place_wing_camera,
};

const scene::FlowFieldBatch wing_batch{
    "surface_file",
    "wing_plot_flow_field reads one static VTP surface, so time_step must be -1.",
    "wing_plot_flow_field requires at least one mesh file.",
    "wing_plot_flow_field requires var_ref and var_scaling to plot Cp.",
    "Missing VTP surface file: ",
    "wing_flow_field_",
    "_3d.png",
    "_3d_",
    "save_wing_flow_field_png",
    scene::camera_scale_keyword,
    scene::geometry_path_keyword,
};

py::object save_wing_flow_field_png(Call& c) {
  return scene::render_flow_field(c, wing_image);
}

py::object wing_plot_flow_field(Call& c) {
  return scene::run_flow_field_batch(c, wing_batch);
}

}  // namespace

void define_wing_plot_flow_field(const Module& m) {
  m.def("save_wing_flow_field_png", scene::isometric_renderer_params(),
        scene::isometric_renderer_doc(
            "Render one scalar field from a static `boundary.vtp` wing surface file."),
        save_wing_flow_field_png);
  m.def("wing_plot_flow_field", scene::isometric_driver_params("wing.stl"), std::nullopt,
        wing_plot_flow_field);
}

}  // namespace qp
