/*
 * Builds and updates a VTK scene with particles, a vorticity volume and blade geometry.
 * import_vpm_classes resolves each VTK class once, and build_vpm_scene wires a fixed pipeline from
 * a seed. After that, show_particles, show_vorticity and show_blades point that pipeline at one
 * step's data in `loaded`, following the toggles and values in `state`. Actors are made once and
 * then only shown or hidden. Colour and opacity functions are cleared and refilled in place, so
 * mappers, the volume property and the scalar bars keep referring to the same objects. The number
 * of blade actors is fixed by the seed, and place_oblique_camera frames the whole scene.
 */
#include "scene/vpm_scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "runtime/imports.hpp"
#include "runtime/params.hpp"
#include "runtime/raise.hpp"
#include "runtime/unpack.hpp"
#include "scene/magnitude.hpp"
#include "scene/trame_viewer.hpp"

namespace qp::scene {

namespace {

// Tries each module in turn for vtkSmartVolumeMapper. A module that raises ImportError, lacks the
// class or holds None for it moves the search on, and any other error propagates. If no module has
// the class, vtkGPUVolumeRayCastMapper is used.
py::object volume_mapper_class() {
  py::object import_module = import("builtins").attr("__import__");
  for (const char* candidate : {"vtkmodules.vtkRenderingVolume", "vtkmodules.vtkRenderingVolumeOpenGL2",
                                "vtkmodules.vtkRenderingCore"}) {
    try {
      py::list fromlist;
      fromlist.append("vtkSmartVolumeMapper");
      // With a non-empty fromlist, __import__ returns the named submodule itself rather than the
      // top vtkmodules package, so the attribute lookup below reads the right module.
      py::object module = import_module(candidate, py::arg("fromlist") = fromlist);
      // getattr(module, name, None): only a missing class passes; a lookup that fails otherwise is raised.
      auto found =
          py::reinterpret_steal<py::object>(PyObject_GetAttrString(module.ptr(), "vtkSmartVolumeMapper"));
      if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
        PyErr_Clear();
      } else if (!found.is_none()) {
        return found;
      }
    } catch (py::error_already_set& e) {
      // e.matches also accepts subclasses, so ModuleNotFoundError is skipped too.
      if (!e.matches(PyExc_ImportError)) throw;
    }
  }
  return import_from("vtkmodules.vtkRenderingVolume", "vtkGPUVolumeRayCastMapper");
}

bool truthy(py::handle value) {
  return to_flag(value);
}

std::pair<double, double> range_ends(py::handle range) {
  std::vector<py::object> ends = unpack(range, 2);
  return {to_real(ends[0]), to_real(ends[1])};
}

// Three ramp points over (lo, hi) as given, added to a fresh function.
void add_ramp_points(py::handle color_function, double lo, double hi) {
  // The ramp is blue at lo, white at the midpoint and red at hi: (0, 10) gives points at 0, 5 and
  // 10. Nothing is cleared here, so callers start from a fresh or emptied function.
  color_function.attr("AddRGBPoint")(lo, 0.0, 0.0, 1.0);
  color_function.attr("AddRGBPoint")(0.5 * (lo + hi), 1.0, 1.0, 1.0);
  color_function.attr("AddRGBPoint")(hi, 1.0, 0.0, 0.0);
}

// An empty or reversed range gets a high end just above its low, for example (3, 3) becomes (3, 3
// + 1e-12), so the ramp's ends differ.
double raised_high(double lo, double hi) {
  return hi <= lo ? lo + 1e-12 : hi;
}

py::object scalar_bar(const VpmClasses& classes, py::handle lookup_table, const char* title, double x) {
  py::object bar = black_scalar_bar(classes.scalar_bar_actor);
  bar.attr("SetLookupTable")(lookup_table);
  bar.attr("SetTitle")(title);
  // The bars are 0.06 wide and 0.6 tall from y 0.1 and stand side by side at x 0.85, 0.70 and
  // 0.55, as the scene passes them.
  bar.attr("SetPosition")(x, 0.1);
  bar.attr("SetPosition2")(0.06, 0.6);
  bar.attr("UnconstrainedFontSizeOn")();
  bar.attr("SetTitleRatio")(0.2);
  return bar;
}

py::object bar_widget(const VpmClasses& classes, py::handle interactor, py::handle bar, bool on) {
  py::object widget = classes.scalar_bar_widget();
  widget.attr("SetInteractor")(interactor);
  widget.attr("SetScalarBarActor")(bar);
  // A widget that is on places its bar where its representation says, by default one spot for every bar.
  py::object rep = widget.attr("GetRepresentation")();
  rep.attr("SetPosition")(bar.attr("GetPosition")());
  rep.attr("SetPosition2")(bar.attr("GetPosition2")());
  // The user can drag the bar. `on` decides only whether the widget starts active; the scene
  // switches only the Vortex Strength bar on at first.
  widget.attr("RepositionableOn")();
  widget.attr(on ? "On" : "Off")();
  return widget;
}

enum class Association { point, cell };

// Point data or cell data of a loft, as the chosen field's association says.
py::object field_data(py::handle loft, Association association) {
  return loft.attr(association == Association::point ? "GetPointData" : "GetCellData")();
}

}  // namespace

