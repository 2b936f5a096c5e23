/*
 * Supplies the parts the isometric flow-field renderers and drivers share: the pixel layout of a
 * vertical colour strip, the bounds of an optional framing STL, the camera placement, and the
 * parameter lists and doc string. place_isometric_camera reads the STL through framing_stl_bounds
 * either before or after ResetCamera, as the FramingRead value says, and falls back on the
 * surface's bounds when that gives none. The camera is then fitted, rendered once and clipped. The
 * driver parameters carry defaults, and camera_scale_keyword and geometry_path_keyword fill two of
 * the keywords the drivers pass on to a renderer.
 */
#include "scene/isometric_flow_field.hpp"

#include "runtime/imports.hpp"
#include "scene/camera_fit.hpp"
#include "scene/surface.hpp"

namespace qp::scene {

// Each position is a fraction of the image size turned into whole pixels by pixel, so the strip
// scales with the image rather than keeping a fixed size.
StripLayout vertical_strip(std::int32_t image_width, std::int32_t image_height) {
  const double width = image_width;
  const double height = image_height;
  StripLayout strip{
      .horizontal = false,
      .x = 0.84,
      .y = 0.20,
      .width = 0.04,
      .height = 0.60,
      .label = {pixel(width * 0.86), pixel(0.8 * height) + 8},
      .ticks = {},
      .tick_style = TickStyle::beside_strip,
  };
  // The tick column sits just right of the strip's right edge at 0.88 of the width.
  const std::int64_t tick_x = pixel(width * 0.88) + 2;
  for (int i = 0; i < 5; ++i) {
    // Evaluated in this order: with a height of 100 the fourth tick lands on 65, not 64.
    const double bottom = height * 0.20;
    // i / 4.0 runs 0, 0.25, 0.5, 0.75, 1, so the five ticks step evenly from 0.20 to 0.80 of the
    // height.
    const double rise = (i / 4.0 * 0.60) * height;
    strip.ticks[i] = {tick_x, pixel(bottom + rise)};
  }
  return strip;
}

std::optional<py::list> framing_stl_bounds(const py::object& geometry_path) {
  // A None or empty path means no framing STL was asked for; the default of geometry_path is the
  // empty string.
  if (geometry_path.is_none() || py::len(geometry_path) == 0) return std::nullopt;
  py::object is_file = import("os").attr("path").attr("isfile")(geometry_path);
  // isfile is false for a missing path and for a directory, so neither reaches the reader.
  if (!is_file.cast<bool>()) return std::nullopt;
  try {
    py::object reader = import_from("vtkmodules.vtkIOGeometry", "vtkSTLReader")();
    // A file the reader cannot read gives no framing instead of an error, and the surface is
    // framed.
    if (!read_file(reader, geometry_path)) return std::nullopt;
    py::object geometry = reader.attr("GetOutput")();
    // An STL without points has no box: its bounds would be VTK's uninitialised (1, -1, ...).
    if (geometry.attr("GetNumberOfPoints")().cast<long long>() == 0) return std::nullopt;
    return read_bounds(geometry);
  } catch (py::error_already_set& e) {
    // Any ordinary exception from VTK counts as an unreadable STL; anything outside Exception
    // propagates.
    if (!e.matches(PyExc_Exception)) throw;  // an interrupt or an exit request is not a bad STL
    return std::nullopt;
  }
}

void place_isometric_camera(const Call& c, const FlowFieldScene& scene, double fit_scale, FramingRead when) {
  std::optional<py::list> framing;
  // The two modes read the same STL and differ only in whether the read comes before ResetCamera
  // or after the surface's bounds are read.
  if (when == FramingRead::before_reset) framing = framing_stl_bounds(c.text("geometry_path"));
  scene.renderer.attr("ResetCamera")();
  py::object camera = scene.renderer.attr("GetActiveCamera")();
  py::list bounds = read_bounds(scene.surface);
  if (when == FramingRead::in_fit) framing = framing_stl_bounds(c.text("geometry_path"));
  // The STL's box wins whenever it was read; otherwise the surface's bounds are framed.
  fit_isometric(scene.renderer, camera, framing_box(framing ? *framing : bounds), {fit_scale});
  scene.render_window.attr("Render")();
  // The clipping range is set after the render, on the camera as fitted.
  set_clipping_range(scene.renderer, camera);
}

void camera_scale_keyword(const Call& c, py::dict& keywords) {
  keywords["camera_scale"] = c.real("camera_scale");
}

void geometry_path_keyword(const Call& c, const CaseDir& case_dir, py::dict& keywords) {
  // geometry_file is relative to the case directory; the renderer receives the joined path as
  // geometry_path.
  keywords["geometry_path"] = case_dir.join(c.text("geometry_file"));
}

std::vector<Param> isometric_renderer_params() {
  return {text("surface_file"),           text("output_file"),           text("flow_field"),
          text("iteration_label"),        real("camera_scale"),          text("colormap"),
          int32("image_width"),           int32("image_height"),         text("geometry_path", ""),
          object("var_lower", nullptr),   object("var_upper", nullptr),  object("var_ref", nullptr),
          object("var_scaling", nullptr), object("field_label", nullptr)};
}

std::vector<Param> isometric_driver_params(const char* geometry_file) {
  // geometry_file has no shared default: each driver passes the STL name it frames on.
  return {text("case_dir", "."),
          text("flow_field", "p"),
          int32("time_step", -1),
          real("camera_scale", 0.9),
          text("colormap", "coolwarm"),
          int32("image_width", 1923),
          int32("image_height", 1158),
          object("surface_file", "VTK/boundary.vtp"),
          text("geometry_file", geometry_file),
          object("var_ref", nullptr),
          object("var_scaling", nullptr),
          object("field_label", nullptr),
          object("var_lower", nullptr),
          object("var_upper", nullptr)};
}

std::string isometric_renderer_doc(std::string_view summary) {
  return docstring(
      {summary, "", "Inputs:", "- surface_file: path to the VTP surface file",
       "- output_file: destination PNG file",
       "- flow_field: identifier used for the filename and the source array; the sentinel \"Cp\"",
       "  reads the raw \"p\" array instead", "- iteration_label: reserved figure label",
       "- camera_scale: camera zoom multiplier", "- colormap: lookup-table name",
       "- image_width, image_height: render size in pixels",
       "- geometry_path: optional STL used only for camera framing",
       "- var_lower, var_upper: optional fixed color-axis bounds shared across plots",
       "- var_ref, var_scaling: when both are given, the plotted quantity is the affine transform",
       "  (source - var_ref) * var_scaling of the source array",
       "- field_label: colorbar/title label for the plotted quantity; defaults to flow_field", "",
       "Returns:", "- output_file"});
}

}  // namespace qp::scene
