/*
 * Renders one surface's flow field to a PNG, and drives a batch of such renders with one shared
 * colour scale. render_flow_field reads the VTP surface, may derive the plotted array through the
 * (value - var_ref) * var_scaling transform, then builds the mapper, lookup table, colour strip,
 * text actors, renderer and off-screen window. It hands the finished scene to the family's
 * place_camera before saving. run_flow_field_batch validates its inputs, names one image per file
 * and refuses collisions before it creates the plots directory. It then settles the colour bounds
 * once and calls the family's renderer by keyword for each file.
 */
#include "scene/flow_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/case_dir.hpp"
#include "scene/image_size.hpp"
#include "scene/module_calls.hpp"
#include "scene/surface.hpp"

namespace qp::scene {

namespace {

// str() of each piece, joined in Python so that paths which do not encode as UTF-8 survive.
template <class... Pieces>
py::object join_text(const Pieces&... pieces) {
  // Each piece is turned into a Python str and appended by the fold expression, so paths that are
  // Python objects never pass through std::string.
  py::list parts;
  (parts.append(py::str(pieces)), ...);
  // Joined with an empty separator; the result stays a Python str object.
  return py::str("").attr("join")(parts);
}

// printf's "%.3g", spelled as the interpreter spells NaN.
std::string three_digits(double value) {
  // snprintf may print a NaN with a sign, as "-nan"; this check makes every NaN read "nan".
  if (std::isnan(value)) return "nan";
  char text[32];
  // With 3 significant digits, 1234.5 prints "1.23e+03" and 0.5 prints "0.5", which fits easily in
  // 32 bytes.
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Division that rounds toward negative infinity, as Python's // does; b must not be zero. Example:
// floor_div(-7, 2) gives q = -3, the remainder -1 is nonzero and the signs differ, so the result
// is -4.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Class objects, not instances: the pipeline calls each one to construct a fresh VTK object.
struct VtkClasses {
  py::object reader, cell_to_point, scalar_bar, actor, mapper, light_kit, render_window, interactor, renderer,
      text_actor, trackball_style;
};

// Every import runs inside guarded_import, so the failure of any one of them is reported with
// `message`.
VtkClasses import_vtk(const char* message) {
  return guarded_import(message, [] {
    VtkClasses vtk;
    vtk.reader = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
    vtk.cell_to_point = import_from("vtkmodules.vtkFiltersCore", "vtkCellDataToPointData");
    vtk.scalar_bar = import_from("vtkmodules.vtkRenderingAnnotation", "vtkScalarBarActor");
    const char* core = "vtkmodules.vtkRenderingCore";
    vtk.actor = import_from(core, "vtkActor");
    vtk.mapper = import_from(core, "vtkDataSetMapper");
    vtk.light_kit = import_from(core, "vtkLightKit");
    vtk.render_window = import_from(core, "vtkRenderWindow");
    vtk.interactor = import_from(core, "vtkRenderWindowInteractor");
    vtk.renderer = import_from(core, "vtkRenderer");
    vtk.text_actor = import_from(core, "vtkTextActor");
    vtk.trackball_style = import_from("vtkmodules.vtkInteractionStyle", "vtkInteractorStyleTrackballCamera");
    import("vtkmodules.vtkRenderingOpenGL2");  // registers the OpenGL back end
    return vtk;
  });
}

// The surface with its cell arrays averaged onto the points.
py::object read_surface(const VtkClasses& vtk, const py::object& field_file) {
  // One prefix serves both refusals: a read that yields nothing, and a surface without cells.
  const char* refusal = "Could not read a non-empty VTP surface: ";
  std::optional<py::object> surface = read_onto_points(vtk.reader, vtk.cell_to_point, field_file);
  if (!surface) raise_with_path(PyExc_RuntimeError, refusal, field_file);
  require_cells(*surface, refusal, field_file);
  return *surface;
}

// Stores (source - var_ref) * var_scaling under flow_field; a vector source counts by its magnitude.
void add_derived_field(const Call& c, const py::object& point_data, const py::object& source_field,
                       const py::object& flow_field, const py::object& field_file) {
  // GetArray by name gives None when the point data has no such array.
  py::object source_array = point_data.attr("GetArray")(source_field);
  if (source_array.is_none()) {
    raise(PyExc_RuntimeError, join_text("Source array '", source_field, "' is required to derive '",
                                        flow_field, "' but is not available in ", field_file, "."));
  }
  py::module_ np = import("numpy");
  py::object numpy_to_vtk = import_from("vtkmodules.util.numpy_support", "numpy_to_vtk");
  py::object vtk_to_numpy = import_from("vtkmodules.util.numpy_support", "vtk_to_numpy");
  py::object values = vtk_to_numpy(source_array);
  // A multi-component array, such as velocity, is reduced to one value per point by its Euclidean
  // norm; for example (3, 4, 0) becomes 5.
  if (py::cast<int>(values.attr("ndim")) > 1)
    values = np.attr("linalg").attr("norm")(values, py::arg("axis") = 1);
  // NumPy keeps the source's precision: a single-precision source is transformed in single precision.
  py::object shifted = values - python_float(c.arg("var_ref"));
  // Example: a source value of 2.0 with var_ref 1.0 and var_scaling 0.5 gives 0.5.
  py::object derived = shifted * python_float(c.arg("var_scaling"));
  // Converted to a C-contiguous float64 array for numpy_to_vtk; deep = true copies the values, so
  // the VTK array does not depend on the NumPy buffer.
  py::object contiguous = np.attr("ascontiguousarray")(derived, py::arg("dtype") = np.attr("float64"));
  py::object derived_array = numpy_to_vtk(contiguous, py::arg("deep") = true);
  derived_array.attr("SetName")(flow_field);
  // VTK's AddArray replaces an existing array of the same name. When the source is flow_field
  // itself, the transformed values therefore take the place of the raw ones.
  point_data.attr("AddArray")(derived_array);
}

// Places the text at display pixels and sets only its font size; callers set the rest of the
// style.
py::object text_actor(const VtkClasses& vtk, const py::object& text, Pixel at, int font_size) {
  py::object actor = vtk.text_actor();
  actor.attr("SetInput")(text);
  actor.attr("SetDisplayPosition")(at.x, at.y);
  py::object style = actor.attr("GetTextProperty")();
  style.attr("SetFontSize")(font_size);
  return actor;
}

}  // namespace

py::object render_flow_field(const Call& c, const FlowFieldImage& image) {
  // The size check runs first, so a bad size fails before any import or file read.
  require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  const VtkClasses vtk = import_vtk(image.import_message);
  const py::object& field_file = c.arg(image.file_parameter);
  const py::object& flow_field = c.text("flow_field");

  py::object surface = read_surface(vtk, field_file);
  py::object point_data = surface.attr("GetPointData")();

  // A truthy field_label names the field in the texts; otherwise the array name is used.
  const py::object& display_label = to_flag(c.arg("field_label")) ? c.arg("field_label") : flow_field;
  const bool is_cp = flow_field.equal(py::str("Cp"));
  // "Cp" is never read from the file: it is always derived from the "p" array.
  py::object source_field = is_cp ? py::str("p") : flow_field;
  // The transform applies only when both var_ref and var_scaling are given; a lone value is
  // ignored.
  const bool apply_transform = !c.is_none("var_ref") && !c.is_none("var_scaling");
  if (is_cp && !apply_transform)
    throw py::value_error("Plotting the Cp flow field requires var_ref and var_scaling.");
  if (apply_transform) add_derived_field(c, point_data, source_field, flow_field, field_file);

  // Looked up after any derivation, so a derived field is found. None here means the file lacks a
  // field that was not derived.
  py::object field_array = point_data.attr("GetArray")(flow_field);
  if (field_array.is_none()) {
    raise(PyExc_RuntimeError,
          join_text("Flow-field array '", flow_field, "' is not available in ", field_file, "."));
  }
  point_data.attr("SetActiveScalars")(flow_field);

  // The mapper colours by the selected point array through the lookup table's range, not by the
  // mapper's own scalar range.
  py::object mapper = vtk.mapper();
  mapper.attr("SetInputData")(surface);
  mapper.attr("SetScalarModeToUsePointData")();
  mapper.attr("SelectColorArray")(flow_field);
  mapper.attr("SetScalarVisibility")(true);
  mapper.attr("SetColorModeToMapScalars")();
  mapper.attr("SetUseLookupTableScalarRange")(true);

  // The data range by magnitude, unless both bounds are given (a lone bound is ignored).
  py::object field_range = field_array.attr("GetRange")(-1);
  py::object low = field_range[py::int_(0)];
  py::object high = field_range[py::int_(1)];
  // Both bounds are converted to Python floats, so the lookup table and the tick maths see floats.
  if (!c.is_none("var_lower") && !c.is_none("var_upper")) {
    low = python_float(c.arg("var_lower"));
    high = python_float(c.arg("var_upper"));
  }
  py::object lut = calls::build_lookup_table(c.module(), c.text("colormap"), low, high);
  mapper.attr("SetLookupTable")(lut);
  // The mapper's scalar range is set to the same bounds as the table.
  mapper.attr("SetScalarRange")(low, high);

  py::object actor = vtk.actor();
  actor.attr("SetMapper")(mapper);
  py::object property = actor.attr("GetProperty")();
  // Full diffuse light and Gouraud shading; only the ambient term depends on the image family.
  property.attr("SetAmbient")(image.ambient);
  property.attr("SetDiffuse")(1.0);
  property.attr("SetInterpolationToGouraud")();

  // Colour strip without texts of its own: the label and tick actors carry them.
  const std::int32_t width = c.int32("image_width");
  const std::int32_t height = c.int32("image_height");
  // The family decides where the strip, label and ticks sit for this pixel size; the strip's
  // position and size are viewport fractions.
  const StripLayout strip = image.strip(width, height);
  py::object scalar_bar = vtk.scalar_bar();
  scalar_bar.attr("SetLookupTable")(lut);
  scalar_bar.attr("SetTitle")("");
  scalar_bar.attr("SetNumberOfLabels")(0);
  if (strip.horizontal) scalar_bar.attr("SetOrientationToHorizontal")();
  scalar_bar.attr("SetPosition")(strip.x, strip.y);
  scalar_bar.attr("SetWidth")(strip.width);
  scalar_bar.attr("SetHeight")(strip.height);

  // The display label is drawn white and unbolded at 27 pt, centred on its x.
  py::object label_actor = text_actor(vtk, display_label, strip.label, 27);
  py::object label_style = label_actor.attr("GetTextProperty")();
  label_style.attr("SetBold")(0);
  label_style.attr("SetItalic")(0);
  label_style.attr("SetColor")(1.0, 1.0, 1.0);
  label_style.attr("SetJustificationToCentered")();

  // Plain doubles for the tick values; low and high may be the array's range or the given bounds.
  const double v_min = to_real_parsing_text(low);
  const double v_max = to_real_parsing_text(high);
  py::list tick_actors;
  // Five ticks at the fractions 0, 0.25, 0.5, 0.75 and 1 of the range, lowest first like
  // strip.ticks. Example: low 0 and high 2 give "0", "0.5", "1", "1.5" and "2".
  for (int i = 0; i < 5; ++i) {
    const double frac = i / 4.0;
    py::object tick =
        text_actor(vtk, py::str(three_digits(v_min + frac * (v_max - v_min))), strip.ticks[i], 24);
    py::object tick_style = tick.attr("GetTextProperty")();
    tick_style.attr("SetBold")(0);
    tick_style.attr("SetItalic")(0);
    tick_style.attr("SetColor")(1.0, 1.0, 1.0);
    // Ticks below a horizontal strip are centred under their point and hang down from it. Ticks
    // beside the strip start at their x and are centred on their y.
    if (strip.tick_style == TickStyle::below_strip) {
      tick_style.attr("SetJustificationToCentered")();
      tick_style.attr("SetVerticalJustificationToTop")();
    } else {
      tick_style.attr("SetVerticalJustificationToCentered")();
    }
    tick_actors.append(tick);
  }

  // Computed in 64 bits. Example: 1920 x 1080 puts the title at (640, 1030); a width of 30 gives
  // 30 // 3 = 10, which is raised to 20.
  const Pixel title_at{std::max<std::int64_t>(floor_div(width, 3), 20), std::int64_t{height} - 50};
  py::object title_actor =
      text_actor(vtk, image.title(display_label, c.text("iteration_label")), title_at, 38);
  py::object title_style = title_actor.attr("GetTextProperty")();
  title_style.attr("SetBold")(1);
  title_style.attr("SetColor")(1.0, 1.0, 1.0);

  py::object renderer = vtk.renderer();
  // A vertical gradient from a grey-blue to a dark navy, fully opaque.
  renderer.attr("SetBackground")(0.32, 0.34, 0.43);
  renderer.attr("SetBackground2")(0.0, 0.0, 0.16);
  renderer.attr("SetGradientBackground")(true);
  renderer.attr("SetBackgroundAlpha")(1.0);
  renderer.attr("SetTwoSidedLighting")(true);
  // Automatic lights are turned off, so the light kit added next is the only lighting.
  renderer.attr("AutomaticLightCreationOff")();
  py::object light_kit = vtk.light_kit();
  light_kit.attr("SetKeyLightIntensity")(0.75);
  light_kit.attr("AddLightsToRenderer")(renderer);

  // The surface is added as an actor; the strip and all texts are added as 2D view props.
  renderer.attr("AddActor")(actor);
  renderer.attr("AddViewProp")(scalar_bar);
  renderer.attr("AddViewProp")(label_actor);
  for (py::handle tick : tick_actors) renderer.attr("AddViewProp")(tick);
  renderer.attr("AddViewProp")(title_actor);

  py::object render_window = vtk.render_window();
  render_window.attr("AddRenderer")(renderer);
  // The window is rendered off screen and without an alpha channel, at exactly the requested pixel
  // size.
  render_window.attr("OffScreenRenderingOn")();
  render_window.attr("SetAlphaBitPlanes")(0);
  render_window.attr("SetSize")(width, height);
  py::object interactor = vtk.interactor();  // attached, never started
  interactor.attr("SetRenderWindow")(render_window);
  interactor.attr("SetInteractorStyle")(vtk.trackball_style());

  // place_camera renders once; the PNG is saved only after it returns.
  image.place_camera(c, FlowFieldScene{surface, renderer, render_window});
  return calls::save_render_window_png(c.module(), render_window, c.text("output_file"));
}

py::object flow_field_title(const py::object& display_label, const py::object& iteration_label) {
  py::object title = py::str("Flow Field: ") + py::str(display_label);
  // Only the exact empty str skips the suffix. Example: "Cp" with "Iteration 50" gives "Flow
  // Field: Cp. Iteration 50".
  if (!iteration_label.equal(py::str(""))) title = title + py::str(". ") + py::str(iteration_label);
  return title;
}

namespace {

// The output path of one file's image, and the text that the title appends for it.
struct BatchImage {
  py::object output_file;
  py::object iteration_label;
};

// One image per path: several files are told apart by their stem less "boundary_", which also gives
// their label ("baseline" and "optimized" title-case to "Baseline" and "Optimized").
std::vector<BatchImage> name_images(const FlowFieldBatch& batch, const py::list& field_paths,
                                    const py::object& flow_field, const py::object& plot_dir) {
  py::object path = import("os").attr("path");
  const bool several = py::len(field_paths) > 1;
  std::vector<BatchImage> images;
  for (py::handle field_path : field_paths) {
    // The stem of the file name: "boundary_wing_v2.vtp" becomes "boundary_wing_v2", and the later
    // replace strips every "boundary_" to give "wing_v2".
    py::object mesh_basename = path.attr("splitext")(path.attr("basename")(field_path))[py::int_(0)];
    py::object mesh_suffix = mesh_basename.attr("replace")("boundary_", "");
    py::object output_name =
        several ? join_text(batch.image_prefix, flow_field, batch.batch_infix, mesh_suffix, ".png")
                : join_text(batch.image_prefix, flow_field, batch.single_suffix);
    // For a lone file the label is empty, so its title has no suffix. With several files,
    // "wing_v2" becomes "Wing V2".
    py::object label = several ? mesh_suffix.attr("replace")("_", " ").attr("title")() : py::str("");
    // The output path lies under the plots directory, which need not exist yet.
    images.push_back({path.attr("join")(plot_dir, output_name), label});
  }
  return images;
}

// Two different files must not write one image, the later silently replacing the earlier.
void refuse_shared_images(const py::list& field_paths, const std::vector<BatchImage>& images) {
  // samefile lets the same file given twice, or under two paths, pass; that file is simply
  // rendered again to the same image.
  py::object same_file = import("os").attr("path").attr("samefile");
  py::dict first_writer;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const py::object& output_file = images[i].output_file;
    // The first file for each output path is recorded; any later file with that path must be the
    // same file.
    if (!first_writer.contains(output_file)) {
      first_writer[output_file] = field_paths[i];
      continue;
    }
    py::object earlier = first_writer[output_file];
    if (!to_flag(same_file(earlier, field_paths[i]))) {
      raise(PyExc_ValueError, join_text("Input files ", earlier, " and ", field_paths[i],
                                        " would both be written to ", output_file, "."));
    }
  }
}

// The colour bounds of every image of the batch.
std::pair<py::object, py::object> batch_bounds(const Call& c, const py::list& field_paths, bool is_cp) {
  py::object var_lower = c.arg("var_lower");
  py::object var_upper = c.arg("var_upper");
  // A given pair is converted to floats and must be strictly increasing.
  if (!var_lower.is_none() && !var_upper.is_none()) {
    var_lower = python_float(var_lower);
    var_upper = python_float(var_upper);
    // Negated so that a NaN bound is refused too.
    if (!(PyFloat_AS_DOUBLE(var_upper.ptr()) > PyFloat_AS_DOUBLE(var_lower.ptr()))) {
      throw py::value_error("var_upper must be greater than var_lower.");
    }
    return {var_lower, var_upper};
  }
  // A lone file with no full pair passes through whatever was given. The renderer then uses its
  // own data range and ignores a lone bound.
  if (py::len(field_paths) < 2) return {var_lower, var_upper};

  // Over several files: the range of the stored array ("p" for "Cp"); for a derived field mapped through
  // the renderer's transform and sorted, so the colours match the values plotted.
  py::object source_field = is_cp ? py::str("p") : c.text("flow_field");
  py::list shared(calls::compute_flow_field_range(c.module(), field_paths, source_field));
  // Without a transform, the raw range over all files is used as it is.
  if (c.is_none("var_ref") || c.is_none("var_scaling")) return {shared[0], shared[1]};
  const double var_ref = to_real_parsing_text(c.arg("var_ref"));
  const double var_scaling = to_real_parsing_text(c.arg("var_scaling"));
  double low = (to_real_parsing_text(shared[0]) - var_ref) * var_scaling;
  double high = (to_real_parsing_text(shared[1]) - var_ref) * var_scaling;
  // A negative scaling reverses the order. Example: range (0, 2), var_ref 1 and var_scaling -2
  // give (2, -2), which is swapped to (-2, 2).
  if (high < low) std::swap(low, high);
  return {py::float_(low), py::float_(high)};
}

}  // namespace

// Every check comes before make_plots, so a refused batch creates no directory.
py::object run_flow_field_batch(const Call& c, const FlowFieldBatch& batch) {
  require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  const CaseDir case_dir(c.text("case_dir"));
  const py::list field_paths = case_dir.resolve_each(c.arg(batch.files_parameter));

  // Only the default time_step of -1 is accepted.
  if (c.int32("time_step") != -1) throw py::value_error(batch.time_step_message);
  // An empty list is refused before the per-file existence checks.
  if (py::len(field_paths) == 0) throw py::value_error(batch.no_files_message);
  for (py::handle field_path : field_paths) case_dir.require_file(field_path, batch.missing_file_prefix);
  const py::object& flow_field = c.text("flow_field");
  const bool is_cp = flow_field.equal(py::str("Cp"));
  // A Cp batch needs the transform, just as each Cp render does.
  if (is_cp && (c.is_none("var_ref") || c.is_none("var_scaling"))) throw py::value_error(batch.cp_message);
  const std::vector<BatchImage> images = name_images(batch, field_paths, flow_field, case_dir.plots());
  refuse_shared_images(field_paths, images);

  case_dir.make_plots();
  // The bounds are settled once, after the files are known to exist, and every image gets the same
  // pair.
  const auto [var_lower, var_upper] = batch_bounds(c, field_paths, is_cp);

  py::list output_files;
  // The keywords are filled in the renderer's parameter order; the family adds its camera keywords
  // and, when it has them, its framing keywords.
  for (std::size_t i = 0; i < images.size(); ++i) {
    py::dict keywords;
    keywords[batch.files_parameter] = field_paths[i];
    keywords["output_file"] = images[i].output_file;
    keywords["flow_field"] = flow_field;
    keywords["iteration_label"] = images[i].iteration_label;
    batch.camera_keywords(c, keywords);
    keywords["colormap"] = c.text("colormap");
    keywords["image_width"] = c.int32("image_width");
    keywords["image_height"] = c.int32("image_height");
    if (batch.framing_keywords != nullptr) batch.framing_keywords(c, case_dir, keywords);
    keywords["var_lower"] = var_lower;
    keywords["var_upper"] = var_upper;
    keywords["var_ref"] = c.arg("var_ref");
    keywords["var_scaling"] = c.arg("var_scaling");
    keywords["field_label"] = c.arg("field_label");
    output_files.append(batch.render(c.module(), keywords));
  }
  // A single file returns its path alone; several files return the list in input order.
  if (images.size() == 1) return output_files[0];
  return output_files;
}

}  // namespace qp::scene
