// The flow-field images of the airfoil, the aircraft and the wing: one renderer pipeline and one batch
// driver, each run with the image family's settings.
//
// render_flow_field(c, image) is the body of a save_*_flow_field_png function. It reads from the call
// `image.file_parameter` (the surface path), output_file, flow_field, iteration_label, colormap,
// image_width, image_height, var_lower, var_upper, var_ref, var_scaling and field_label; then: the
// image size check; guarded VTK imports (image.import_message); read the surface, cells averaged onto
// points (a read that fails or a surface without cells raises "Could not read a non-empty VTP surface: ");
// derive "Cp" from "p" or any field as (source - var_ref) * var_scaling, vectors by magnitude; colour through
// build_lookup_table over the data range or the (var_lower, var_upper) pair; surface actor with
// image.ambient; the colour strip, display label and five tick labels where image.strip places them; the
// title image.title(...) at (max(width // 3, 20), height - 50); gradient background, light kit, off-screen
// window, interactor; image.place_camera (which renders once and sets the clipping range); returns
// save_render_window_png.
//
// run_flow_field_batch(c, batch) is the body of a *_plot_flow_field driver. It reads case_dir,
// flow_field, time_step, `batch.files_parameter`, colormap, image_width, image_height, var_ref,
// var_scaling, field_label, var_lower and var_upper; checks the image size, resolves the files under
// case_dir, runs the checks with the batch's messages (and refuses two different files that would write
// one image), creates plots, settles one colour range (the pair given, else over several files the range
// that compute_flow_field_range gives, mapped through the transform for a derived field), and calls
// `batch.render` by keyword once per file. Returns the path, or the list of paths for several files.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/function.hpp"
#include "scene/case_dir.hpp"

namespace qp::scene {

// int() of a pixel position computed in double: truncated toward zero.
inline std::int64_t pixel(double position) {
  return static_cast<std::int64_t>(position);
}

// Display pixels from the image's lower-left corner.
struct Pixel {
  std::int64_t x;
  std::int64_t y;
};

enum class TickStyle {
  below_strip,   // centred on their x, hanging from their y
  beside_strip,  // starting at their x, centred on their y
};

struct StripLayout {
  bool horizontal;             // otherwise the scalar bar keeps its default, vertical
  double x, y, width, height;  // the strip in viewport fractions
  Pixel label;                 // the display label, centred on x
  std::array<Pixel, 5> ticks;  // lowest value first
  TickStyle tick_style;
};

// What the family's camera step works on.
struct FlowFieldScene {
  py::object surface;
  py::object renderer;
  py::object render_window;
};

struct FlowFieldImage {
  const char* import_message;  // RuntimeError text when a VTK module is missing
  const char* file_parameter;  // the renderer's parameter that names the surface file
  double ambient;              // ambient term of the surface's lighting
  StripLayout (*strip)(std::int32_t image_width, std::int32_t image_height);
  py::object (*title)(const py::object& display_label, const py::object& iteration_label);
  // Places the camera, renders the window once and sets the clipping range.
  void (*place_camera)(const Call& c, const FlowFieldScene& scene);
};

py::object render_flow_field(const Call& c, const FlowFieldImage& image);

// "Flow Field: " + str(display_label), then ". " + str(iteration_label) unless that is the empty text:
// the title of the airfoil and wing images.
py::object flow_field_title(const py::object& display_label, const py::object& iteration_label);

struct FlowFieldBatch {
  const char* files_parameter;    // the driver's parameter holding a path or a list or tuple of paths, and
                                  //   the renderer's keyword for its one file
  const char* time_step_message;  // ValueError texts of the driver's checks
  const char* no_files_message;
  const char* cp_message;
  const char* missing_file_prefix;  // FileNotFoundError text, followed by the path
  const char* image_prefix;         // image name: prefix + flow_field + single_suffix, or
  const char* single_suffix;        //   prefix + flow_field + batch_infix + file suffix + ".png"
  const char* batch_infix;
  // The renderer, called once per file by keyword.
  py::object (*render)(const Module& m, const py::dict& keywords);
  // The renderer's own keywords: those after iteration_label, and those after image_height (may be null).
  void (*camera_keywords)(const Call& c, py::dict& keywords);
  void (*framing_keywords)(const Call& c, const CaseDir& case_dir, py::dict& keywords);
};

py::object run_flow_field_batch(const Call& c, const FlowFieldBatch& batch);

}  // namespace qp::scene
