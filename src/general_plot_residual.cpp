// Residual convergence: flow and adjoint residual histories from the solver log, charted on a
// logarithmic axis and tabulated.
#include <array>
#include <vector>

#include "core/log_scan.hpp"
#include "runtime/imports.hpp"
#include "runtime/log_reader.hpp"
#include "runtime/raise.hpp"
#include "scene/history_chart.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

// In the order of the history's keys.
constexpr std::array<const char*, 7> residual_keys{"U0", "U1", "U2", "he", "p", "nuTilda", "adjoint"};
// These rules pair with residual_keys by index. Field lines take their third token, and "KSP
// Residual norm " lines take their seventh as the adjoint residual.
constexpr std::array<core::LogRule, 7> residual_rules{{{"U0 initRes:", 3},
                                                       {"U1 initRes:", 3},
                                                       {"U2 initRes:", 3},
                                                       {"he initRes:", 3},
                                                       {"p initRes:", 3},
                                                       {"nuTilda initRes:", 3},
                                                       {"KSP Residual norm ", 7}}};
// This is the index of nuTilda in both arrays. Indices below it are the four other flow fields
// before it.
constexpr std::size_t nu_tilda = 5;

// The flow fields charted, in order, with their legend and column labels.
constexpr std::array<std::pair<const char*, const char*>, 6> flow_fields{
    {{"U0", "U0 (Velocity X)"},
     {"U1", "U1 (Velocity Y)"},
     {"U2", "U2 (Velocity Z)"},
     {"he", "he (Energy)"},
     {"p", "p (Pressure)"},
     {"nuTilda", "nuTilda (Turbulence)"}}};

// Returns a dict holding all seven lists under residual_keys.
py::object read_residual_history(Call& c) {
  const std::vector<py::list> lists = read_log_lists(c.text("log_file"), residual_rules);
  // The flow fields are cut to the nuTilda count; nuTilda and adjoint stay whole.
  const std::size_t n = py::len(lists[nu_tilda]);
  py::dict history;
  for (std::size_t i = 0; i < residual_keys.size(); ++i) {
    // The adjoint list keeps its own length and gets its own iteration axis in
    // general_plot_residual.
    if (i < nu_tilda) keep_first(lists[i], n);
    history[residual_keys[i]] = lists[i];
  }
  return history;
}

// Draws one logarithmic-y line per series_map entry, labelled by its key, against the same
// time_steps. Each series must therefore be as long as time_steps.
py::object save_residual_plot(Call& c) {
  scene::HistoryChart chart;
  chart.open_figure();
  const py::object& pyplot = chart.pyplot();
  const py::object& series_map = c.arg("series_map");
  for (py::handle item : series_map.attr("items")()) {
    pyplot.attr("semilogy")(c.arg("time_steps"), item[py::int_(1)], "-", py::arg("label") = item[py::int_(0)],
                            py::arg("linewidth") = 2, py::arg("markersize") = 4);
  }
  chart.label(c.text("ylabel"), c.text("title"));
  // A single series, such as the adjoint chart, gets no legend.
  if (py::len(series_map) > 1) {
    pyplot.attr("legend")(py::arg("loc") = "best", py::arg("fontsize") = 16, py::arg("frameon") = false);
  }
  chart.grid_and_ticks();
  chart.hide_top_right_spines();
  return chart.save(c.text("output_file"));
}

// Writes one row per time step, with the iteration first and then one column per series.
py::object save_residual_dat(Call& c) {
  const py::object& time_steps = c.arg("time_steps");
  const py::object& series_map = c.arg("series_map");
  py::list headers;
  headers.append("iter");
  // keys() and values() of the same dict follow the same order, so each column sits under its own
  // header.
  for (py::handle key : series_map.attr("keys")()) headers.append(key);
  py::list series(series_map.attr("values")());
  const Py_ssize_t count = static_cast<Py_ssize_t>(py::len(time_steps));
  py::list rows(count);
  for (Py_ssize_t i = 0; i < count; ++i) {
    py::list row;
    row.append(scene::int_item(time_steps, i));
    for (py::handle values : series)
      row.append(scene::float_item(py::reinterpret_borrow<py::object>(values), i));
    rows[static_cast<std::size_t>(i)] = row;
  }
  scene::calls::write_dat_table_beside(c.module(), c.text("output_file"), headers, rows);
  return py::none();
}