// The two OpenGL2 modules are imported only for their side effect of registering VTK's rendering
// implementations; nothing is taken from them.
VpmClasses import_vpm_classes() {
  VpmClasses c;
  c.piecewise_function = import_from("vtkmodules.vtkCommonDataModel", "vtkPiecewiseFunction");
  c.glyph_3d = import_from("vtkmodules.vtkFiltersCore", "vtkGlyph3D");
  c.vertex_glyph_filter = import_from("vtkmodules.vtkFiltersGeneral", "vtkVertexGlyphFilter");
  c.arrow_source = import_from("vtkmodules.vtkFiltersSources", "vtkArrowSource");
  c.trackball_style = import_from("vtkmodules.vtkInteractionStyle", "vtkInteractorStyleTrackballCamera");
  c.scalar_bar_widget = import_from("vtkmodules.vtkInteractionWidgets", "vtkScalarBarWidget");
  c.scalar_bar_actor = import_from("vtkmodules.vtkRenderingAnnotation", "vtkScalarBarActor");
  const char* core = "vtkmodules.vtkRenderingCore";
  c.actor = import_from(core, "vtkActor");
  c.color_transfer_function = import_from(core, "vtkColorTransferFunction");
  c.data_set_mapper = import_from(core, "vtkDataSetMapper");
  c.poly_data_mapper = import_from(core, "vtkPolyDataMapper");
  c.renderer = import_from(core, "vtkRenderer");
  c.render_window = import_from(core, "vtkRenderWindow");
  c.render_window_interactor = import_from(core, "vtkRenderWindowInteractor");
  c.volume = import_from(core, "vtkVolume");
  c.volume_property = import_from(core, "vtkVolumeProperty");
  import("vtkmodules.vtkRenderingOpenGL2");
  import("vtkmodules.vtkRenderingVolumeOpenGL2");
  c.volume_mapper = volume_mapper_class();
  import_resample_to_image();  // a build without the filter fails here, before any step is looked for
  return c;
}

// vtkFiltersCore is tried first. vtkImagingCore is tried only when that import raises ImportError;
// any other error propagates.
py::object import_resample_to_image() {
  try {
    return import_from("vtkmodules.vtkFiltersCore", "vtkResampleToImage");
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
  }
  return import_from("vtkmodules.vtkImagingCore", "vtkResampleToImage");
}

