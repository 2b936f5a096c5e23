/*
 * Wraps pyplot for the history charts. The constructor picks the non-interactive Agg backend
 * before importing pyplot. A figure opened by open_figure or open_subplots is styled through
 * pyplot's current axes and written by save or save_figure. Both savers close the figure and set
 * figure_ to None, so the destructor closes only a figure that was never saved. Free helpers check
 * a case's log file and convert slices and items as Python would.
 */
#include "scene/history_chart.hpp"

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/case_dir.hpp"

namespace qp::scene {

HistoryChart::HistoryChart() {
  import("matplotlib").attr("use")("Agg");
  pyplot_ = import("matplotlib.pyplot");
}

HistoryChart::~HistoryChart() {
  // Nothing is closed when no figure was opened, or when a save already closed it.
  if (!figure_ || figure_.is_none()) return;
  // Drawing failed: drop the figure so that pyplot does not keep it, keeping the original error.
  try {
    pyplot_.attr("close")(figure_);
  } catch (py::error_already_set&) {
  }
}

void HistoryChart::open_figure() {
  // figsize is in inches.
  figure_ = pyplot_.attr("figure")(py::arg("figsize") = py::make_tuple(12, 8));
}

py::tuple HistoryChart::open_subplots() {
  py::tuple figure_and_axes = pyplot_.attr("subplots")(py::arg("figsize") = py::make_tuple(12, 8));
  // The figure is kept for save_figure and for cleanup; the caller gets both the figure and the
  // axes.
  figure_ = figure_and_axes[0];
  return figure_and_axes;
}

void HistoryChart::label(const py::object& ylabel, const py::object& title) const {
  label(py::str("Iteration"), ylabel, title);
}

void HistoryChart::label(const py::object& xlabel, const py::object& ylabel, const py::object& title) const {
  for (auto [function, text] :
       {std::pair<const char*, py::object>{"xlabel", xlabel}, {"ylabel", ylabel}, {"title", title}}) {
    // Each label is drawn at 20 pt bold on the current axes.
    pyplot_.attr(function)(text, **bold_label_style());
  }
}

void HistoryChart::grid_and_ticks() const {
  pyplot_.attr("grid")(true, py::arg("which") = "both", py::arg("linestyle") = ":", py::arg("alpha") = 0.6);
  pyplot_.attr("tick_params")(py::arg("axis") = "both", py::arg("which") = "major",
                              py::arg("labelsize") = 20);
}

void HistoryChart::hide_top_right_spines() const {
  py::object spines = pyplot_.attr("gca")().attr("spines");
  spines[py::str("top")].attr("set_visible")(false);
  spines[py::str("right")].attr("set_visible")(false);
}

void HistoryChart::annotate(const py::object& text, const py::object& x, const py::object& y) const {
  py::dict arrow;
  arrow["arrowstyle"] = "->";
  arrow["lw"] = 2;
  arrow["color"] = "black";
  // The text sits 80 points left of and 30 points above (x, y), with a black arrow pointing at the
  // point.
  pyplot_.attr("annotate")(
      text, py::arg("xy") = py::make_tuple(x, y), py::arg("xytext") = py::make_tuple(-80, 30),
      py::arg("textcoords") = "offset points", py::arg("fontsize") = 16, py::arg("arrowprops") = arrow);
}

py::object HistoryChart::save(const py::object& output_file) {
  pyplot_.attr("tight_layout")();
  pyplot_.attr("savefig")(output_file, py::arg("dpi") = 200);
  // close() with no argument closes pyplot's current figure. save_figure instead closes figure_ by
  // name.
  pyplot_.attr("close")();
  figure_ = py::none();
  return output_file;
}

py::object HistoryChart::save_figure(const py::object& output_file) {
  figure_.attr("tight_layout")();
  figure_.attr("savefig")(output_file, py::arg("dpi") = 200);
  pyplot_.attr("close")(figure_);
  figure_ = py::none();
  return output_file;
}

py::dict bold_label_style() {
  py::dict style;
  style["fontsize"] = 20;
  style["fontweight"] = "bold";
  return style;
}

CaseLog open_case_log(const py::object& case_dir_name, const py::object& log_file) {
  const CaseDir case_dir(case_dir_name);
  py::object log_path = case_dir.join(log_file);
  // The log must exist before the plots directory is made.
  case_dir.require_file(log_path, "Missing log file: ");
  return {log_path, case_dir.make_plots()};
}

py::object sample_window(const py::object& sequence, std::int32_t start, std::int32_t end) {
  // An end of -1 means "to the end" rather than "drop the last item". For example, start 10 with
  // end -1 gives sequence[10:], and end 50 gives sequence[10:50].
  py::object stop = end == -1 ? py::none() : py::object(py::int_(end));
  py::object window =
      py::reinterpret_steal<py::object>(PySlice_New(py::int_(start).ptr(), stop.ptr(), nullptr));
  if (!window) fail();
  return sequence[window];
}

namespace {

py::object converted(PyObject* (*convert)(PyObject*), const py::object& sequence, Py_ssize_t i) {
  py::object item = sequence[py::int_(i)];
  // The conversion returns a new reference, which is stolen here; a null result raises the pending
  // Python error through fail().
  py::object value = py::reinterpret_steal<py::object>(convert(item.ptr()));
  if (!value) fail();
  return value;
}

}  // namespace

py::object int_item(const py::object& sequence, Py_ssize_t i) {
  // Like int(sequence[i]), so a text such as "3" converts too.
  return converted(PyNumber_Long, sequence, i);
}

py::object float_item(const py::object& sequence, Py_ssize_t i) {
  // Like float(sequence[i]); for example "2.5" gives 2.5.
  return converted(PyNumber_Float, sequence, i);
}

}  // namespace qp::scene
