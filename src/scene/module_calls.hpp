// Every call the module makes to one of its own public functions. Each looks the name up in the module
// namespace at the moment of the call, so a host that rebinds a function redirects its callers too;
// each has one wrapper here, in the call form the caller uses, so that a reader sees who calls whom.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

#include "runtime/module.hpp"

namespace qp::scene::calls {

// ---- shared helpers ----

inline py::object save_render_window_png(const Module& m, py::handle render_window, py::handle output_file) {
  return m.call("save_render_window_png", render_window, output_file);
}

// Forwarded positionally in the order colormap, range_min, range_max, so the module function's
// parameter order must match.
inline py::object build_lookup_table(const Module& m, py::handle colormap, py::handle range_min,
                                     py::handle range_max) {
  return m.call("build_lookup_table", colormap, range_min, range_max);
}

inline py::object compute_flow_field_range(const Module& m, py::handle surface_files, py::handle flow_field) {
  return m.call("compute_flow_field_range", surface_files, flow_field);
}

// By keyword; keep_most_upstream_component is passed only when it is set.
inline py::object extract_sectional_data(const Module& m, py::handle input_file, py::handle section_origin,
                                         py::handle section_normal, py::handle array_name,
                                         bool keep_most_upstream_component) {
  // The dict is expanded with ** below, so each key must equal a parameter name of the module's
  // extract_sectional_data. When the flag is false the keyword is left out entirely rather than
  // sent as False. section_triple is the caller, and it always passes the name "p" and the normal
  // (0, 1, 0).
  py::dict keywords;
  keywords["input_file"] = input_file;
  keywords["section_origin"] = section_origin;
  keywords["section_normal"] = section_normal;
  keywords["array_name"] = array_name;
  if (keep_most_upstream_component) keywords["keep_most_upstream_component"] = true;
  // get fetches the current binding at call time. Calling it with **keywords sends every entry as
  // a keyword argument.
  return m.get("extract_sectional_data")(**keywords);
}

inline py::object load_trame_actor(const Module& m, py::handle input_file) {
  // load_actor in overview.cpp unpacks this return value into exactly three items, so a rebound
  // load_trame_actor must still return three.
  return m.call("load_trame_actor", input_file);
}

inline py::object build_trame_lut(const Module& m, const char* colormap_name, py::handle vmin,
                                  py::handle vmax) {
  // pybind11 converts the C string to a Python str before the call.
  return m.call("build_trame_lut", colormap_name, vmin, vmax);
}

inline py::object read_bdf(const Module& m, py::handle filename) {
  return m.call("read_bdf", filename);
}

inline py::object dat_path_from_image_path(const Module& m, py::handle image_path, py::handle data_suffix) {
  return m.call("dat_path_from_image_path", image_path, data_suffix);
}

// write_dat_table(dat_path_from_image_path(image_path), headers, rows), the names looked up in that order.
inline void write_dat_table_beside(const Module& m, py::handle image_path, py::handle headers,
                                   py::handle rows) {
  // write_dat_table is fetched before dat_path_from_image_path is looked up and called. If
  // write_dat_table is absent, the lookup raises first and the path function never runs.
  py::object write_dat_table = m.get("write_dat_table");
  write_dat_table(m.call("dat_path_from_image_path", image_path), headers, rows);
}

// By keyword.
inline void save_pressure_profile_dat(const Module& m, py::handle profiles, py::handle output_file,
                                      py::handle dataset_label) {
  // The profile driver calls this once per station, with the profile dicts, the PNG path of that
  // station's figure and its dataset label.
  m.call("save_pressure_profile_dat", py::arg("profiles") = profiles, py::arg("output_file") = output_file,
         py::arg("dataset_label") = dataset_label);
}

// The std::size_t count is converted to a Python int; the stride is forwarded untouched.
inline py::object build_iteration_axis(const Module& m, std::size_t n_samples, py::handle iteration_stride) {
  return m.call("build_iteration_axis", n_samples, iteration_stride);
}

// ---- the flow-field renderers, called by their drivers with one file's keywords ----

inline py::object save_airfoil_flow_field_png(const Module& m, const py::dict& keywords) {
  // The driver builds the keyword dict for one file and passes it whole. Its keys must match the
  // module function's parameter names, and nothing here checks them.
  return m.get("save_airfoil_flow_field_png")(**keywords);
}

inline py::object save_aircraft_flow_field_png(const Module& m, const py::dict& keywords) {
  return m.get("save_aircraft_flow_field_png")(**keywords);
}

inline py::object save_wing_flow_field_png(const Module& m, const py::dict& keywords) {
  return m.get("save_wing_flow_field_png")(**keywords);
}

// ---- the pressure-profile sections and figures, called by their drivers by keyword ----

inline py::object extract_airfoil_surface_profile(const Module& m, const py::dict& keywords) {
  // The keywords are expanded as given. Whatever the module function returns goes straight back to
  // the caller without checks.
  return m.get("extract_airfoil_surface_profile")(**keywords);
}

inline py::object extract_aircraft_section_pressure(const Module& m, const py::dict& keywords) {
  return m.get("extract_aircraft_section_pressure")(**keywords);
}

inline py::object extract_wing_section_pressure(const Module& m, const py::dict& keywords) {
  return m.get("extract_wing_section_pressure")(**keywords);
}

inline py::object save_airfoil_pressure_profile_figure(const Module& m, const py::dict& keywords) {
  return m.get("save_airfoil_pressure_profile_figure")(**keywords);
}

inline py::object save_aircraft_pressure_profile_figure(const Module& m, const py::dict& keywords) {
  return m.get("save_aircraft_pressure_profile_figure")(**keywords);
}

inline py::object save_wing_pressure_profile_figure(const Module& m, const py::dict& keywords) {
  return m.get("save_wing_pressure_profile_figure")(**keywords);
}

// ---- the history charts and tables, called by their drivers ----

inline py::object read_force_history(const Module& m, py::handle log_file) {
  // The name looked up and the wrapper's name are the same here. The read_optimizer_progress
  // wrapper below differs: the wrapper drops the leading underscore while the lookup keeps it.
  return m.call("read_force_history", log_file);
}

inline py::object save_force_history_plot(const Module& m, py::handle time_steps, py::handle values,
                                          const char* ylabel, const char* title, py::handle output_file,
                                          const char* annotation_format) {
  // The three C-string arguments become Python str values. annotation_format is passed through as
  // text for the module function to use.
  return m.call("save_force_history_plot", time_steps, values, ylabel, title, output_file, annotation_format);
}

inline void save_force_history_dat(const Module& m, py::handle time_steps, py::handle values,
                                   const char* value_name, py::handle output_file) {
  m.call("save_force_history_dat", time_steps, values, value_name, output_file);
}

inline py::object read_residual_history(const Module& m, py::handle log_file) {
  return m.call("read_residual_history", log_file);
}

inline py::object save_residual_plot(const Module& m, py::handle time_steps, py::handle series_map,
                                     const char* ylabel, const char* title, py::handle output_file) {
  return m.call("save_residual_plot", time_steps, series_map, ylabel, title, output_file);
}

inline void save_residual_dat(const Module& m, py::handle time_steps, py::handle series_map,
                              py::handle output_file) {
  m.call("save_residual_dat", time_steps, series_map, output_file);
}

inline py::object read_optimizer_progress(const Module& m, py::handle optimizer_log) {
  // This looks up "_read_optimizer_progress", the underscore-prefixed name, and not the wrapper's
  // own name.
  return m.call("_read_optimizer_progress", optimizer_log);
}

inline py::object save_optimization_line_plot(const Module& m, py::handle x_values, py::handle y_values,
                                              const char* xlabel, py::handle ylabel, py::handle title,
                                              py::handle output_file, const char* color) {
  // Passed positionally, with color last. The log variant below reuses this argument order and
  // then adds keywords.
  return m.call("_save_optimization_line_plot", x_values, y_values, xlabel, ylabel, title, output_file,
                color);
}

// The same on a log scale, values marked as ".2e", the first value not marked.
inline py::object save_optimization_log_plot(const Module& m, py::handle x_values, py::handle y_values,
                                             const char* xlabel, py::handle ylabel, py::handle title,
                                             py::handle output_file, const char* color) {
  // This calls the same module function as the line plot with identical positional arguments. Only
  // the three keywords differ, so both variants follow whichever function is currently bound under
  // that name.
  return m.call("_save_optimization_line_plot", x_values, y_values, xlabel, ylabel, title, output_file, color,
                py::arg("use_log_scale") = true, py::arg("value_format") = ".2e",
                py::arg("annotate_initial") = false);
}

inline py::object save_optimization_grouped_plot(const Module& m, py::handle series, py::handle ylabel,
                                                 py::handle title, py::handle output_file) {
  // The series object is forwarded as is; how it is grouped is left to the module function.
  return m.call("_save_optimization_grouped_plot", series, ylabel, title, output_file);
}

inline py::object save_patchv_plot(const Module& m, py::handle series, py::handle title,
                                   py::handle output_file) {
  return m.call("_save_patchv_plot", series, title, output_file);
}

// ---- the VPM steps: the viewer's discovery and loader, the loader's readers ----

inline py::object vpm_discover_timesteps(const Module& m, py::handle case_dir) {
  // The viewer calls this to discover time steps; each entry it gets back is what
  // vpm_load_timestep receives.
  return m.call("_vpm_discover_timesteps", case_dir);
}

inline py::object vpm_load_timestep(const Module& m, py::handle ts_entry) {
  // ts_entry is one item from the discovery result, forwarded without inspection.
  return m.call("_vpm_load_timestep", ts_entry);
}

inline py::object vpm_read_xmf(const Module& m, py::handle path) {
  // The XMF and VTK readers are separate module functions, each looked up by its own
  // underscore-prefixed name.
  return m.call("_vpm_read_xmf", path);
}

inline py::object vpm_read_vtk(const Module& m, py::handle path) {
  return m.call("_vpm_read_vtk", path);
}

inline py::object vpm_add_magnitude(const Module& m, py::handle dataset, const char* vector_name,
                                    const char* out_name) {
  // vector_name names the array to read and out_name the array to add; both are passed as Python
  // str.
  return m.call("_vpm_add_magnitude", dataset, vector_name, out_name);
}

}  // namespace qp::scene::calls