VpmScene build_vpm_scene(const VpmClasses& classes, const VpmSceneSeed& seed) {
  VpmScene s;
  // Particles: arrows sized and coloured by magGamma, oriented by Gamma; and the bare points.
  s.renderer = classes.renderer();
  s.renderer.attr("SetBackground")(1.0, 1.0, 1.0);
  s.gamma_color = classes.color_transfer_function();
  // The gamma ramp is built on a raised high end, while the mapper's scalar range below keeps the
  // seed's own ends.
  const auto [gamma_lo, gamma_hi] = range_ends(seed.magGamma_range);
  add_ramp_points(s.gamma_color, gamma_lo, raised_high(gamma_lo, gamma_hi));
  py::object arrow_source = classes.arrow_source();
  s.glyph_particles = classes.glyph_3d();
  s.glyph_particles.attr("SetSourceConnection")(arrow_source.attr("GetOutputPort")());
  s.glyph_particles.attr("SetVectorModeToUseVector")();
  s.glyph_particles.attr("SetScaleModeToScaleByScalar")();
  s.glyph_particles.attr("SetColorModeToColorByScalar")();
  s.glyph_particles.attr("SetScaleFactor")(seed.glyph_scale);
  s.glyph_particles.attr("OrientOn")();
  // Array index 0, the scalars used for scaling and colour, comes from point array magGamma. Index
  // 1, the vectors used for orientation, comes from point array Gamma.
  s.glyph_particles.attr("SetInputArrayToProcess")(0, 0, 0, 0, "magGamma");
  s.glyph_particles.attr("SetInputArrayToProcess")(1, 0, 0, 0, "Gamma");
  s.mapper_particles = classes.poly_data_mapper();
  s.mapper_particles.attr("SetInputConnection")(s.glyph_particles.attr("GetOutputPort")());
  s.mapper_particles.attr("SetLookupTable")(s.gamma_color);
  s.mapper_particles.attr("SetColorModeToMapScalars")();
  // Point field data plus SelectColorArray colours by magGamma by name, not by whichever array is
  // active.
  s.mapper_particles.attr("SetScalarModeToUsePointFieldData")();
  s.mapper_particles.attr("SelectColorArray")("magGamma");
  s.mapper_particles.attr("SetScalarRange")(gamma_lo, gamma_hi);  // the range itself, not the raised ramp
  s.mapper_particles.attr("ScalarVisibilityOn")();
  s.actor_particles = classes.actor();
  s.actor_particles.attr("SetMapper")(s.mapper_particles);
  s.renderer.attr("AddActor")(s.actor_particles);
  s.points_filter = classes.vertex_glyph_filter();
  py::object mapper_points = classes.poly_data_mapper();
  mapper_points.attr("SetInputConnection")(s.points_filter.attr("GetOutputPort")());
  mapper_points.attr("ScalarVisibilityOff")();
  s.actor_points = classes.actor();
  s.actor_points.attr("SetMapper")(mapper_points);
  s.actor_points.attr("GetProperty")().attr("SetColor")(0.0, 0.0, 0.0);
  s.actor_points.attr("GetProperty")().attr("SetPointSize")(2.0);
  // The bare points start hidden; show_particles sets their visibility from state.
  s.actor_points.attr("SetVisibility")(0);
  s.renderer.attr("AddActor")(s.actor_points);

  // Vorticity: resampled to a grid and drawn as a hidden volume until a step shows it.
  s.resampler = import_resample_to_image()();
  // The seed's single dimension is used on all three axes until show_vorticity reads each axis
  // from state.
  s.resampler.attr("SetSamplingDimensions")(seed.resample_dim, seed.resample_dim, seed.resample_dim);
  s.resampler.attr("SetUseInputBounds")(true);
  const auto [w_lo, w_hi] = range_ends(seed.magW_range);
  s.vol_color = classes.color_transfer_function();
  // This ramp and the opacity points use the magW range unraised. Opacity rises linearly from 0 at
  // w_lo to 0.4 at w_hi.
  add_ramp_points(s.vol_color, w_lo, w_hi);
  s.vol_opacity = classes.piecewise_function();
  s.vol_opacity.attr("AddPoint")(w_lo, 0.0);
  s.vol_opacity.attr("AddPoint")(w_hi, 0.4);
  s.vol_property = classes.volume_property();
  s.vol_property.attr("SetColor")(s.vol_color);
  s.vol_property.attr("SetScalarOpacity")(s.vol_opacity);
  s.vol_property.attr("ShadeOff")();
  s.vol_property.attr("SetInterpolationTypeToLinear")();
  // This is a starting value; show_vorticity replaces it with one hundredth of the resampled box's
  // diagonal.
  s.vol_property.attr("SetScalarOpacityUnitDistance")(1.0);
  s.vol_mapper = classes.volume_mapper();
  s.volume_actor = classes.volume();
  s.volume_actor.attr("SetMapper")(s.vol_mapper);
  s.volume_actor.attr("SetProperty")(s.vol_property);
  s.volume_actor.attr("SetVisibility")(0);
  s.renderer.attr("AddVolume")(s.volume_actor);

  // Blades: one grey actor per loft of the first step.
  s.geom_color = classes.color_transfer_function();
  // The geometry colours start on a (0, 1) placeholder until show_blades finds a field range.
  add_ramp_points(s.geom_color, 0.0, 1.0);
  // One mapper and actor are made per seed blade, with scalar colouring off, so blades stay grey
  // until a field is chosen. Mappers and actors share an index in their two lists.
  for (std::size_t i = 0; i < seed.blades; ++i) {
    py::object mapper = classes.data_set_mapper();
    mapper.attr("SetLookupTable")(s.geom_color);
    mapper.attr("SetColorModeToMapScalars")();
    mapper.attr("SetScalarModeToUsePointFieldData")();
    mapper.attr("ScalarVisibilityOff")();
    py::object actor = classes.actor();
    actor.attr("SetMapper")(mapper);
    actor.attr("GetProperty")().attr("SetColor")(0.7, 0.7, 0.7);
    actor.attr("GetProperty")().attr("SetAmbient")(0.1);
    s.renderer.attr("AddActor")(actor);
    s.geometry_actors.append(actor);
    s.geometry_mappers.append(mapper);
  }

  // Colour bars reach the view only through their widgets.
  py::object bar = scalar_bar(classes, s.gamma_color, "Vortex Strength [m^3/s]", 0.85);
  py::object bar_omega = scalar_bar(classes, s.vol_color, "Vorticity [1/s]", 0.70);
  // This bar starts untitled and is kept in the scene so show_blades can set its title to the
  // chosen field.
  s.scalar_bar_geom = scalar_bar(classes, s.geom_color, "", 0.55);
  const ViewerWindow window = viewer_window(classes.render_window, classes.render_window_interactor,
                                            classes.trackball_style, s.renderer);
  s.render_window = window.render_window;
  // Only the Vortex Strength widget starts on; the vorticity and geometry bars appear when their
  // show functions enable them.
  s.scalar_bar_widget = bar_widget(classes, window.interactor, bar, true);
  s.scalar_bar_omega_widget = bar_widget(classes, window.interactor, bar_omega, false);
  s.scalar_bar_geom_widget = bar_widget(classes, window.interactor, s.scalar_bar_geom, false);
  return s;
}

