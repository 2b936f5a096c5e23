// Pieces shared by the convergence-history charts and tables: the chart style, the sample
// window and the conversions of table cells.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace qp::scene {

namespace py = pybind11;

// A chart drawn on pyplot's current figure in the history style: 12 x 8 inches, bold 20-point
// labels, dotted grid on both tick levels, no top or right spine, tight layout, saved at 200 dpi.
// The figure is closed however drawing ends.
class HistoryChart {
 public:
  // matplotlib.use("Agg"), then import matplotlib.pyplot.
  HistoryChart();
  ~HistoryChart();
  HistoryChart(const HistoryChart&) = delete;
  HistoryChart& operator=(const HistoryChart&) = delete;

  const py::object& pyplot() const { return pyplot_; }
  void open_figure();
  // pyplot.subplots(figsize=(12, 8)): (figure, axes), for charts drawn through those objects.
  py::tuple open_subplots();
  // "Iteration" on x, then the y label and the title.
  void label(const py::object& ylabel, const py::object& title) const;
  void label(const py::object& xlabel, const py::object& ylabel, const py::object& title) const;
  void grid_and_ticks() const;
  void hide_top_right_spines() const;
  // Marks (x, y) with `text` placed 80 points left of and 30 points above it, with a black arrow.
  void annotate(const py::object& text, const py::object& x, const py::object& y) const;
  // Tight layout, save, close; returns `output_file`.
  py::object save(const py::object& output_file);
  // The same through the figure of open_subplots, closed with pyplot.close(figure).
  py::object save_figure(const py::object& output_file);

 private:
  py::object pyplot_;
  py::object figure_;
};

// The log of a case and the directory its charts go to.
struct CaseLog {
  py::object log_path;
  py::object plot_dir;
};
// Resolves `log_file` under the absolute `case_dir`, raises FileNotFoundError "Missing log file: "
// when it is not a file, then creates `<case_dir>/plots`.
CaseLog open_case_log(const py::object& case_dir, const py::object& log_file);

// seq[start:] when `end` is -1, otherwise seq[start:end].
py::object sample_window(const py::object& sequence, std::int32_t start, std::int32_t end);

// int(sequence[i]) and float(sequence[i]).
py::object int_item(const py::object& sequence, Py_ssize_t i);
py::object float_item(const py::object& sequence, Py_ssize_t i);

// Keywords of the history style's axis labels and titles: size 20, bold.
py::dict bold_label_style();

}  // namespace qp::scene
