// Wing pressure profiles: chosen span stations of one or two surfaces, scaled by the given chords.
#include <cmath>

#include "scene/module_calls.hpp"
#include "scene/pressure_profile.hpp"
#include "units.hpp"

namespace qp {

namespace {

py::object extract_wing_section_pressure(Call& c) {
  // span_section cuts one section of mesh_file at span_location; false is passed as its second
  // argument.
  return scene::span_section(c, false);
}

py::object save_wing_pressure_profile_figure(Call& c) {
  // As a function-local static, the figure settings are built on the first call and reused after
  // that. The title joins the fixed text with the span_label argument.
  static const scene::ProfileFigure wing{
      .title = {{"Pressure profile on the airfoil. Span = ", "span_label"}},
      .single_section = false,
      .float_arrays = false,
      .closing = scene::Closing::always,
      .default_limits = true,
  };
  return scene::save_profile_figure(c, wing);
}

// Station i: cut at fractions[i] * wing_span, scaled by chords[i] from the leading edge x[i].
std::vector<scene::Station> wing_stations(Call& c) {
  // Each list has three fallback values. With none given, the stations sit at 0.1, 0.5 and 0.9 of
  // wing_span, with unit chords and leading edges at 0.
  const std::vector<double> chords = scene::float_values(c.arg("spanwise_chords"), {1.0, 1.0, 1.0});
  const std::vector<double> leading_edges = scene::float_values(c.arg("spanwise_x"), {0.0, 0.0, 0.0});
  const std::vector<double> fractions = scene::float_values(c.arg("spanwise_fractions"), {0.1, 0.5, 0.9});
  // A length mismatch raises ValueError before any station is built.
  if (chords.size() != leading_edges.size() || chords.size() != fractions.size()) {
    throw py::value_error(
        "spanwise_chords, spanwise_x, and spanwise_fractions must contain the same number of values.");
  }
  std::vector<scene::Station> stations;
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    // For example, a fraction of 0.5 with the default wing_span of 3.0 puts the cut at 1.5.
    stations.push_back({.span_location = py::float_(fractions[i] * c.real("wing_span")),
                        .label = scene::span_label(fractions[i]),
                        .chord = chords[i],
                        .leading_edge = leading_edges[i]});
  }
  // Each label is derived from its fraction, so two equal fractions give equal labels. This check
  // runs before the chord check.
  scene::require_distinct_labels(stations);
  for (const scene::Station& station : stations) {
    // A zero (or NaN) chord would turn the whole section into infinities.
    if (station.chord == 0.0 || std::isnan(station.chord)) {
      throw py::value_error("spanwise_chords must be non-zero; the chord at " + station.label + " is not.");
    }
  }
  return stations;
}

py::object wing_plot_pressure_profile(Call& c) {
  // The driver takes its stations from wing_stations and calls the extract and save functions
  // through scene::calls.
  static const scene::ProfileDriver wing{
      .name = "wing_plot_pressure_profile",
      .extract = scene::calls::extract_wing_section_pressure,
      .save_figure = scene::calls::save_wing_pressure_profile_figure,
      .image_stem = "wing_pressure_profile",
      .dataset_label = "Wing pressure-profile raw data",
      .two_designs = true,
      .bound_order_test = false,
      .scaling = scene::Scaling::station_chord,
      .stations = wing_stations,
  };
  return scene::run_profile_driver(c, wing);
}

}  // namespace

void define_wing_plot_pressure_profile(const Module& m) {
  m.def("extract_wing_section_pressure", {text("mesh_file"), real("span_location")}, std::nullopt,
        extract_wing_section_pressure);
  m.def("save_wing_pressure_profile_figure",
        {object("profiles"), text("output_file"), text("span_label"), object("var_lower", nullptr),
         object("var_upper", nullptr)},
        std::nullopt, save_wing_pressure_profile_figure);
  // The list arguments default to None, which lets wing_stations use its fallbacks; time_step
  // defaults to -1.
  m.def("wing_plot_pressure_profile",
        {text("case_dir", "."), int32("time_step", -1), real("wing_span", 3.0),
         object("mesh_file", "VTK/boundary.vtp"), object("reference_pressure", nullptr),
         object("pressure_coefficient_scale", nullptr), object("spanwise_chords", nullptr),
         object("spanwise_x", nullptr), object("spanwise_fractions", nullptr), object("var_lower", nullptr),
         object("var_upper", nullptr)},
        std::nullopt, wing_plot_pressure_profile);
}

}  // namespace qp