// The high end is raised first, then every point is removed, so repeated updates never pile up old
// ramp points.
void blue_white_red(py::handle color_function, double lo, double hi) {
  hi = raised_high(lo, hi);
  color_function.attr("RemoveAllPoints")();
  add_ramp_points(color_function, lo, hi);
}

// A TypeError, ValueError or OverflowError from the conversion gives nothing; any other error
// propagates.
std::optional<double> float_or_nothing(py::handle v) {
  try {
    return to_real_parsing_text(v);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
  }
  return std::nullopt;
}

std::optional<double> integer_or_nothing(py::handle v) {
  std::optional<double> value = float_or_nothing(v);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return std::trunc(*value);
}

// The widget is switched on before sizing, so a size that fails to convert still leaves the bar
// shown.
void enable_bar_widget(py::handle widget, py::handle state) {
  widget.attr("On")();
  py::object rep = widget.attr("GetRepresentation")();
  if (rep.is_none()) return;
  try {
    // Both sizes are read before anything is set, so if either fails with any Python Exception,
    // the representation keeps its previous size.
    const double width = to_real_parsing_text(state.attr("cbar_width"));
    const double height = to_real_parsing_text(state.attr("cbar_height"));
    rep.attr("SetPosition2")(width, height);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
}

void show_particles(const VpmScene& s, py::handle loaded, py::handle state) {
  py::object pfield = loaded["pfield"];
  // A step without particle data hides the arrows, the points and their bar.
  if (pfield.is_none()) {
    s.actor_particles.attr("SetVisibility")(0);
    s.actor_points.attr("SetVisibility")(0);
    s.scalar_bar_widget.attr("Off")();
    return;
  }
  py::object range = loaded["magGamma_range"];
  // A range that reads as false falls back to (0, 1).
  auto [lo, hi] = truthy(range) ? range_ends(range) : std::pair{0.0, 1.0};
  hi = raised_high(lo, hi);
  blue_white_red(s.gamma_color, lo, hi);
  // Unlike the initial build, the mapper's range here is the raised one, the same as the ramp's.
  s.mapper_particles.attr("SetScalarRange")(lo, hi);
  // The glyph filter and the points filter both take the same particle dataset directly, without a
  // pipeline connection.
  s.glyph_particles.attr("SetInputData")(pfield);
  s.points_filter.attr("SetInputData")(pfield);
  // Arrows and points follow their own state toggles, while the bar follows the arrows only.
  s.actor_particles.attr("SetVisibility")(truthy(state.attr("show_glyphs")) ? 1 : 0);
  s.actor_points.attr("SetVisibility")(truthy(state.attr("show_points")) ? 1 : 0);
  if (truthy(state.attr("show_glyphs"))) {
    enable_bar_widget(s.scalar_bar_widget, state);
  } else {
    s.scalar_bar_widget.attr("Off")();
  }
}

void show_vorticity(const VpmScene& s, py::handle loaded, py::handle state, py::handle global_magW_range,
                    std::int32_t default_resample_dim) {
  // Missing vorticity data or the toggle being off hides the volume and its bar; the resampler is
  // not run.
  if (py::object(loaded["fdom"]).is_none() || !truthy(state.attr("show_vorticity"))) {
    s.volume_actor.attr("SetVisibility")(0);
    s.scalar_bar_omega_widget.attr("Off")();
    return;
  }
  py::object fdom = loaded["fdom"];
  fdom.attr("GetPointData")().attr("SetActiveScalars")("magW");
  s.resampler.attr("SetInputDataObject")(0, fdom);
  int dims[3];
  const char* keys[3] = {"resample_dim_x", "resample_dim_y", "resample_dim_z"};
  for (int axis = 0; axis < 3; ++axis) {
    // Each axis falls back to the default when its state value is missing, not numeric or not
    // finite, then is clamped to 8 through 512: 1000 gives 512 and 3 gives 8.
    const double dim = integer_or_nothing(state.attr(keys[axis])).value_or(default_resample_dim);
    dims[axis] = static_cast<int>(std::max(std::min(dim, 512.0), 8.0));
  }
  s.resampler.attr("SetSamplingDimensions")(dims[0], dims[1], dims[2]);
  // Update runs the resampling now, so the output bounds read further down belong to this step.
  s.resampler.attr("Update")();
  s.vol_mapper.attr("SetInputConnection")(s.resampler.attr("GetOutputPort")());
  s.vol_mapper.attr("SelectScalarArray")("magW");
  s.vol_mapper.attr("SetScalarModeToUsePointFieldData")();

  py::object range = loaded["magW_range"];
  // The step's own magW range is used when it reads as true; otherwise the global range is.
  auto [lo, hi] = range_ends(truthy(range) ? py::handle(range) : global_magW_range);
  hi = raised_high(lo, hi);
  blue_white_red(s.vol_color, lo, hi);
  const double opacity = float_or_nothing(state.attr("vorticity_opacity")).value_or(0.4);
  double threshold = float_or_nothing(state.attr("vorticity_threshold")).value_or(0.1);
  threshold = threshold < 0.99 ? threshold : 0.99;  // NaN lands on the upper bound
  // Together with the line above, this clamps the threshold into [0, 0.99]. A negative value
  // becomes 0 and 2 becomes 0.99.
  threshold = threshold > 0.0 ? threshold : 0.0;
  s.vol_opacity.attr("RemoveAllPoints")();
  s.vol_opacity.attr("AddPoint")(lo, 0.0);
  // Opacity stays 0 up to the threshold fraction of the range, then rises to `opacity` at hi. With
  // lo 0, hi 50 and threshold 0.1, values below 5 are transparent.
  s.vol_opacity.attr("AddPoint")(lo + threshold * (hi - lo), 0.0);
  s.vol_opacity.attr("AddPoint")(hi, opacity);

  std::vector<py::object> bounds = unpack(s.resampler.attr("GetOutput")().attr("GetBounds")(), 6);
  double sum = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double extent = to_real(bounds[2 * axis + 1]) - to_real(bounds[2 * axis]);
    sum += std::pow(extent, 2.0);
  }
  const double diagonal = std::pow(sum, 0.5);
  // The unit distance is a hundredth of the resampled box's diagonal: a 3 by 4 by 0 box gives 5,
  // so 0.05. A zero diagonal keeps the previous value.
  if (diagonal > 0) s.vol_property.attr("SetScalarOpacityUnitDistance")(diagonal / 100.0);
  s.volume_actor.attr("SetVisibility")(1);
  enable_bar_widget(s.scalar_bar_omega_widget, state);
}

