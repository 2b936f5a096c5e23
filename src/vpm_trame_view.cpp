// The VPM unit: the time-series viewer. The step data it registers (discovery, the step file readers,
// magnitude arrays and step loading) lives in scene/vpm_steps.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "runtime/exception_translation.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/with.hpp"
#include "scene/module_calls.hpp"
#include "scene/remote_frames.hpp"
#include "scene/trame_viewer.hpp"
#include "scene/vpm_scene.hpp"
#include "scene/vpm_steps.hpp"
#include "units.hpp"

namespace qp {

namespace {

// Every nested handler, task and view update is registered under this name, and it is also the
// name the viewer call is defined under.
constexpr const char* viewer_name = "vpm_trame_view";

// What one viewer call's handlers, tasks and scene update share.
struct Viewer final : Context {
  // Upper bound on entries in timestep_cache. With 0, the entry just loaded is evicted again at
  // once, yet it is still returned.
  std::int32_t cache_size = 0;
  double default_glyph_scale = 0.0;
  std::int32_t default_resample_dim = 0;
  // Set by import_facilities and kept here because the playback and camera tasks call
  // asyncio.sleep long after the viewer call has returned.
  py::object asyncio;
  // The discovered step entries, indexed by position; -1 gives the last one. Each entry's "step"
  // feeds the label and its "fdom" marks a vorticity field.
  py::object timesteps;
  // len(timesteps), at least 1 because start_up raises on an empty list. It is the modulus for
  // playback and sets the step slider's maximum of n_steps - 1.
  std::int32_t n_steps = 0;
  // timestep_cache is an OrderedDict keyed by int step index, most recently used last.
  // global_magW_range is the vorticity colour range fixed at start-up and handed to every
  // show_vorticity.
  py::object timestep_cache, global_magW_range;
  // Assigned by build_vpm_scene only after start_up, because the scene needs the colour ranges and
  // blade count taken from the first loads.
  scene::VpmScene scene;
  py::object state, ctrl;
  // trame logs and drops a change handler's error; a playback turn learns through this that the step it
  // asked for did not show.
  bool step_failed = false;

