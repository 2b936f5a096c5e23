// Optimiser progress from optimiser logs, and charts of the optimisation history.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_scan.hpp"
#include "core/optimizer_log.hpp"
#include "runtime/imports.hpp"
#include "runtime/log_reader.hpp"
#include "runtime/raise.hpp"
#include "scene/axes.hpp"
#include "scene/case_dir.hpp"
#include "scene/history_chart.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

// Also used as the parent name of the nested sort key in draw_history_charts.
constexpr const char* driver_name = "general_plot_optimization_history";
// The record fields scanned for variable names, in the order their groups are charted.
constexpr const char* sources[] = {"design_variables", "objectives", "constraints"};

// The result used when no optimiser log exists: all three lists are empty, so has_progress is
// false for both measures.
py::object empty_progress() {
  py::dict progress;
  progress["iterations"] = py::list();
  progress["feasibility"] = py::list();
  progress["optimality"] = py::list();
  return progress;
}

// Decimal digits beyond ASCII, as \d and int() take them.
bool is_decimal_digit(char32_t c) {
  return Py_UNICODE_ISDECIMAL(static_cast<Py_UCS4>(c));
}

// int() of a row's iteration digits.
py::object iteration_number(std::string_view digits) {
  // The fast path covers up to 18 ASCII digits, which always fit in long long (999999999999999999
  // < 9.22e18). Longer runs and non-ASCII decimals fall through to Python's integer parser.
  if (digits.size() <= 18 &&
      std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
    long long n = 0;
    for (char d : digits) n = n * 10 + (d - '0');
    return py::int_(n);
  }
  // The bytes are decoded as UTF-8, so digits accepted by is_decimal_digit reach
  // PyLong_FromUnicodeObject as characters.
  py::str text(digits.data(), digits.size());
  py::object n = py::reinterpret_steal<py::object>(PyLong_FromUnicodeObject(text.ptr(), 10));
  // A NULL result means Python has set an error, which fail() passes on.
  if (!n) fail();
  return n;
}

// max(float(token), 1e-16): log scales need positive values.
py::float_ floored(std::string_view token) {
  // core::parse_decimal is tried first, with float_of_text as the fallback. For example, "2.5e-3"
  // stays 0.0025, while "0" and "-3e-5" both become 1e-16.
  double value = 0.0;
  if (!core::parse_decimal(token, value)) value = float_of_text(token);
  return py::float_(value < 1e-16 ? 1e-16 : value);
}

// Reads the optimiser log as bytes, extracts its progress rows, and returns iteration, feasibility
// and optimality lists of equal length.
py::object read_optimizer_progress(Call& c) {
  py::object file = import("builtins").attr("open")(c.text("optimizer_log"), "rb");
  py::object content;
  // If read fails, the file is closed before the error is rethrown, so the handle is not left
  // open.
  try {
    content = file.attr("read")();
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();

  std::string storage;
  // The view may refer into storage, so storage stays in this scope while rows are extracted.
  const std::string_view text = core::readable_text(content.cast<std::string_view>(), storage);
  const std::vector<core::ProgressRow> rows = core::optimizer_rows(text, is_decimal_digit);
  // The lists are allocated to full length and each slot is filled exactly once below.
  py::list iterations(rows.size()), feasibility(rows.size()), optimality(rows.size());
  // Converted in the order the interpreter's loop converts them, so the first bad number raises.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto at = static_cast<Py_ssize_t>(i);
    // PyList_SET_ITEM takes over the reference, which is why each value is release()d instead of
    // copied.
    PyList_SET_ITEM(iterations.ptr(), at, iteration_number(rows[i].iteration).release().ptr());
    PyList_SET_ITEM(feasibility.ptr(), at, floored(rows[i].feasibility).release().ptr());
    PyList_SET_ITEM(optimality.ptr(), at, floored(rows[i].optimality).release().ptr());
  }
  py::dict progress;
  progress["iterations"] = iterations;
  progress["feasibility"] = feasibility;
  progress["optimality"] = optimality;
  return progress;
}

// prefix + format(value, value_format), the text of a chart's "Final: " and "Init: " marks.
py::object mark_text(const char* prefix, const py::object& value, const py::object& value_format) {
  // For example, prefix "Final: ", value 3.2e-5 and format ".6e" give "Final: 3.200000e-05".
  return py::str(prefix) + import("builtins").attr("format")(value, value_format);
}

