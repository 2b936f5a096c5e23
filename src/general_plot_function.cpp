// Force-coefficient convergence: CD, CL and CM histories from the solver log, charted and tabulated.
#include <array>
#include <vector>

#include "core/log_scan.hpp"
#include "runtime/imports.hpp"
#include "runtime/log_reader.hpp"
#include "runtime/raise.hpp"
#include "runtime/unpack.hpp"
#include "scene/history_chart.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

// Each marker takes the second token of its line, wherever the marker stands.
constexpr std::array<core::LogRule, 3> force_rules{{{"CD:", 2}, {"CL:", 2}, {"CM:", 2}}};

// One row per charted coefficient: the key in the returned dict, the name used as y label and
// table column, the chart title, the chart file name, and the format spec for the final-value
// mark.
struct Coefficient {
  const char* key;
  const char* name;
  const char* title;
  const char* chart_file;
  const char* annotation_format;
};

// The order must match force_rules, because general_plot_function pairs coefficients[i] with the
// i-th list read from the log.
constexpr std::array<Coefficient, 3> coefficients{{
    {"cd", "CD", "CD Convergence History", "general_function_cd.png", ".7f"},
    {"cl", "CL", "CL Convergence History", "general_function_cl.png", ".6f"},
    {"cm", "CM", "CM Convergence History", "general_function_cm.png", ".8f"},
}};

// read_log_lists returns one list per rule, in rule order, so lists[0], lists[1] and lists[2] hold
// CD, CL and CM.
py::object read_force_history(Call& c) {
  const std::vector<py::list> lists = read_log_lists(c.text("log_file"), force_rules);
  // CD and CL are cut to the CM count, never padded.
  const std::size_t n_steps = py::len(lists[2]);
  // For example, a log with 100 CD, 100 CL and 99 CM lines, as when a run stops mid-step, keeps
  // the first 99 CD and CL values.
  keep_first(lists[0], n_steps);
  keep_first(lists[1], n_steps);
  return py::make_tuple(lists[0], lists[1], lists[2]);
}

// Draws one coefficient's history as a line and marks its final value.
py::object save_force_history_plot(Call& c) {
  scene::HistoryChart chart;
  const py::object& time_steps = c.arg("time_steps");
  const py::object& values = c.arg("values");
  // Checked before any figure is opened, since values[-1] below needs at least one sample.
  if (py::len(values) == 0) raise_formatted(PyExc_RuntimeError, "No data found for {}.", c.text("ylabel"));
  chart.open_figure();
  const py::object& pyplot = chart.pyplot();
  pyplot.attr("plot")(time_steps, values, "-", py::arg("label") = c.text("ylabel"), py::arg("linewidth") = 2,
                      py::arg("markersize") = 4);
  chart.label(c.text("ylabel"), c.text("title"));
  chart.grid_and_ticks();
  py::object final_value = values[py::int_(-1)];
  // The y range runs from half to twice the final value. A final value of 0.02 gives 0.01 to 0.04,
  // and -0.3 gives -0.15 and -0.6, which are then swapped.
  py::object bottom = final_value * py::float_(0.5);
  py::object top = final_value * py::int_(2);
  // Sorted, so that a negative final value does not turn the axis upside down.
  if (top < bottom) std::swap(bottom, top);
  pyplot.attr("ylim")(bottom, top);
  chart.hide_top_right_spines();
  // The spec comes from the Coefficient row. With ".7f", a final value of 0.01234567 is shown as
  // "Final: 0.0123457".
  py::object formatted = import("builtins").attr("format")(final_value, c.text("annotation_format"));
  chart.annotate(py::str("Final: ") + formatted, time_steps[py::int_(-1)], final_value);
  return chart.save(c.text("output_file"));
}

// Writes an iter/value table with one row per value. Iteration i is taken from time_steps at the
// same position as value i.
py::object save_force_history_dat(Call& c) {
  const py::object& time_steps = c.arg("time_steps");
  const py::object& values = c.arg("values");
  const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(values));
  py::list rows(count);
  for (Py_ssize_t i = 0; i < count; ++i) {
    py::list row;
    row.append(scene::int_item(time_steps, i));
    row.append(scene::float_item(values, i));
    rows[static_cast<std::size_t>(i)] = row;
  }
  py::list headers;
  headers.append("iter");
  headers.append(c.text("value_name"));
  scene::calls::write_dat_table_beside(c.module(), c.text("output_file"), headers, rows);
  return py::none();
}

// Reads the log once, builds a shared iteration axis, then makes one chart and one table per
// coefficient. It returns the chart results keyed by "cd", "cl" and "cm".
py::object general_plot_function(Call& c) {
  const scene::CaseLog log = scene::open_case_log(c.text("case_dir"), c.text("log_file"));
  py::object path = import("os").attr("path");

  // unpack requires exactly three items from the registered reader.
  const std::vector<py::object> lists = unpack(scene::calls::read_force_history(c.module(), log.log_path), 3);
  const std::size_t n_steps = py::len(lists[2]);
  // The CM count is the length of all three lists after read_force_history trims them.
  if (n_steps == 0) raise(PyExc_RuntimeError, "No CD/CL/CM values were found in the log file.");
  // One axis is built from the step count and stride, and every coefficient is windowed against
  // it.
  py::object time_steps = scene::calls::build_iteration_axis(c.module(), n_steps, c.arg("iteration_stride"));
  const std::int32_t start = c.int32("start_time");
  const std::int32_t end = c.int32("end_time");

  py::dict outputs;
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const Coefficient& k = coefficients[i];
    // Each coefficient's values go through the same start/end window as the axis, so each chart's
    // x and y stay aligned. With the default end of -1 the window runs to the end of the data.
    outputs[k.key] = scene::calls::save_force_history_plot(
        c.module(), scene::sample_window(time_steps, start, end), scene::sample_window(lists[i], start, end),
        k.name, k.title, path.attr("join")(log.plot_dir, k.chart_file), k.annotation_format);
  }
  // Tables only after the three charts; each holds exactly the samples its chart plotted.
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const Coefficient& k = coefficients[i];
    // The table is written beside the chart path that the plot call returned.
    scene::calls::save_force_history_dat(c.module(), scene::sample_window(time_steps, start, end),
                                         scene::sample_window(lists[i], start, end), k.name, outputs[k.key]);
  }
  return outputs;
}

}  // namespace

void define_general_plot_function(const Module& m) {
  // Registers each helper and the driver with its argument names and defaults. The stride default
  // is read from the module variable when this function runs.
  m.def("read_force_history", {text("log_file")}, std::nullopt, read_force_history);
  m.def("save_force_history_plot",
        {object("time_steps"), object("values"), text("ylabel"), text("title"), text("output_file"),
         text("annotation_format")},
        std::nullopt, save_force_history_plot);
  m.def("save_force_history_dat",
        {object("time_steps"), object("values"), text("value_name"), text("output_file")}, std::nullopt,
        save_force_history_dat);
  m.def("general_plot_function",
        {text("case_dir", "."), text("log_file", "log_simulation.txt"), int32("start_time", 0),
         int32("end_time", -1), int32("iteration_stride", m.int32_variable("DEFAULT_ITERATION_PLOT_STRIDE"))},
        std::nullopt, general_plot_function);
}

}  // namespace qp
