// The case viewer's unit: the case viewer and its lookup table. The mesh-file loading registered here is
// shared with the overview images and lives in scene/mesh_loading.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/unpack.hpp"
#include "scene/lookup_table.hpp"
#include "scene/mesh_loading.hpp"
#include "scene/module_calls.hpp"
#include "scene/trame_viewer.hpp"
#include "units.hpp"

namespace qp {

namespace {

// ---- the case viewer ----

constexpr const char* viewer_name = "general_trame_view";

// What the viewer's handlers and camera functions share for as long as the server runs.
struct CaseViewerScene final : Context {
  // Set first by import_facilities; the connect coroutine needs its sleep long after
  // general_trame_view has returned.
  py::object asyncio;
  // Filled together in load_files, so index i of each vector belongs to the same input file;
  // update_coloring relies on this pairing, and a None dataset is skipped by both the census and
  // the colouring.
  std::vector<py::object> actors, mappers, datasets;  // one per input file, input order
  // Built once by field_census; update_coloring takes its range from here rather than from each
  // array, so every file shares one colour scale.
  py::dict all_fields;                                // field name -> association -> {"range": [vmin, vmax]}
  // state and ctrl come from the server after build_scene has run; ctrl's view_update and
  // view_push_camera exist only once build_page has run make_view.
  py::object renderer, scalar_bar, render_window, state, ctrl;
  // Every Python reference above must be listed here, or the collector can neither see nor break
  // the cycle through trame's state.
  void members(Members& m) override {
    m(asyncio, actors, mappers, datasets, all_fields, renderer, scalar_bar, render_window, state, ctrl);
  }
};

// One file's visibility handler keeps its own actor and key.
struct FileVisibility final : Context {
  // scene is the CaseViewerScene wrapper, kept so the handler can reach ctrl; key is the state
  // name visible_<index>.
  py::object scene, actor, key;
  void members(Members& m) override { m(scene, actor, key); }
};

// PyObject_RichCompareBool returns -1 with an error set, which fail() raises, so a non-string
// simply compares false unless its own __eq__ raises.
bool equals(py::handle a, const char* text) {
  const int equal = PyObject_RichCompareBool(a.ptr(), py::str(text).ptr(), Py_EQ);
  if (equal < 0) fail();
  return equal == 1;
}

// Items are the {title, value} dicts the select widgets take.
py::dict select_item(py::handle title, py::handle value) {
  py::dict item;
  item["title"] = title;
  item["value"] = value;
  return item;
}

py::list select_items(std::initializer_list<std::pair<const char*, const char*>> items) {
  py::list list;
  for (const auto& [title, value] : items) list.append(select_item(py::str(title), py::str(value)));
  return list;
}

// None gives the default surface, one text one file, anything else is iterated once: exact strings as
// they are, other items through str().
py::list normalise_input_files(const py::object& input_files) {
  py::list files;
  // None falls back to the default boundary surface file.
  if (input_files.is_none()) {
    files.append("VTK/boundary.vtp");
  } else if (PyUnicode_Check(input_files.ptr())) {
    files.append(input_files);
  } else {
    // Exact str items are kept as they are; str subclasses and other objects, such as path
    // objects, go through str().
    for (py::handle item : input_files) files.append(PyUnicode_CheckExact(item.ptr()) ? item : py::str(item));
  }
  // An empty iterable is the only way to reach here with no files.
  if (files.empty()) throw py::value_error("input_files must contain at least one path");
  return files;
}

// Per field name and association, the range over every file that has the array: the smallest minimum
// and the largest maximum, so that each file is coloured against a range that holds its own values.
py::dict field_census(const std::vector<py::object>& datasets) {
  py::dict all_fields;
  for (const py::object& dataset : datasets) {
    // A file whose loader gave no dataset adds nothing to the census.
    if (dataset.is_none()) continue;
    for (const char* association : {"point", "cell"}) {
      // The first letter of the association picks point or cell data.
      py::object data = dataset.attr(association[0] == 'p' ? "GetPointData" : "GetCellData")();
      const int count = data.attr("GetNumberOfArrays")().cast<int>();
      for (int i = 0; i < count; ++i) {
        py::object name = data.attr("GetArrayName")(i);
        // Arrays with no name, or with a name to_flag takes as false, are skipped.
        if (name.is_none() || !to_flag(name)) continue;
        py::object array = data.attr("GetArray")(i);
        if (!to_flag(array)) continue;  // not a numeric array
        // Component -1 asks VTK for the range of the magnitude, so a vector array gets one range,
        // not one per component.
        const std::vector<py::object> range = unpack(array.attr("GetRange")(-1), 2);
        double low = to_real_parsing_text(range[0]);
        double high = to_real_parsing_text(range[1]);
        // entry is the dict stored in all_fields, so assigning entry[association] below updates
        // the census itself.
        if (!all_fields.contains(name)) all_fields[name] = py::dict();
        py::dict entry = all_fields[name];
        // Example: file A has pressure in [0, 5] and file B in [-2, 3]; after B the stored range
        // is [-2, 5].
        if (entry.contains(association)) {
          py::list known = entry[association]["range"];
          low = std::min(low, to_real_parsing_text(known[0]));
          high = std::max(high, to_real_parsing_text(known[1]));
        }
        py::dict info;
        py::list bounds;
        bounds.append(low);
        bounds.append(high);
        info["range"] = bounds;
        entry[association] = info;
      }
    }
  }
  return all_fields;
}

// "None" first, then every census field that has `association`, names in code-point order.
py::list get_field_items(const py::dict& all_fields, py::handle association) {
  check_text("association", association);
  py::list items;
  items.append(select_item(py::str("None"), py::str("None")));
  // sorted over a dict gives its keys; str keys sort by code point, so "Z" comes before "a".
  py::list names = py::module_::import("builtins").attr("sorted")(all_fields);
  for (py::handle name : names) {
    // A name appears only when some file has it under the requested association.
    if (py::dict(all_fields[name]).contains(association)) items.append(select_item(name, name));
  }
  return items;
}

// The chosen field goes back to "None" when the field list no longer offers it.
void reset_unlisted_active_field(py::handle state) {
  py::object active = state.attr("active_field");
  // None is kept without searching the list.
  if (equals(active, "None")) return;
  // Matches each item's value, not its title.
  for (py::handle item : state.attr("field_items")) {
    const int listed = PyObject_RichCompareBool(py::object(item["value"]).ptr(), active.ptr(), Py_EQ);
    if (listed < 0) fail();
    if (listed == 1) return;
  }
  state.attr("active_field") = "None";
}

// ---- camera presets ----

constexpr double inv_norm = 0.5773502691896258;  // 1/sqrt(3): the isometric offset keeps the distance

struct FocalFrame {
  double x, y, z, distance;
};

FocalFrame focal_frame(py::handle camera) {
  const std::vector<py::object> focal = unpack(camera.attr("GetFocalPoint")(), 3);
  return {to_real_parsing_text(focal[0]), to_real_parsing_text(focal[1]), to_real_parsing_text(focal[2]),
          to_real_parsing_text(camera.attr("GetDistance")())};
}

// Called after ResetCamera, so the focal point is the scene's centre; the camera moves onto the
// (-x, +y, +z) diagonal at its current distance.
void orient_3d_camera(py::handle camera) {
  const FocalFrame f = focal_frame(camera);
  const double offset = f.distance * inv_norm;
  camera.attr("SetPosition")(f.x - offset, f.y + offset, f.z + offset);
  // The up hint (1, -1, 2) is not perpendicular to the view direction; OrthogonalizeViewUp
  // projects it onto a valid up vector.
  camera.attr("SetViewUp")(1.0, -1.0, 2.0);
  camera.attr("OrthogonalizeViewUp")();
  camera.attr("SetParallelProjection")(1);
}

struct AxisView {
  const char* name;
  double dx, dy, dz;  // direction from the focal point to the camera
  // The up vector is +z for the x and y views and +y for the z views, where +z would be parallel
  // to the view direction.
  double up_x, up_y, up_z;
};

// Looked up by exact name in apply_camera_view; the names match the toolbar's camera_views values.
constexpr AxisView axis_views[] = {
    {"x+", 1, 0, 0, 0.0, 0.0, 1.0},  {"x-", -1, 0, 0, 0.0, 0.0, 1.0}, {"y+", 0, 1, 0, 0.0, 0.0, 1.0},
    {"y-", 0, -1, 0, 0.0, 0.0, 1.0}, {"z+", 0, 0, 1, 0.0, 1.0, 0.0},  {"z-", 0, 0, -1, 0.0, 1.0, 0.0},
};

// Places the camera for a preset from a fresh reset, renders, and sends the camera to the browser.
void apply_camera_view(const CaseViewerScene& s, py::handle view_name) {
  check_text("view_name", view_name);
  // Resetting first makes every preset start from the same focal point and distance, whatever the
  // user last did.
  s.renderer.attr("ResetCamera")();
  py::object camera = s.renderer.attr("GetActiveCamera")();
  if (equals(view_name, "3d")) {
    orient_3d_camera(camera);
  } else {
    const FocalFrame f = focal_frame(camera);
    const AxisView* view = nullptr;
    for (const AxisView& candidate : axis_views) {
      if (equals(view_name, candidate.name)) {
        view = &candidate;
        break;
      }
    }
    // Any name other than 3d and the six axes raises ValueError after the reset but before a
    // preset is applied.
    if (view == nullptr) raise(PyExc_ValueError, py::str("Unsupported camera view: ") + py::str(view_name));
    // Adding 0 along an axis leaves that coordinate exactly as the focal point's.
    camera.attr("SetPosition")(view->dx == 0 ? f.x : f.x + view->dx * f.distance,
                               view->dy == 0 ? f.y : f.y + view->dy * f.distance,
                               view->dz == 0 ? f.z : f.z + view->dz * f.distance);
    camera.attr("SetViewUp")(view->up_x, view->up_y, view->up_z);
  }
  // Every preset, 3d included, ends in parallel projection.
  camera.attr("SetParallelProjection")(1);
  s.render_window.attr("Render")();
  // The browser keeps its own camera, so the camera is pushed to it after the server-side render.
  s.ctrl.attr("view_push_camera")(py::arg("camera") = camera);
}

// ---- colouring ----

void colouring_off(const CaseViewerScene& s) {
  // Every mapper is switched off, including those of files that never had the field, and the bar
  // is hidden.
  for (const py::object& mapper : s.mappers) mapper.attr("ScalarVisibilityOff")();
  s.scalar_bar.attr("SetVisibility")(0);
  s.ctrl.attr("view_update")();
}

// Registered on both active_field and field_association, which it takes as arguments instead of
// reading them from state.
py::object update_coloring(Call& c) {
  const CaseViewerScene& s = c.context<CaseViewerScene>();
  const py::object& active_field = c.arg("active_field");
  const py::object& association = c.arg("field_association");
  if (equals(active_field, "None")) {
    colouring_off(s);
    return py::none();
  }
  // get gives None for a name no file has, such as a default typed by hand.
  py::object field_info = s.all_fields.attr("get")(active_field);
  // A field that exists only under the other association also turns colouring off, with no
  // fallback.
  if (field_info.is_none() || !py::dict(field_info).contains(association)) {
    colouring_off(s);
    return py::none();
  }
  // The census range, shared by all files: a file whose own values span [1, 2] within a census
  // range of [0, 10] is coloured in the low part of the map.
  py::list range = field_info[association]["range"];
  py::object vmin = range[0];
  py::object vmax = range[1];
  // One table, built through the module's build_trame_lut, goes to every mapper and to the scalar
  // bar, so the bar's labels match the colours.
  py::object lut = scene::calls::build_trame_lut(c.module(), "CoolWarm", vmin, vmax);
  const bool point_data = equals(association, "point");
  for (std::size_t i = 0; i < s.mappers.size(); ++i) {
    const py::object& mapper = s.mappers[i];
    const py::object& dataset = s.datasets[i];
    if (dataset.is_none()) {
      mapper.attr("ScalarVisibilityOff")();
      continue;
    }
    py::object data = dataset.attr(point_data ? "GetPointData" : "GetCellData")();
    // A file lacking the array is drawn uncoloured rather than keeping a previous array's colours.
    if (data.attr("GetArray")(active_field).is_none()) {
      mapper.attr("ScalarVisibilityOff")();
      continue;
    }
    // Active scalars, scalar mode and the selected colour array together make the mapper colour by
    // this array under the chosen association.
    data.attr("SetActiveScalars")(active_field);
    mapper.attr(point_data ? "SetScalarModeToUsePointData" : "SetScalarModeToUseCellData")();
    mapper.attr("SelectColorArray")(active_field);
    mapper.attr("SetScalarRange")(vmin, vmax);
    mapper.attr("SetLookupTable")(lut);
    mapper.attr("SetColorModeToMapScalars")();
    mapper.attr("ScalarVisibilityOn")();
  }
  s.scalar_bar.attr("SetLookupTable")(lut);
  s.scalar_bar.attr("SetTitle")(active_field);
  s.scalar_bar.attr("SetVisibility")(1);
  s.ctrl.attr("view_update")();
  return py::none();
}

py::object update_field_association(Call& c) {
  const CaseViewerScene& s = c.context<CaseViewerScene>();
  // Only the list is refreshed here; the colours are redrawn by update_coloring, which also
  // watches field_association.
  s.state.attr("field_items") = get_field_items(s.all_fields, c.arg("field_association"));
  // Switching from point to cell, for example, returns a field that exists only on points to None.
  reset_unlisted_active_field(s.state);
  return py::none();
}

// ---- display handlers ----

py::object update_opacity(Call& c) {
  const CaseViewerScene& s = c.context<CaseViewerScene>();
  // The slider value is turned into a Python float once and given to every actor.
  py::object opacity = python_float(c.arg("opacity"));
  for (const py::object& actor : s.actors) actor.attr("GetProperty")().attr("SetOpacity")(opacity);
  s.ctrl.attr("view_update")();
  return py::none();
}

py::object update_representation(Call& c) {
  const CaseViewerScene& s = c.context<CaseViewerScene>();
  // Anything other than exactly Surface shows edges, which is how Mesh is drawn.
  const bool surface = equals(c.arg("representation"), "Surface");
  for (const py::object& actor : s.actors)
    actor.attr("GetProperty")().attr(surface ? "EdgeVisibilityOff" : "EdgeVisibilityOn")();
  s.ctrl.attr("view_update")();
  return py::none();
}

py::object update_file_visibility(Call& c) {
  const FileVisibility& file = c.context<FileVisibility>();
  // The file's own visible_<i> key is looked up in the extra keywords trame passes; the returned
  // pointer is borrowed, and null with an error set only when the lookup itself failed.
  PyObject* value = PyDict_GetItemWithError(c.extra_keywords().ptr(), file.key.ptr());
  if (value == nullptr && PyErr_Occurred()) fail();
  // A missing key counts as visible, so a change without this key never hides the file.
  file.actor.attr("SetVisibility")(value == nullptr || to_flag(value) ? 1 : 0);
  context_cast<CaseViewerScene>(file.scene).ctrl.attr("view_update")();
  return py::none();
}

// One handler per file, made with that file's own index and actor.
void register_visibility_handler(const Module& m, const py::object& scene, std::int32_t idx,
                                 const py::object& actor) {
  // A separate closure per file, so each handler has its actor and key without searching by index.
  py::object closure = new_context<FileVisibility>();
  FileVisibility& file = context_cast<FileVisibility>(closure);
  file.scene = scene;
  file.actor = actor;
  file.key = py::str("visible_" + std::to_string(idx));
  py::object handler = m.nested("general_trame_view.<locals>.register_visibility_handler", "handler", {},
                                update_file_visibility, {.closure = closure, .extra_keywords = "kwargs"});
  // state.change(key) returns a decorator; calling it with the handler registers the handler for
  // that key.
  context_cast<CaseViewerScene>(scene).state.attr("change")(file.key)(handler);
}

py::object update_camera_view(Call& c) {
  apply_camera_view(c.context<CaseViewerScene>(), c.arg("camera_view"));
  return py::none();
}

py::object reset_camera(Call& c) {
  // The reset always goes to the 3d preset, whatever view the toolbar shows; camera_view itself is
  // left unchanged.
  apply_camera_view(c.context<CaseViewerScene>(), py::str("3d"));
  return py::none();
}

// Each connecting browser gets the chosen preset, once at once and once after the page settles.
Async init_camera_on_client_connected(Call c) {
  const CaseViewerScene& s = c.context<CaseViewerScene>();
  apply_camera_view(s, s.state.attr("camera_view"));
  // Awaiting the sleep yields to the event loop for 0.05 s before the second push.
  py::object pause = s.asyncio.attr("sleep")(0.05);
  co_await std::move(pause);
  // camera_view is read again, so a preset chosen during the pause is the one applied.
  apply_camera_view(s, s.state.attr("camera_view"));
}

// ---- the call ----

// What the later stages of one call take from its imports.
struct Facilities {
  py::module_ os, sys;
  scene::TrameFacilities trame;
  py::object trackball_style, scalar_bar_actor, renderer, render_window, render_window_interactor;
  // Widgets are fetched from trame's vuetify3 module by name.
  py::object widget(const char* name) const { return trame.vuetify3.attr(name); }
};

Facilities import_facilities(CaseViewerScene& s) {
  // asyncio goes into the scene rather than the facilities because the connect coroutine needs it
  // after this call has returned.
  s.asyncio = import("asyncio");
  Facilities f;
  f.os = import("os");
  f.sys = import("sys");
  f.trame = scene::import_trame();
  f.trackball_style = import_from("vtkmodules.vtkInteractionStyle", "vtkInteractorStyleTrackballCamera");
  f.scalar_bar_actor = import_from("vtkmodules.vtkRenderingAnnotation", "vtkScalarBarActor");
  f.renderer = import_from("vtkmodules.vtkRenderingCore", "vtkRenderer");
  f.render_window = import_from("vtkmodules.vtkRenderingCore", "vtkRenderWindow");
  f.render_window_interactor = import_from("vtkmodules.vtkRenderingCore", "vtkRenderWindowInteractor");
  import("vtkmodules.vtkRenderingOpenGL2");
  return f;
}

// Each file's actor, mapper and dataset, and the census of their fields; returns the files' labels.
py::list load_files(CaseViewerScene& s, const Module& m, const Facilities& f, const py::list& input_files) {
  py::list input_labels;
  // Labels are basenames, so two files with the same name in different folders get the same label.
  for (py::handle path : input_files) input_labels.append(f.os.attr("path").attr("basename")(path));
  for (py::handle path : input_files) {
    // Loading goes through the module's load_trame_actor, whose result must unpack to exactly
    // three items: actor, mapper, dataset.
    const std::vector<py::object> triple = unpack(scene::calls::load_trame_actor(m, path), 3);
    s.actors.push_back(triple[0]);
    s.mappers.push_back(triple[1]);
    s.datasets.push_back(triple[2]);
  }
  // The census needs every dataset, so it runs once after the loading loop.
  s.all_fields = field_census(s.datasets);
  return input_labels;
}

// Every file's actor and the hidden scalar bar on white, in an off-screen window seen from the isometric
// preset.
void build_scene(CaseViewerScene& s, const Facilities& f) {
  s.renderer = f.renderer();
  for (const py::object& actor : s.actors) s.renderer.attr("AddActor")(actor);
  s.renderer.attr("SetBackground")(1.0, 1.0, 1.0);

  s.scalar_bar = scene::black_scalar_bar(f.scalar_bar_actor);
  // Hidden until update_coloring picks a field.
  s.scalar_bar.attr("SetVisibility")(0);
  s.renderer.attr("AddViewProp")(s.scalar_bar);

  const scene::ViewerWindow window =
      scene::viewer_window(f.render_window, f.render_window_interactor, f.trackball_style, s.renderer);
  s.render_window = window.render_window;

  s.renderer.attr("ResetCamera")();
  py::object camera = s.renderer.attr("GetActiveCamera")();
  orient_3d_camera(camera);
  s.render_window.attr("Render")();
  // Set after the first render, giving near 0.1 and far 1000 in scene units.
  camera.attr("SetClippingRange")(0.1, 1000.0);
}

// The default field is chosen only when some file has it; the association starts on points unless only
// cell fields exist.
void set_initial_state(const CaseViewerScene& s, const py::object& default_field,
                       const py::object& default_representation) {
  const py::object& state = s.state;
  state.attr("opacity") = 1.0;
  state.attr("representation") = default_representation;
  state.attr("field_association") = "point";
  // A placeholder holding only None, replaced at the end once the association is known.
  state.attr("field_items") = select_items({{"None", "None"}});
  // A default naming no field starts as None: with default_field "pressure" and no file carrying
  // it, the view opens uncoloured.
  state.attr("active_field") =
      s.all_fields.contains(default_field) || equals(default_field, "None") ? default_field : py::str("None");
  state.attr("camera_view") = "3d";

  // The association turns to cell only when no field at all has point data and at least one has
  // cell data.
  bool any_point = false, any_cell = false;
  for (auto [name, info] : s.all_fields) {
    any_point = any_point || py::reinterpret_borrow<py::dict>(info).contains("point");
    any_cell = any_cell || py::reinterpret_borrow<py::dict>(info).contains("cell");
  }
  if (!any_point && any_cell) state.attr("field_association") = "cell";
  state.attr("field_items") = get_field_items(s.all_fields, state.attr("field_association"));
  // A default field present only under the other association goes back to None here.
  reset_unlisted_active_field(state);

  // One visible_<i> flag per file, all true, using the same keys the visibility handlers watch and
  // the checkboxes bind.
  for (std::size_t i = 0; i < s.actors.size(); ++i) state[py::str("visible_" + std::to_string(i))] = true;
}

void register_handlers(const CaseViewerScene& s, const Module& m, const py::object& scene_object) {
  // Every handler closes over the same scene wrapper; extra keywords trame passes land in _kwargs,
  // which these handlers do not read.
  const Nested handler{.closure = scene_object, .extra_keywords = "_kwargs"};
  for (std::size_t i = 0; i < s.actors.size(); ++i)
    register_visibility_handler(m, scene_object, static_cast<std::int32_t>(i), s.actors[i]);
  s.state.attr("change")("field_association")(m.nested(viewer_name, "update_field_association",
                                                       {object("field_association")},
                                                       update_field_association, handler));
  // Registered on both keys so the colours follow either change.
  s.state.attr("change")("active_field", "field_association")(
      m.nested(viewer_name, "update_coloring", {object("active_field"), object("field_association")},
               update_coloring, handler));
  s.state.attr("change")("opacity")(
      m.nested(viewer_name, "update_opacity", {object("opacity")}, update_opacity, handler));
  s.state.attr("change")("representation")(m.nested(
      viewer_name, "update_representation", {object("representation")}, update_representation, handler));
  s.state.attr("change")("camera_view")(
      m.nested(viewer_name, "update_camera_view", {object("camera_view")}, update_camera_view, handler));
}

// The camera task of each connecting browser; returns the camera reset, bound with the view.
py::object register_camera_tasks(const CaseViewerScene& s, const Module& m, const py::object& scene_object) {
  const Nested handler{.closure = scene_object, .extra_keywords = "_kwargs"};
  // Built here but handed to build_page, which binds it as ctrl.view_reset_camera.
  py::object reset = m.nested(viewer_name, "reset_camera", {}, reset_camera, handler);
  // add_task puts this coroutine among the tasks trame runs when a browser connects.
  s.ctrl.attr("add_task")("on_client_connected")(m.nested_coroutine(
      viewer_name, "init_camera_on_client_connected", {}, init_camera_on_client_connected, handler));
  return reset;
}

void build_toolbar(const CaseViewerScene& s, const Facilities& f, const py::list& input_labels) {
  // Values must match the names apply_camera_view accepts.
  const py::list camera_views = select_items(
      {{"3d", "3d"}, {"x+", "x+"}, {"x-", "x-"}, {"y+", "y+"}, {"y-", "y-"}, {"z+", "z+"}, {"z-", "z-"}});
  const py::list representations = select_items({{"Surface", "Surface"}, {"Mesh", "Mesh"}});
  // Titles are capitalised for display; values stay lower case, as the census and colouring
  // compare them.
  const py::list associations = select_items({{"Cell", "cell"}, {"Point", "point"}});

  // The (name, initial) tuple gives trame a state name together with its initial value; items
  // likewise names the list camera_view_items in state.
  f.widget("VSelect")(py::arg("v_model") = py::make_tuple("camera_view", "3d"),
                      py::arg("items") = py::make_tuple("camera_view_items", camera_views),
                      py::arg("hide_details") = true, py::arg("density") = "compact",
                      py::arg("label") = "View", py::arg("style") = "max-width: 110px");
  scene::vertical_divider(f.trame);
  scene::menu(f.trame, py::str("Files"), "260", "pa-2", [&] {
    for (std::size_t i = 0; i < input_labels.size(); ++i) {
      // Each checkbox binds to the same visible_<i> key its handler watches, with i the file's
      // input index.
      f.widget("VCheckbox")(py::arg("v_model") = py::make_tuple("visible_" + std::to_string(i), true),
                            py::arg("label") = input_labels[i], py::arg("hide_details") = true,
                            py::arg("density") = "compact");
    }
  });
  scene::vertical_divider(f.trame);
  f.widget("VSelect")(py::arg("v_model") = "representation",
                      py::arg("items") = py::make_tuple("representation_items", representations),
                      py::arg("hide_details") = true, py::arg("density") = "compact",
                      py::arg("style") = "max-width: 140px");
  scene::vertical_divider(f.trame);
  // With no fields in any file, the field and data selectors are left out.
  if (!s.all_fields.empty()) {
    // The list is named field_items in state, so later replacements by update_field_association
    // reach the select.
    f.widget("VSelect")(py::arg("v_model") = "active_field",
                        py::arg("items") = py::make_tuple("field_items", s.state.attr("field_items")),
                        py::arg("hide_details") = true, py::arg("density") = "compact",
                        py::arg("label") = "Field", py::arg("style") = "max-width: 160px");
    scene::vertical_divider(f.trame);
    f.widget("VSelect")(py::arg("v_model") = "field_association",
                        py::arg("items") = py::make_tuple("field_association_items", associations),
                        py::arg("hide_details") = true, py::arg("density") = "compact",
                        py::arg("label") = "Data", py::arg("style") = "max-width: 120px");
    scene::vertical_divider(f.trame);
  }
  scene::toolbar_slider(f.trame, {.label = "Opacity",
                                  .label_classes = "mr-2",
                                  .key = "opacity",
                                  .initial = py::float_(1.0),
                                  .min = py::float_(0.0),
                                  .max = py::float_(1.0),
                                  .step = py::float_(0.1),
                                  .compact = false,
                                  .style = "max-width: 140px"});
}

void build_page(const CaseViewerScene& s, const Facilities& f, const py::object& server,
                const py::list& input_labels, const py::object& reset) {
  // The title becomes a single space in a 1px font and the icon is hidden, leaving the header
  // visually empty.
  auto title = [](py::handle layout) {
    layout.attr("title").attr("set_text")(" ");
    layout.attr("title").attr("style") = "font-size: 1px; font-weight: normal;";
    layout.attr("icon").attr("hide")();
  };
  // Runs during the page build, so the ctrl entries the handlers and camera functions call exist
  // only after build_page.
  auto make_view = [&] {
    // Local mode with auto switching disabled keeps rendering in the browser.
    py::object view = f.trame.vtk.attr("VtkRemoteLocalView")(s.render_window, py::arg("mode") = "local",
                                                             py::arg("disable_auto_switch") = true);
    s.ctrl.attr("view_update") = view.attr("update_geometry");
    s.ctrl.attr("view_push_camera") = view.attr("push_camera");
    s.ctrl.attr("view_reset_camera") = reset;
  };
  scene::build_viewer_page(f.trame, server, title, [&] { build_toolbar(s, f, input_labels); }, make_view);
}

// Order matters: imports first, the files loaded before the scene is built, state and ctrl taken
// from the server before the initial state, and handlers registered before the page is built.
py::object general_trame_view(Call& c) {
  const Module& m = c.module();
  py::object scene_object = new_context<CaseViewerScene>();
  CaseViewerScene& s = context_cast<CaseViewerScene>(scene_object);

  const Facilities f = import_facilities(s);
  py::list input_files = normalise_input_files(c.arg("input_files"));
  // The port is written into sys.argv before the trame server is fetched.
  scene::rewrite_argv_for_trame(f.sys, c.int32("port"));
  const py::list input_labels = load_files(s, m, f, input_files);
  build_scene(s, f);

  py::object server = f.trame.get_server();
  s.state = server.attr("state");
  s.ctrl = server.attr("controller");
  set_initial_state(s, c.text("default_field"), c.text("default_representation"));
  register_handlers(s, m, scene_object);
  py::object reset = register_camera_tasks(s, m, scene_object);
  build_page(s, f, server, input_labels, reset);

  // The same port is passed again for starting the server.
  scene::start_on_loopback(server, c.int32("port"));
  return py::none();
}

}  // namespace

// Registers four functions: three thin wrappers over the scene loaders and the viewer itself.
void define_general_trame_view(const Module& m) {
  m.def("read_bdf", {text("filename")},
        docstring({"Read a Nastran BDF file using pyNastran and return a vtkPolyData."}),
        [](Call& c) { return scene::read_bdf(c.text("filename")); });
  m.def("load_trame_actor", {text("input_file")},
        docstring({"Load one mesh file and return (actor, mapper, dataset)."}),
        [](Call& c) { return scene::load_trame_actor(c.module(), c.text("input_file")); });
  m.def("build_trame_lut", {text("colormap_name"), real("vmin"), real("vmax")},
        docstring({"Build a lookup table for scalar coloring."}), [](Call& c) {
          return scene::build_trame_lut(c.text("colormap_name"), c.arg("vmin"), c.arg("vmax"));
        });
  // Defaults: port 8002, no field, Surface; with input_files None the viewer opens
  // VTK/boundary.vtp.
  m.def("general_trame_view",
        {object("input_files", nullptr), int32("port", 8002), text("default_field", "None"),
         text("default_representation", "Surface")},
        docstring({"Start an interactive trame viewer for one or more case-local geometry/result files."}),
        general_trame_view);
}

}  // namespace qp