  // Hands `m` each Python object the context holds, including every object the scene holds, so
  // none is left out.
  void members(Members& m) override {
    m(asyncio, timesteps, timestep_cache, global_magW_range, state, ctrl);
    scene.for_each_object([&](py::object& o) { m(o); });
  }
};

// int(value) as the interpreter converts it: an int as it is, a float truncated, text spelling a whole
// number.
py::object python_int(py::handle value) {
  // PyNumber_Long returns null with a Python error set when the value does not convert, such as
  // None or "2.5". Otherwise 3.9 gives 3 and "7" gives 7.
  PyObject* integer = PyNumber_Long(value.ptr());
  if (integer == nullptr) fail();
  return py::reinterpret_steal<py::object>(integer);
}

// int(value) as a 32-bit step index.
std::int32_t step_index(py::handle value) {
  // Goes through python_int first, so a float or a whole number written as text is accepted before
  // being narrowed to 32 bits.
  return to_int32(python_int(value));
}

// The loaded step at `idx`, from the cache (least recently used first) or read and cached.
py::object get_timestep(Viewer& v, const Module& m, std::int32_t idx) {
  // Keys are always Python ints built from the index, so a lookup matches an entry stored by an
  // earlier call.
  py::int_ key(idx);
  if (v.timestep_cache.contains(key)) {
    // A hit is moved to the end so that eviction, which pops from the front, removes the least
    // recently used step.
    v.timestep_cache.attr("move_to_end")(key);
    return v.timestep_cache[key];
  }
  // A miss loads the step through the module's vpm_load_timestep, passing that step's discovery
  // entry.
  py::object loaded = scene::calls::vpm_load_timestep(m, v.timesteps[key]);
  v.timestep_cache[key] = loaded;
  // With cache_size 20, loading a 21st distinct step makes the length 21 > 20, so the front entry
  // (the least recently touched) is dropped.
  if (static_cast<long long>(py::len(v.timestep_cache)) > v.cache_size)
    v.timestep_cache.attr("popitem")(py::arg("last") = false);
  return loaded;
}

// "step <number> / <last number>" for the step at `idx`.
py::object step_label(const Viewer& v, py::handle idx) {
  // Uses each entry's "step" field, not its position. With steps 0, 10, …, 500, idx 2 gives "step
  // 20 / 500".
  return py::str("step ") + py::str(v.timesteps[idx]["step"]) + py::str(" / ") +
         py::str(v.timesteps[py::int_(-1)]["step"]);
}

// Updates particles, vorticity and blades in that order, then the label, then pushes the view
// once. If any stage raises, the later stages and the push do not happen.
void apply_timestep(Viewer& v, const Module& m, std::int32_t idx) {
  py::object loaded = get_timestep(v, m, idx);
  scene::show_particles(v.scene, loaded, v.state);
  scene::show_vorticity(v.scene, loaded, v.state, v.global_magW_range, v.default_resample_dim);
  scene::show_blades(v.scene, loaded, v.state);
  v.state.attr("timestep_label") = step_label(v, py::int_(idx));
  v.ctrl.attr("view_update")();
}

// Re-shows the step the page currently holds, usually a cache hit, so that changed visibility or
// volume settings take effect.
void reapply_current_step(Call& c) {
  Viewer& v = c.context<Viewer>();
  apply_timestep(v, c.module(), step_index(v.state.attr("timestep_idx")));
}

// ---- State handlers ----

py::object on_timestep_change(Call& c) {
  // Any failure sets step_failed before propagating, so playback_turn can see that the step it
  // asked for did not show.
  Viewer& v = c.context<Viewer>();
  try {
    apply_timestep(v, c.module(), step_index(c.arg("timestep_idx")));
  } catch (...) {
    v.step_failed = true;
    throw;
  }
  return py::none();
}

py::object on_glyph_scale_change(Call& c) {
  Viewer& v = c.context<Viewer>();
  // When float_or_nothing yields nothing, for example from a cleared text field, the scale falls
  // back to default_glyph_scale.
  const double scale = scene::float_or_nothing(c.arg("glyph_scale")).value_or(v.default_glyph_scale);
  v.scene.glyph_particles.attr("SetScaleFactor")(scale);
  v.ctrl.attr("view_update")();
  return py::none();
}

// The grid dimensions and the vorticity opacity matter only while the volume is shown.
py::object on_volume_setting_change(Call& c) {
  // A hidden volume skips the reload. The new values are still read the next time the step is
  // applied.
  if (to_flag(c.context<Viewer>().scene.volume_actor.attr("GetVisibility")())) reapply_current_step(c);
  return py::none();
}

py::object on_visibility_change(Call& c) {
  // Any of the five visibility keys re-applies the whole current step, because the show functions
  // read those flags from state.
  reapply_current_step(c);
  return py::none();
}

py::object on_opacity_change(Call& c) {
  Viewer& v = c.context<Viewer>();
  // Applies to particles, points and every geometry actor, but not the vorticity volume, which has
  // its own vorticity_opacity.
  const double opacity = scene::float_or_nothing(c.arg("opacity")).value_or(1.0);
  v.scene.actor_particles.attr("GetProperty")().attr("SetOpacity")(opacity);
  v.scene.actor_points.attr("GetProperty")().attr("SetOpacity")(opacity);
  for (py::handle actor : v.scene.geometry_actors) actor.attr("GetProperty")().attr("SetOpacity")(opacity);
  v.ctrl.attr("view_update")();
  return py::none();
}

py::object on_cbar_size_change(Call& c) {
  Viewer& v = c.context<Viewer>();
  // These fallbacks match the initial state values of 0.06 and 0.6.
  const double width = scene::float_or_nothing(c.arg("cbar_width")).value_or(0.06);
  const double height = scene::float_or_nothing(c.arg("cbar_height")).value_or(0.6);
  for (const py::object* widget :
       {&v.scene.scalar_bar_widget, &v.scene.scalar_bar_omega_widget, &v.scene.scalar_bar_geom_widget}) {
    py::object rep = widget->attr("GetRepresentation")();
    // A widget whose representation is None is skipped rather than failing the handler.
    if (!rep.is_none()) rep.attr("SetPosition2")(width, height);
  }
  v.ctrl.attr("view_update")();
  return py::none();
}

// ---- Playback and camera ----

double stop_playback(Viewer& v) {
  // Returns 0.1 so a stopped turn pauses as long as an idle one.
  with(v.state, [&](py::handle) { v.state.attr("playing") = false; });
  return 0.1;
}

// One turn of the playback loop: advance one step while playing. Returns the pause before the next turn.
// A turn that fails (a step index or rate that does not convert, a step that does not show) stops
// playback, so the page offers Play again, and the loop goes on.
double playback_turn(Viewer& v) {
  // While paused, the loop polls every 0.1 s.
  if (!to_flag(v.state.attr("playing"))) return 0.1;
  try {
    py::object advanced = python_int(v.state.attr("timestep_idx")) + py::int_(1);
    // The remainder takes the divisor's sign, so the next index lies in 0 .. n_steps - 1.
    auto next_idx =
        py::reinterpret_steal<py::object>(PyNumber_Remainder(advanced.ptr(), py::int_(v.n_steps).ptr()));
    if (!next_idx) fail();
    // The flag is cleared before the change and checked after the with block, so it reports only
    // this turn's change handler.
    v.step_failed = false;
    with(v.state, [&](py::handle) { v.state.attr("timestep_idx") = next_idx; });
    if (v.step_failed) return stop_playback(v);
    // At 10 fps the pause is 0.1 s. Any rate at or below 0.1, such as 0.05, gives 10 s instead of
    // 20.
    const double fps = to_real_parsing_text(v.state.attr("fps"));
    return fps > 0.1 ? 1.0 / fps : 10.0;  // a NaN rate takes the floor too
  } catch (...) {
    py::error_already_set error = python_error(std::current_exception());
    // Only Exception subclasses stop playback and keep the loop going. Other errors, such as a
    // cancellation or KeyboardInterrupt, propagate and end the task.
    if (!error.matches(PyExc_Exception)) throw error;
  }
  return stop_playback(v);
}

// Runs for the server's lifetime and never returns. The context is fetched from the call on each
// use rather than held across the await.
Async playback_loop(Call c) {
  for (;;) {
    const double interval = playback_turn(c.context<Viewer>());
    py::object pause = c.context<Viewer>().asyncio.attr("sleep")(interval);
    co_await std::move(pause);
  }
}

py::object toggle_play(Call& c) {
  Viewer& v = c.context<Viewer>();
  // dirty marks the key so the new value is sent to the page.
  v.state.attr("playing") = !to_flag(v.state.attr("playing"));
  v.state.attr("dirty")("playing");
  return py::none();
}

// The camera is placed even if the push fails. An Exception from view_update is swallowed, while
// other errors propagate.
py::object reset_camera(Call& c) {
  Viewer& v = c.context<Viewer>();
  scene::place_oblique_camera(v.scene);
  try {
    v.ctrl.attr("view_update")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  }
  return py::none();
}

// Runs on each client connection: resets the camera, waits 0.05 s, then renders the window.
Async init_camera(Call c) {
  c.context<Viewer>().scene.renderer.attr("ResetCamera")();
  py::object pause = c.context<Viewer>().asyncio.attr("sleep")(0.05);
  co_await std::move(pause);
  c.context<Viewer>().scene.render_window.attr("Render")();
}

// ---- Page ----

// A caption over a slider and a text field bound to the same state key.
void slider_with_input(const scene::TrameFacilities& trame, const char* label, const char* var,
                       py::object initial, py::object lo, py::object hi, py::object step,
                       bool debounce = false) {
  // The slider and the text field share the key `var`, so typing a value moves the slider and
  // sliding updates the field.
  py::dict slider;
  slider["v_model"] = py::make_tuple(var, initial);
  slider["min"] = lo;
  slider["max"] = hi;
  slider["step"] = step;
  slider["hide_details"] = true;
  slider["density"] = "compact";
  // With debounce, the slider gets an "end" event list. Only the grid-dimension sliders use it,
  // since each of their changes reloads the step.
  if (debounce) {
    py::list events;
    events.append("end");
    slider["__events"] = events;
  }
  const py::object& ui = trame.vuetify3;
  ui.attr("VLabel")(label, py::arg("classes") = "mt-2");
  with(ui.attr("VRow")(py::arg("no_gutters") = true, py::arg("classes") = "align-center"), [&](py::handle) {
    with(ui.attr("VCol")(py::arg("cols") = 8), [&](py::handle) { ui.attr("VSlider")(**slider); });
    with(ui.attr("VCol")(py::arg("cols") = 4, py::arg("classes") = "pl-2"), [&](py::handle) {
      ui.attr("VTextField")(py::arg("v_model") = py::make_tuple(var, initial), py::arg("type") = "text",
                            py::arg("density") = "compact", py::arg("hide_details") = true,
                            py::arg("variant") = "outlined");
    });
  });
}

// The vorticity checkbox is disabled unless some step names an fdom field.
void fields_menu(const Viewer& v, const scene::TrameFacilities& trame, bool has_fdom) {
  const py::object& ui = trame.vuetify3;
  scene::menu(trame, py::str("Fields"), "320", "pa-3", [&] {
    ui.attr("VCheckbox")(py::arg("v_model") = py::make_tuple("show_glyphs", false),
                         py::arg("label") = "Vortex Strength", py::arg("hide_details") = true,
                         py::arg("density") = "compact");
    ui.attr("VCheckbox")(py::arg("v_model") = py::make_tuple("show_points", false),
                         py::arg("label") = "Particles", py::arg("hide_details") = true,
                         py::arg("density") = "compact");
    ui.attr("VCheckbox")(py::arg("v_model") = py::make_tuple("show_vorticity", false),
                         py::arg("label") = "Vorticity", py::arg("disabled") = !has_fdom,
                         py::arg("hide_details") = true, py::arg("density") = "compact");
    ui.attr("VDivider")(py::arg("classes") = "my-2");
    slider_with_input(trame, "Glyph scale", "glyph_scale", py::float_(v.default_glyph_scale), py::float_(0.0),
                      py::float_(500.0), py::float_(0.5));
    for (const auto& [label, key] : {std::pair{"Vorticity grid dim X", "resample_dim_x"},
                                     std::pair{"Vorticity grid dim Y", "resample_dim_y"},
                                     std::pair{"Vorticity grid dim Z", "resample_dim_z"}}) {
      // Each grid dimension ranges over 16 to 256 in steps of 1 and starts at
      // default_resample_dim.
      slider_with_input(trame, label, key, py::int_(v.default_resample_dim), py::int_(16), py::int_(256),
                        py::int_(1), true);
    }
    slider_with_input(trame, "Vorticity opacity", "vorticity_opacity", py::float_(0.4), py::float_(0.0),
                      py::float_(1.0), py::float_(0.01));
    slider_with_input(trame, "Vorticity opacity threshold", "vorticity_threshold", py::float_(0.1),
                      py::float_(0.0), py::float_(0.99), py::float_(0.01));
    slider_with_input(trame, "Opacity", "opacity", py::float_(1.0), py::float_(0.0), py::float_(1.0),
                      py::float_(0.01));
    ui.attr("VDivider")(py::arg("classes") = "my-2");
    slider_with_input(trame, "Color bar width", "cbar_width", py::float_(0.06), py::float_(0.03),
                      py::float_(0.4), py::float_(0.005));
    slider_with_input(trame, "Color bar height", "cbar_height", py::float_(0.6), py::float_(0.1),
                      py::float_(0.95), py::float_(0.01));
  });
}

void geometry_menu(const scene::TrameFacilities& trame) {
  const py::object& ui = trame.vuetify3;
  // Each name becomes a list item whose click sets geom_field to it. That key is one of the
  // visibility handler's keys, and the menu title shows it.
  const char* geom_field_options[] = {"None",       "CCBInflow", "Gamma", "DistributedLoad", "Drag",
                                      "GlobInflow", "Lift",      "Np",    "RadialForce",     "Tp",
                                      "mu",         "roR",       "cd"};
  scene::menu(trame, py::str("Geometry: {{ geom_field }}"), "220", nullptr, [&] {
    ui.attr("VCheckbox")(py::arg("v_model") = py::make_tuple("show_geometry", true),
                         py::arg("label") = "Show geometry", py::arg("hide_details") = true,
                         py::arg("density") = "compact", py::arg("classes") = "px-3 pt-2");
    ui.attr("VDivider")();
    with(ui.attr("VList")(py::arg("density") = "compact"), [&](py::handle) {
      for (const char* option : geom_field_options) {
        ui.attr("VListItem")(py::arg("title") = option,
                             py::arg("click") = std::string("geom_field = '") + option + "'");
      }
    });
  });
}

void playback_controls(const Viewer& v, const scene::TrameFacilities& trame, double default_fps) {
  const py::object& ui = trame.vuetify3;
  scene::vertical_divider(trame);
  // The click uses ctrl.toggle_play, which register_playback_and_camera sets before build_page
  // runs.
  ui.attr("VBtn")("{{ playing ? 'Pause' : 'Play' }}", py::arg("click") = v.ctrl.attr("toggle_play"));
  scene::toolbar_slider(trame, {.label = "FPS",
                                .label_classes = "mx-2",
                                .key = "fps",
                                .initial = py::float_(default_fps),
                                .min = py::int_(1),
                                .max = py::int_(60),
                                .step = py::int_(1),
                                .compact = true,
                                .style = "max-width: 120px"});
  scene::vertical_divider(trame);
  // Its range 0 to n_steps - 1 matches the values playback_turn produces, and its label shows
  // timestep_label.
  scene::toolbar_slider(trame, {.label = "{{ timestep_label }}",
                                .label_classes = "mx-2",
                                .key = "timestep_idx",
                                .initial = py::int_(0),
                                .min = py::int_(0),
                                .max = py::int_(v.n_steps - 1),
                                .step = py::int_(1),
                                .compact = true,
                                .style = "max-width: 240px;"});
  // Bound to the same key as the slider. step_index converts through int(), which also accepts a
  // whole number given as text.
  ui.attr("VTextField")(py::arg("v_model") = py::make_tuple("timestep_idx", 0), py::arg("type") = "number",
                        py::arg("density") = "compact", py::arg("hide_details") = true,
                        py::arg("variant") = "outlined",
                        py::arg("style") = "max-width: 90px; margin-left: 8px; margin-right: 16px;");
}

// ---- The call ----

// What the later stages of one call take from its imports.
struct Facilities {
  py::module_ sys;
  py::object ordered_dict;
  scene::TrameFacilities trame;
  scene::VpmClasses classes;
};

// Only asyncio goes on the context; the rest is used during the call alone.
Facilities import_facilities(Viewer& v) {
  v.asyncio = import("asyncio");
  Facilities f;
  f.sys = import("sys");
  f.ordered_dict = import_from("collections", "OrderedDict");
  f.trame = scene::import_trame();
  f.classes = scene::import_vpm_classes();
  return f;
}

// What the start-up hands to the scene and the page besides the context.
struct StartUp {
  py::object magGamma_range;
  bool has_fdom;
  std::size_t n_blades;
};

// The steps, the progress line, the first loads and the colour ranges the scene starts from.
StartUp start_up(Viewer& v, const Module& m, const Facilities& f, const py::object& case_dir) {
  // Raises ValueError when discovery returns an empty list, which guarantees n_steps ≥ 1 for
  // everything after.
  v.timesteps = scene::calls::vpm_discover_timesteps(m, case_dir);
  if (!to_flag(v.timesteps)) {
    raise(PyExc_ValueError, py::str("No VPM timestep files found in ") + py::repr(case_dir) +
                                py::str(". Expected solution/solution_pfield.*.xmf etc."));
  }
  v.n_steps = static_cast<std::int32_t>(py::len(v.timesteps));
  py::print(py::str("[vpm_trame_view] discovered ") + py::str(py::int_(v.n_steps)) +
            py::str(" timesteps (steps ") + py::str(v.timesteps[py::int_(0)]["step"]) + py::str("..") +
            py::str(v.timesteps[py::int_(-1)]["step"]) + py::str(")"));
  // The cache must exist before the first get_timestep, which reads and writes it.
  v.timestep_cache = f.ordered_dict();
  py::object first = get_timestep(v, m, 0);
  // The glyph colour range and the blade count come from step 0 alone; has_fdom is decided below.
  StartUp s{first["magGamma_range"], false, py::len(first["geometry"])};
  // A missing range becomes (0, 1), and the same holds for the vorticity range.
  if (s.magGamma_range.is_none()) s.magGamma_range = py::make_tuple(0.0, 1.0);
  v.global_magW_range = first["magW_range"];
  if (v.global_magW_range.is_none()) v.global_magW_range = py::make_tuple(0.0, 1.0);
  // has_fdom is true when any step names a vorticity field, even one after step 0.
  for (py::handle entry : v.timesteps) {
    if (!py::object(entry["fdom"]).is_none()) {
      s.has_fdom = true;
      break;
    }
  }
  // Without a vorticity field in step 0, the first step that names one seeds the vorticity range.
  if (s.has_fdom && py::object(first["fdom"]).is_none()) {
    // ts_idx counts entries until the first with an fdom. Its range replaces the seed only when it
    // is not None.
    std::int32_t ts_idx = 0;
    for (py::handle entry : v.timesteps) {
      if (!py::object(entry["fdom"]).is_none()) {
        py::object seed = get_timestep(v, m, ts_idx);
        if (!py::object(seed["magW_range"]).is_none()) v.global_magW_range = seed["magW_range"];
        break;
      }
      ++ts_idx;
    }
  }
  return s;
}

// These values match the widgets' initial values and the handlers' fallbacks. step_label needs the
// discovered steps, so this runs after start_up.
void set_initial_state(Viewer& v, double default_fps) {
  py::object& state = v.state;
  state.attr("timestep_idx") = 0;
  state.attr("timestep_label") = step_label(v, py::int_(0));
  state.attr("playing") = false;
  state.attr("fps") = default_fps;
  state.attr("glyph_scale") = v.default_glyph_scale;
  for (const char* key : {"resample_dim_x", "resample_dim_y", "resample_dim_z"})
    state.attr(key) = v.default_resample_dim;
  state.attr("vorticity_opacity") = 0.4;
  state.attr("vorticity_threshold") = 0.1;
  state.attr("cbar_width") = 0.06;
  state.attr("cbar_height") = 0.6;
  for (const char* key : {"show_glyphs", "show_points", "show_vorticity"}) state.attr(key) = false;
  state.attr("show_geometry") = true;
  state.attr("geom_field") = "None";
  state.attr("opacity") = 1.0;
}

void register_handlers(const Viewer& v, const Module& m, const py::object& context) {
  // Wraps body as a function nested under viewer_name, with the context as closure and extra
  // keywords taken under "_". It is then registered as state's change handler for the given keys.
  auto on_change = [&](const char* name, std::vector<Param> values, Body body, auto... keys) {
    v.state.attr("change")(keys...)(m.nested(viewer_name, name, std::move(values), std::move(body),
                                             {.closure = context, .extra_keywords = "_"}));
  };
  on_change("_on_timestep_change", {object("timestep_idx")}, on_timestep_change, "timestep_idx");
  on_change("_on_glyph_scale_change", {object("glyph_scale")}, on_glyph_scale_change, "glyph_scale");
  // The grid dimensions and the vorticity opacity and threshold share one handler, which reloads
  // only while the volume is visible.
  on_change("_on_resample_dim_change", {}, on_volume_setting_change, "resample_dim_x", "resample_dim_y",
            "resample_dim_z");
  on_change("_on_visibility_change", {}, on_visibility_change, "show_glyphs", "show_points", "show_vorticity",
            "show_geometry", "geom_field");
  on_change("_on_opacity_change", {object("opacity")}, on_opacity_change, "opacity");
  on_change("_on_cbar_size_change", {object("cbar_width"), object("cbar_height")}, on_cbar_size_change,
            "cbar_width", "cbar_height");
  on_change("_on_vorticity_opacity_change", {}, on_volume_setting_change, "vorticity_opacity",
            "vorticity_threshold");
}

// The playback task, the play toggle and the camera task; returns the camera reset, bound with the view.
py::object register_playback_and_camera(const Viewer& v, const Module& m, const py::object& context) {
  // The tasks and the reset take extra keywords under "_"; toggle_play is registered without them.
  const Nested keywords_only{.closure = context, .extra_keywords = "_"};
  // Playback starts once the server is ready and polls `playing` from then on.
  v.ctrl.attr("add_task")("on_server_ready")(
      m.nested_coroutine(viewer_name, "_playback_loop", {}, playback_loop, keywords_only));
  v.ctrl.attr("toggle_play") = m.nested(viewer_name, "toggle_play", {}, toggle_play, {.closure = context});
  py::object reset = m.nested(viewer_name, "reset_camera", {}, reset_camera, keywords_only);
  v.ctrl.attr("add_task")("on_client_connected")(
      m.nested_coroutine(viewer_name, "_init_camera", {}, init_camera, keywords_only));
  return reset;
}

void build_page(const Viewer& v, const Module& m, const Facilities& f, const py::object& server,
                const StartUp& s, double default_fps, const py::object& reset) {
  const scene::TrameFacilities& trame = f.trame;
  auto title = [&](py::handle layout) {
    layout.attr("title").attr("set_text")(py::str("VPM viewer (") + py::str(py::int_(v.n_steps)) +
                                          py::str(" steps)"));
  };
  auto toolbar = [&] {
    // The click uses ctrl.view_reset_camera, which make_view sets to the reset returned by
    // register_playback_and_camera.
    trame.vuetify3.attr("VBtn")("RESET", py::arg("click") = v.ctrl.attr("view_reset_camera"));
    scene::vertical_divider(trame);
    fields_menu(v, trame, s.has_fdom);
    scene::vertical_divider(trame);
    geometry_menu(trame);
    playback_controls(v, trame, default_fps);
  };
  auto make_view = [&] {
    py::object view = trame.vtk.attr("VtkRemoteView")(v.scene.render_window);
    // Replaces ctrl.view_update, which every handler and apply_timestep call to push the render to
    // the page.
    v.ctrl.attr("view_update") = scene::remote_view_update(m, viewer_name, server, v.scene.render_window);
    v.ctrl.attr("view_reset_camera") = reset;
    // trame's widgets answer any attribute (printing that it is missing), so the class tells.
    if (py::hasattr(py::type::of(view), "push_camera"))
      v.ctrl.attr("view_push_camera") = view.attr("push_camera");
  };
  scene::build_viewer_page(trame, server, title, toolbar, make_view);
}

py::object vpm_trame_view(Call& c) {
  const Module& m = c.module();
  py::object context = new_context<Viewer>();
  Viewer& v = context_cast<Viewer>(context);
  // cache_size and the two defaults are stored before start_up, whose first get_timestep already
  // relies on cache_size.
  v.cache_size = c.int32("cache_size");
  v.default_glyph_scale = c.real("default_glyph_scale");
  v.default_resample_dim = c.int32("default_resample_dim");

  const Facilities f = import_facilities(v);
  const StartUp s = start_up(v, m, f, c.text("case_dir"));
  // The argv rewrite for the port comes before get_server is called.
  scene::rewrite_argv_for_trame(f.sys, c.int32("port"));

  v.scene = scene::build_vpm_scene(f.classes, {s.magGamma_range, v.global_magW_range, v.default_glyph_scale,
                                               v.default_resample_dim, s.n_blades});
  py::object server = f.trame.get_server();
  v.state = server.attr("state");
  v.ctrl = server.attr("controller");
  // Initial state is set before the handlers are registered and the page is built from the same
  // keys.
  set_initial_state(v, c.real("default_fps"));
  register_handlers(v, m, context);
  py::object reset = register_playback_and_camera(v, m, context);
  build_page(v, m, f, server, s, c.real("default_fps"), reset);

  // Serves on the loopback interface at the given port.
  scene::start_on_loopback(server, c.int32("port"));
  return py::none();
}

}  // namespace

void define_vpm_trame_view(const Module& m) {
  // Each of these five helpers forwards its arguments to the matching function in scene and
  // returns the result.
  m.def("_vpm_discover_timesteps", {text("case_dir")}, std::nullopt,
        [](Call& c) { return scene::vpm_discover_timesteps(c.module(), c.text("case_dir")); });
  m.def("_vpm_read_xmf", {text("path")}, std::nullopt,
        [](Call& c) { return scene::vpm_read_xmf(c.text("path")); });
  m.def("_vpm_read_vtk", {text("path")}, std::nullopt,
        [](Call& c) { return scene::vpm_read_vtk(c.text("path")); });
  m.def("_vpm_add_magnitude", {object("dataset"), text("vector_name"), text("out_name")}, std::nullopt,
        [](Call& c) {
          return scene::vpm_add_magnitude(c.arg("dataset"), c.text("vector_name"), c.text("out_name"));
        });
  m.def("_vpm_load_timestep", {exact_dict("ts_entry")}, std::nullopt,
        [](Call& c) { return scene::vpm_load_timestep(c.module(), c.arg("ts_entry")); });
  m.def(
      viewer_name,
      {text("case_dir", "."), int32("port", 8002), int32("cache_size", 20), real("default_glyph_scale", 75.0),
       int32("default_resample_dim", 64), real("default_fps", 10.0)},
      docstring({"Interactive time-series viewer for reformulated VPM cases.", "", "Parameters", "----------",
                 "case_dir : str", "    Path to the case directory containing solution/ and (optionally)",
                 "    solution-fdom/ subdirectories.", "port : int", "    Port to serve the trame app on.",
                 "cache_size : int", "    Max number of timesteps held in memory simultaneously (LRU).",
                 "default_glyph_scale : float",
                 "    Initial scale factor applied to particle arrow glyphs (also scaled",
                 "    by per-particle magGamma). Adjustable in the UI.", "default_resample_dim : int",
                 "    Initial cubic dim for the vorticity resample-to-image grid.", "default_fps : float",
                 "    Initial playback rate in frames per second."}),
      vpm_trame_view);
}

}  // namespace qp
