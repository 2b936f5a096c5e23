// Wing flow-field images: the shared flow-field renderer and batch driver with the wing's settings.
#include "scene/isometric_flow_field.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

// The isometric camera's scale is camera_scale times 1.5, so the default camera_scale of 0.9 gives
// 1.35. The framing is read before the camera reset.
void place_wing_camera(const Call& c, const scene::FlowFieldScene& scene) {
  scene::place_isometric_camera(c, scene, c.real("camera_scale") * 1.5, scene::FramingRead::before_reset);
}

// Settings for render_flow_field. The surface to draw is named by the surface_file parameter, the
// ambient light is 0.2, and the camera is placed by place_wing_camera.
const scene::FlowFieldImage wing_image{
    .import_message = "VTK XML reader modules are required to plot the wing flow field.",
    .file_parameter = "surface_file",
    .ambient = 0.2,
    .strip = scene::vertical_strip,
    .title = scene::flow_field_title,  // the airfoil's title: the iteration label follows the field
    .place_camera = place_wing_camera,
};

// Settings for run_flow_field_batch. Each image is rendered through the save_wing_flow_field_png
// call in scene::calls, and the prefix, suffix and infix strings build the output image names.
const scene::FlowFieldBatch wing_batch{
    .files_parameter = "surface_file",
    .time_step_message = "wing_plot_flow_field reads one static VTP surface, so time_step must be -1.",
    .no_files_message = "wing_plot_flow_field requires at least one mesh file.",
    .cp_message = "wing_plot_flow_field requires var_ref and var_scaling to plot Cp.",
    .missing_file_prefix = "Missing VTP surface file: ",
    .image_prefix = "wing_flow_field_",
    .single_suffix = "_3d.png",
    .batch_infix = "_3d_",
    .render = scene::calls::save_wing_flow_field_png,
    .camera_keywords = scene::camera_scale_keyword,
    .framing_keywords = scene::geometry_path_keyword,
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
  // The driver is registered without a docstring. Its parameter list comes from
  // isometric_driver_params, with "wing.stl" passed in.
  m.def("wing_plot_flow_field", scene::isometric_driver_params("wing.stl"), std::nullopt,
        wing_plot_flow_field);
}

}  // namespace qp