void show_blades(const VpmScene& s, py::handle loaded, py::handle state) {
  // A missing or false geom_field becomes the text "None", which means no colouring.
  py::object field = py::getattr(state, "geom_field", py::str("None"));
  if (!truthy(field)) field = py::str("None");
  py::list lofts = loaded["geometry"];

  // The first loft holding the field decides its association, point data before cell data; none: no loft
  // holds it, and the blades are not coloured.
  std::optional<Association> association;
  if (field.not_equal(py::str("None"))) {
    for (py::handle loft : lofts) {
      if (loft.is_none()) continue;
      if (!loft.attr("GetPointData")().attr("GetArray")(field).is_none()) {
        association = Association::point;
        break;
      }
      if (!loft.attr("GetCellData")().attr("GetArray")(field).is_none()) {
        association = Association::cell;
        break;
      }
    }
  }

  py::object color_array_name = field;
  std::optional<std::pair<double, double>> field_range;
  if (association) {
    // The first loft holding the array decides whether the field is a vector, that is, whether it
    // has more than one component.
    bool is_vector = false;
    for (py::handle loft : lofts) {
      if (loft.is_none()) continue;
      py::object array = field_data(loft, *association).attr("GetArray")(field);
      if (array.is_none()) continue;
      is_vector = array.attr("GetNumberOfComponents")().cast<long long>() > 1;
      break;
    }
    if (is_vector) {
      // A vector field is coloured by its magnitude, stored under the field name plus "_mag", so
      // field "U" gives "U_mag".
      color_array_name = field + py::str("_mag");
      const NumpyBridge numpy = import_numpy_bridge();
      for (py::handle loft : lofts) {
        if (loft.is_none()) continue;
        py::object data = field_data(loft, *association);
        if (!data.attr("GetArray")(color_array_name).is_none()) continue;  // added by an earlier update
        py::object vector_array = data.attr("GetArray")(field);
        if (vector_array.is_none()) continue;
        const Magnitudes magnitudes = magnitudes_of(vector_array, numpy);
        magnitudes.array.attr("SetName")(color_array_name);
        data.attr("AddArray")(magnitudes.array);
      }
    }
    // The range spans component 0 of the colour array over every loft that has it. If no loft has
    // it, low stays infinite and no range is set.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (py::handle loft : lofts) {
      if (loft.is_none()) continue;
      py::object array = field_data(loft, *association).attr("GetArray")(color_array_name);
      if (array.is_none()) continue;
      const auto [r0, r1] = range_ends(array.attr("GetRange")(0));
      if (r0 < low) low = r0;
      if (r1 > high) high = r1;
    }
    // A flat range gets its high end raised: all values 2.0 give (2, 2 + 1e-12).
    if (low != std::numeric_limits<double>::infinity()) field_range = {low, high > low ? high : low + 1e-12};
    if (field_range) {
      blue_white_red(s.geom_color, field_range->first, field_range->second);
      // The bar is titled with the field's own name, not the "_mag" name.
      s.scalar_bar_geom.attr("SetTitle")(field);
    }
  }

  const std::size_t shown_lofts = lofts.size();
  // Blade actors beyond the number of lofts are hidden; lofts beyond the number of blade actors
  // are ignored.
  for (std::size_t i = 0; i < s.geometry_mappers.size(); ++i) {
    py::object mapper = s.geometry_mappers[i];
    py::object actor = s.geometry_actors[i];
    // A loft whose file gave no dataset hides its blade, as a missing loft does: a mapper without input
    // complains at every render.
    py::object loft = i < shown_lofts ? py::object(lofts[i]) : py::none();
    if (loft.is_none() || !truthy(state.attr("show_geometry"))) {
      actor.attr("SetVisibility")(0);
      continue;
    }
    mapper.attr("SetInputData")(loft);
    // A loft that lacks the colour array is drawn grey even while other lofts are coloured.
    if (association && !field_data(loft, *association).attr("GetArray")(color_array_name).is_none()) {
      mapper.attr (*association == Association::point ? "SetScalarModeToUsePointFieldData"
                                                      : "SetScalarModeToUseCellFieldData")();
      mapper.attr("SelectColorArray")(color_array_name);
      if (field_range) mapper.attr("SetScalarRange")(field_range->first, field_range->second);
      mapper.attr("ScalarVisibilityOn")();
    } else {
      mapper.attr("ScalarVisibilityOff")();
    }
    actor.attr("SetVisibility")(1);
  }
  // The geometry bar shows only while some loft holds the chosen field and the geometry is shown.
  if (association && truthy(state.attr("show_geometry"))) {
    enable_bar_widget(s.scalar_bar_geom_widget, state);
  } else {
    s.scalar_bar_geom_widget.attr("Off")();
  }
}

// The camera starts looking down the z axis at the origin. ResetCamera fits every visible prop
// along that direction before the azimuth and elevation turn the view about the focal point. The
// final Render draws the reframed scene.
void place_oblique_camera(const VpmScene& s) {
  py::object camera = s.renderer.attr("GetActiveCamera")();
  camera.attr("SetFocalPoint")(0.0, 0.0, 0.0);
  camera.attr("SetPosition")(0.0, 0.0, 1.0);
  camera.attr("SetViewUp")(0.0, 1.0, 0.0);
  s.renderer.attr("ResetCamera")();
  camera.attr("Azimuth")(-45);
  camera.attr("Elevation")(35.264);
  s.render_window.attr("Render")();
}

}  // namespace qp::scene