// Draws one series with "Final" and, by default, "Init" marks. The y axis is logarithmic when
// use_log_scale is set.
py::object save_optimization_line_plot(Call& c) {
  scene::HistoryChart chart;
  const py::object& x = c.arg("x_values");
  const py::object& y = c.arg("y_values");
  // Both lists must be non-empty, because the marks index the first and last points.
  if (py::len(x) == 0 || py::len(y) == 0) {
    raise_formatted(PyExc_RuntimeError, "No data found for {}.", c.text("title"));
  }

  chart.open_figure();
  const py::object& pyplot = chart.pyplot();
  pyplot.attr(c.flag("use_log_scale") ? "semilogy" : "plot")(
      x, y, "-o", py::arg("color") = c.text("color"), py::arg("linewidth") = 2, py::arg("markersize") = 5);
  chart.label(c.text("xlabel"), c.text("ylabel"), c.text("title"));
  chart.grid_and_ticks();
  chart.hide_top_right_spines();
  const py::object& value_format = c.text("value_format");
  chart.annotate(mark_text("Final: ", y[py::int_(-1)], value_format), x[py::int_(-1)], y[py::int_(-1)]);
  // For a single-point series, both marks land on the same point.
  if (c.flag("annotate_initial")) {
    chart.annotate(mark_text("Init: ", y[py::int_(0)], value_format), x[py::int_(0)], y[py::int_(0)]);
  }
  return chart.save(c.text("output_file"));
}

// Draws every series that has iterations on one set of axes with a two-column legend.
py::object save_optimization_grouped_plot(Call& c) {
  scene::HistoryChart chart;
  chart.open_figure();
  const py::object& pyplot = chart.pyplot();
  bool plotted = false;
  for (py::handle item : c.arg("series")) {
    py::object iterations = item["iterations"];
    // Series with no iterations are skipped. The chart fails only if every series was skipped.
    if (!to_flag(iterations)) continue;
    pyplot.attr("plot")(iterations, item["values"], "-o", py::arg("linewidth") = 2, py::arg("markersize") = 4,
                        py::arg("label") = item["label"]);
    plotted = true;
  }
  if (!plotted) raise_formatted(PyExc_RuntimeError, "No data found for {}.", c.text("title"));
  chart.label(py::str("Major Iteration"), c.text("ylabel"), c.text("title"));
  pyplot.attr("grid")(true, py::arg("linestyle") = ":", py::arg("alpha") = 0.6);
  pyplot.attr("tick_params")(py::arg("axis") = "both", py::arg("which") = "major", py::arg("labelsize") = 16);
  pyplot.attr("legend")(py::arg("fontsize") = 12, py::arg("ncol") = 2);
  chart.hide_top_right_spines();
  return chart.save(c.text("output_file"));
}

// Puts the first series on the left axis and the second on a twin right axis, each in its own
// colour with its own y scale.
py::object save_patchv_plot(Call& c) {
  scene::HistoryChart chart;
  py::tuple figure_and_axes = chart.open_subplots();
  py::object left_axis = figure_and_axes[1];
  // twinx shares the x axis but gives the right axis an independent y range.
  py::object right_axis = left_axis.attr("twinx")();
  const py::object axes[] = {left_axis, right_axis};
  const char* const colors[] = {"tab:blue", "tab:red"};
  py::list lines;
  // Like zip(axes, colors, series): a third series is never pulled from the iterable.
  py::iterator items = py::iter(c.arg("series"));
  for (std::size_t i = 0; i < 2; ++i) {
    py::object item = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()));
    if (!item) {
      // PyIter_Next returns NULL both at exhaustion and on error, so the error state tells them
      // apart. With fewer than two series, only those present are drawn.
      if (PyErr_Occurred()) fail();
      break;
    }
    py::object drawn = axes[i].attr("plot")(item["iterations"], item["values"], "-o",
                                            py::arg("color") = colors[i], py::arg("linewidth") = 2,
                                            py::arg("markersize") = 4, py::arg("label") = item["label"]);
    // plot returns a list of lines, and the first is kept for the shared legend.
    py::object line = drawn[py::int_(0)];
    axes[i].attr("set_ylabel")(item["label"], py::arg("color") = colors[i], **scene::bold_label_style());
    axes[i].attr("tick_params")(py::arg("axis") = "y", py::arg("colors") = colors[i],
                                py::arg("labelsize") = 16);
    lines.append(line);
  }
  left_axis.attr("set_xlabel")("Major Iteration", **scene::bold_label_style());
  left_axis.attr("set_title")(c.text("title"), **scene::bold_label_style());
  left_axis.attr("grid")(true, py::arg("linestyle") = ":", py::arg("alpha") = 0.6);
  left_axis.attr("tick_params")(py::arg("axis") = "x", py::arg("which") = "major", py::arg("labelsize") = 16);
  scene::hide_spines(left_axis, {"top"});
  scene::hide_spines(right_axis, {"top"});
  py::list labels;
  for (py::handle line : lines) labels.append(line.attr("get_label")());
  // The lines of both axes are gathered into one legend on the left axis, because each axis's own
  // legend would list only its own line.
  left_axis.attr("legend")(lines, labels, py::arg("fontsize") = 12);
  return chart.save_figure(c.text("output_file"));
}