// Charts and tabulates the flow residuals, then the adjoint residuals if the log holds any. It
// returns the chart results under "cfd" and, when present, "adjoint".
py::object general_plot_residual(Call& c) {
  const scene::CaseLog log = scene::open_case_log(c.text("case_dir"), c.text("log_file"));
  py::object path = import("os").attr("path");

  py::object history = scene::calls::read_residual_history(c.module(), log.log_path);
  const std::size_t n = py::len(history[py::str("nuTilda")]);
  // This check uses only nuTilda, so a log with adjoint values but no nuTilda still fails.
  if (n == 0) raise(PyExc_RuntimeError, "No CFD residuals were found in the log file.");
  py::object time_steps = scene::calls::build_iteration_axis(c.module(), n, c.arg("iteration_stride"));
  const std::int32_t start = c.int32("start_time_cfd");
  const std::int32_t end = c.int32("end_time_cfd");
  // Every flow field is windowed with the same start and end as this axis, so all series in the
  // chart line up with it.
  py::object flow_steps = scene::sample_window(time_steps, start, end);
  py::dict flow;
  for (const auto& [field, label] : flow_fields) {
    // include_u1=False leaves U1 out of both the chart and the table.
    if (!c.flag("include_u1") && std::string_view(field) == "U1") continue;
    py::object values = history[py::str(field)];
    if (py::len(values) == 0) continue;  // judged on the whole list, before the window
    flow[label] = scene::sample_window(values, start, end);
  }
  py::dict result;
  result["cfd"] = scene::calls::save_residual_plot(
      c.module(), flow_steps, flow, "Flow Residual", "CFD Residual Convergence History",
      path.attr("join")(log.plot_dir, "general_residual_cfd.png"));
  // The table goes beside the chart path returned for "cfd".
  scene::calls::save_residual_dat(c.module(), flow_steps, flow, result["cfd"]);

  py::object adjoint = history[py::str("adjoint")];
  // Without adjoint values only the "cfd" entry is returned.
  if (py::len(adjoint) == 0) return result;
  // The adjoint axis uses the same stride but is sized by the adjoint count and has its own
  // window.
  py::object adjoint_axis =
      scene::calls::build_iteration_axis(c.module(), py::len(adjoint), c.arg("iteration_stride"));
  const std::int32_t adjoint_start = c.int32("start_time_adjoint");
  const std::int32_t adjoint_end = c.int32("end_time_adjoint");
  py::object adjoint_steps = scene::sample_window(adjoint_axis, adjoint_start, adjoint_end);
  // Each call builds a new one-entry dict with the same windowed samples, one for the chart and
  // one for the table.
  auto adjoint_map = [&] {
    py::dict map;
    map["adjoint"] = scene::sample_window(adjoint, adjoint_start, adjoint_end);
    return map;
  };
  result["adjoint"] = scene::calls::save_residual_plot(
      c.module(), adjoint_steps, adjoint_map(), "Adjoint Residual", "Adjoint Residual Convergence History",
      path.attr("join")(log.plot_dir, "general_residual_adjoint.png"));
  scene::calls::save_residual_dat(c.module(), adjoint_steps, adjoint_map(), result["adjoint"]);
  return result;
}

}  // namespace

void define_general_plot_residual(const Module& m) {
  m.def("read_residual_history", {text("log_file")}, std::nullopt, read_residual_history);
  m.def("save_residual_plot",
        {object("time_steps"), object("series_map"), text("ylabel"), text("title"), text("output_file")},
        std::nullopt, save_residual_plot);
  m.def("save_residual_dat", {object("time_steps"), object("series_map"), text("output_file")}, std::nullopt,
        save_residual_dat);
  // The end defaults of -1 and the stride default are the same as in the force-coefficient driver.
  m.def("general_plot_residual",
        {text("case_dir", "."), text("log_file", "log_simulation.txt"), int32("start_time_cfd", 0),
         int32("end_time_cfd", -1), int32("start_time_adjoint", 0), int32("end_time_adjoint", -1),
         flag("include_u1", true),
         int32("iteration_stride", m.int32_variable("DEFAULT_ITERATION_PLOT_STRIDE"))},
        std::nullopt, general_plot_residual);
}

}  // namespace qp