// The group table: (source, group name) -> [(index or None, name), ...], groups in order of
// their first name in sorted order, sources in their fixed order.
py::dict group_variables(const py::object& records) {
  // The regex splits a trailing number from a name. "thickness_3" gives group "thickness" with
  // index 3, "a_b_12" gives "a_b" with 12 because the first group is greedy, and "alpha" stays its
  // own group with index None.
  py::object indexed = import("re").attr("compile")(R"re(^(.*)_(\d+)$)re");
  py::object sorted = import("builtins").attr("sorted");
  py::dict groups;
  for (const char* source : sources) {
    py::set names;
    // Names are collected as a set, so a name found in several records is listed once.
    for (py::handle record : records) names.attr("update")(record[source]);
    for (py::handle name : sorted(names)) {
      py::object match = indexed.attr("match")(name);
      py::object group_name = py::reinterpret_borrow<py::object>(name);
      py::object index = py::none();
      // Names without a trailing number keep their full name as the group and get index None.
      if (!match.is_none()) {
        group_name = match.attr("group")(1);
        index = py::int_(match.attr("group")(2));
      }
      py::tuple key = py::make_tuple(source, group_name);
      // Each list starts when the first name of its group appears, which gives the group order
      // described above.
      if (!groups.contains(key)) groups[key] = py::list();
      groups[key].cast<py::list>().append(py::make_tuple(index, name));
    }
  }
  return groups;
}

// The first value of `name` in `source` that is not None, records in order; None when no record holds one.
py::object first_recorded_value(const py::object& records, const py::object& source, py::handle name) {
  for (py::handle record : records) {
    py::object values = record[source];
    // Records that lack the name are skipped. A result of -1 means the membership test raised.
    if (PySequence_Contains(values.ptr(), name.ptr()) != 1) {
      if (PyErr_Occurred()) fail();
      continue;
    }
    py::object value = values[name];
    if (!value.is_none()) return value;
  }
  return py::none();
}

// short_name is the last dotted part of the group name. slug is the file-name part, made unique
// within one call.
struct Group {
  py::object source;
  py::object short_name;
  py::object slug;
};

// Extracts one series (a variable, or one component of a vector variable) and appends it to `series`.
void append_series(py::list& series, const Group& group, const py::object& extract, const py::object& records,
                   py::handle index, py::handle name, const py::object& component) {
  // The key is unique within a group because len(series) grows with each append, for example
  // "design_variables_twist_0", then "_1".
  py::object key = py::str("{}_{}_{}").format(group.source, group.slug, py::len(series));
  py::dict variable;
  variable["key"] = key;
  variable["source"] = group.source;
  variable["name"] = name;
  if (!component.is_none()) variable["index"] = component;
  py::list request;
  request.append(variable);
  // extract is given the records and a one-variable request. Each returned sample is read for
  // "iteration" and for the value under key.
  py::object samples = extract(records, request);

  py::object label = group.short_name;
  // For example, short name "twist", index 3 and component 1 give the label "twist_3[1]".
  if (!index.is_none()) label = py::str("{}_{}").format(label, index);
  if (!component.is_none()) label = py::str("{}[{}]").format(label, component);
  py::list iterations;
  py::list values;
  for (py::handle sample : samples) {
    py::object value = sample[key];
    // Samples without a value are dropped from both lists together, so iterations and values stay
    // paired.
    if (value.is_none()) continue;
    iterations.append(sample["iteration"]);
    values.append(value);
  }
  py::dict history;
  history["iterations"] = iterations;
  history["values"] = values;
  history["label"] = label;
  series.append(history);
}

// Builds the series of one group in entry order: one series for each scalar member and one for
// each component of a list-valued member.
py::list group_series(const Group& group, const py::list& entries, const py::object& extract,
                      const py::object& records) {
  py::list series;
  for (py::handle entry : entries) {
    py::object index = entry[py::int_(0)];
    py::object name = entry[py::int_(1)];
    py::object sample = first_recorded_value(records, group.source, name);
    // The component count is taken from the first recorded value. A member with no recorded value
    // gets one series with no component.
    if (PyList_Check(sample.ptr())) {
      const std::size_t components = py::len(sample);
      for (std::size_t i = 0; i < components; ++i) {
        append_series(series, group, extract, records, index, name, py::int_(i));
      }
    } else {
      append_series(series, group, extract, records, index, name, py::none());
    }
  }
  return series;
}

// `taken` holds the chart names already used in this call, and those of the progress charts still to come.
void draw_history_charts(const Call& c, const py::object& extract, const py::object& records,
                         const py::object& plot_dir, py::set& taken, py::dict& outputs) {
  // Members without an index sort before the indexed ones, which follow in numeric order.
  py::object sort_key =
      c.module().nested(driver_name, "indexed_name_sort_key", {object("item")}, [](Call& k) -> py::object {
        // For example, the entries (2,"t_2"), (None,"t") and (10,"t_10") sort as t, t_2, t_10.
        py::object index = k.arg("item")[py::int_(0)];
        if (index.is_none()) return py::int_(-1);
        return index;
      });
  // Slugs keep only lowercase letters and digits, and each other run becomes one underscore.
  py::object unslugged = import("re").attr("compile")("[^a-z0-9]+");
  py::object join = import("os").attr("path").attr("join");
  py::dict slug_counts;
  for (auto [key, entries_handle] : group_variables(records)) {
    py::list entries = py::reinterpret_borrow<py::list>(entries_handle);
    entries.attr("sort")(py::arg("key") = sort_key);
    py::object source = key[py::int_(0)];
    py::object group_name = key[py::int_(1)];
    py::object short_name = group_name.attr("split")(".")[py::int_(-1)];
    // For example, "Wing.Twist Angle" gives short name "Twist Angle" and base slug "twist_angle".
    py::object base_slug = unslugged.attr("sub")("_", short_name.attr("lower")()).attr("strip")("_");
    // The count rises even for groups later skipped for lack of data.
    const long occurrence = slug_counts.attr("get")(base_slug, 0).cast<long>() + 1;
    slug_counts[base_slug] = occurrence;
    const auto numbered = [&](long n) { return py::str("{}_{}_{}").format(source, base_slug, n); };
    // The first group with a base slug keeps it bare. A later one with the same slug becomes, for
    // example, "constraints_twist_angle_2".
    py::object slug = occurrence == 1 ? base_slug : numbered(occurrence);
    const Group group{source, short_name, slug};

    py::list series = group_series(group, entries, extract, records);
    py::list available;
    for (py::handle item : series) {
      if (to_flag(item["iterations"])) available.append(item);
    }
    // A group none of whose series has any iterations produces no chart.
    if (available.empty()) continue;

    // A chart never replaces another one of the same call: a name already used takes the next number.
    for (long n = occurrence; taken.contains(slug);) slug = numbered(++n);
    taken.add(slug);
    py::object output_file = join(plot_dir, py::str("general_opt_hst_{}.png").format(slug));
    py::object title = py::str("Optimization History: {}").format(short_name);
    py::object chart;
    // Exactly one series gives a line chart. Because available is not empty, that one series has
    // data.
    if (series.size() == 1) {
      py::object only = series[0];
      chart = scene::calls::save_optimization_line_plot(c.module(), only["iterations"], only["values"],
                                                        "Major Iteration", short_name, title, output_file,
                                                        "tab:blue");
    } else if (short_name.attr("lower")().equal(py::str("patchv")) && available.size() == 2) {
      // The two-axis chart is used only when a patchv group has exactly two series with data, and
      // only those two are passed.
      chart = scene::calls::save_patchv_plot(c.module(), available, title, output_file);
    } else {
      // The grouped chart gets every series and skips the empty ones itself.
      chart =
          scene::calls::save_optimization_grouped_plot(c.module(), series, short_name, title, output_file);
    }
    outputs[py::str("{}_{}").format(source, slug)] = chart;
  }
}

// Both lists must be non-empty.
bool has_progress(const py::object& progress, const char* measure) {
  return to_flag(progress["iterations"]) && to_flag(progress[measure]);
}

void draw_progress_chart(const Call& c, const py::object& progress, const char* measure, const char* label,
                         const char* color, const py::object& plot_dir, py::dict& outputs) {
  if (!has_progress(progress, measure)) return;
  py::object output_file =
      import("os").attr("path").attr("join")(plot_dir, std::string("general_opt_hst_") + measure + ".png");
  // The file name "general_opt_hst_<measure>.png" follows the history-chart pattern, which is why
  // these names are reserved in `taken` before any history chart is drawn.
  outputs[measure] = scene::calls::save_optimization_log_plot(
      c.module(), progress["iterations"], progress[measure], "Major Iteration", py::str(label),
      py::str(std::string("Optimization History: ") + label), output_file, color);
}

// Charts every design-variable, objective and constraint group from the history file, then the
// optimiser's feasibility and optimality. It returns all chart results keyed by name.
py::object general_plot_optimization_history(Call& c) {
  py::object extract = import_from("quorvex_base", "extract_opt_hst_data");
  py::object read = import_from("quorvex_base", "read_opt_hst");
  const scene::CaseDir case_dir(c.text("case_dir"));
  py::object hist_path = case_dir.join(c.text("hist_file"));
  py::object optimizer_log_path = case_dir.join(c.text("optimizer_log"));
  py::object scaling_report_path = case_dir.join(c.text("scaling_report_file"));
  const py::object& plot_dir = case_dir.make_plots();

  py::object records = py::list();
  // History records are read only when both the history file and the scaling report exist.
  // Otherwise the history charts are skipped.
  if (case_dir.is_file(hist_path) && case_dir.is_file(scaling_report_path)) {
    records = read(hist_path, scaling_report_path);
  }
  py::object progress = empty_progress();
  if (case_dir.is_file(optimizer_log_path)) {
    progress = scene::calls::read_optimizer_progress(c.module(), optimizer_log_path);
  }

  py::dict outputs;
  py::set taken;
  // The progress chart names are reserved first, so a history group slugged "feasibility" or
  // "optimality" cannot overwrite them even though those charts are drawn last.
  for (const char* measure : {"feasibility", "optimality"}) {
    if (has_progress(progress, measure)) taken.add(py::str(measure));
  }
  if (to_flag(records)) draw_history_charts(c, extract, records, plot_dir, taken, outputs);
  draw_progress_chart(c, progress, "feasibility", "Feasibility", "tab:orange", plot_dir, outputs);
  draw_progress_chart(c, progress, "optimality", "Optimality", "black", plot_dir, outputs);
  // The call fails only when neither source produced any chart.
  if (outputs.empty()) {
    raise_formatted(PyExc_RuntimeError,
                    "No optimization history data was found. Expected {} and/or {} in the case directory.",
                    c.text("hist_file"), c.text("optimizer_log"));
  }
  return outputs;
}

}  // namespace

void define_general_plot_optimization_history(const Module& m) {
  m.def("_read_optimizer_progress", {text("optimizer_log")}, std::nullopt, read_optimizer_progress);
  // The underscore-prefixed helpers are registered for the driver's own calls through the module.
  // The line plot defaults to a ".6e" value format with both marks.
  m.def("_save_optimization_line_plot",
        {object("x_values"), object("y_values"), text("xlabel"), text("ylabel"), text("title"),
         text("output_file"), text("color"), flag("use_log_scale", false), text("value_format", ".6e"),
         flag("annotate_initial", true)},
        std::nullopt, save_optimization_line_plot);
  m.def("_save_optimization_grouped_plot",
        {object("series"), text("ylabel"), text("title"), text("output_file")},
        docstring({"Plot multiple named optimization-history series on one figure."}),
        save_optimization_grouped_plot);
  m.def("_save_patchv_plot", {object("series"), text("title"), text("output_file")},
        docstring({"Plot the two patchV components on independently scaled left and right axes."}),
        save_patchv_plot);
  m.def(driver_name,
        {text("case_dir", "."), text("hist_file", "OptView.hst"), text("optimizer_log", "opt_IPOPT.txt"),
         text("scaling_report_file", "reports/script_run_quorvex/driver_scaling_report.html")},
        docstring(
            {"Plot all physical design variables, objectives, constraints, and optimizer progress.", "",
             "Examples:", "    general_plot_optimization_history(case_dir, optimizer_log=\"opt_IPOPT.txt\")",
             "    general_plot_optimization_history(case_dir, optimizer_log=\"opt_SNOPT_summary.txt\")",
             "    general_plot_optimization_history(case_dir, optimizer_log=\"opt_SLSQP.txt\")"}),
        general_plot_optimization_history);
}

}  // namespace qp
