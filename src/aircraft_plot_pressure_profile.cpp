// Aircraft pressure profiles: three span stations of one surface, each scaled by its own chord.
#include "scene/module_calls.hpp"
#include "scene/pressure_profile.hpp"
#include "units.hpp"

namespace qp {

namespace {

// Passes true to the shared section cut; what the cut returns is described in the docstring at
// registration.
py::object extract_aircraft_section_pressure(Call& c) {
  return scene::span_section(c, true);
}

py::object save_aircraft_pressure_profile_figure(Call& c) {
  // Built once, on the first call. Each title piece pairs fixed text with the name of the call
  // argument that follows it, here iteration_label and then span_label. The figure has one
  // section, its arrays are not taken as floats, it is never closed, and it uses the default
  // limits.
  static const scene::ProfileFigure aircraft{
      .title = {{"Pressure profile on the aircraft wing. Iteration = ", "iteration_label"},
                {". Span = ", "span_label"}},
      .single_section = true,
      .float_arrays = false,
      .closing = scene::Closing::never,
      .default_limits = true,
  };
  return scene::save_profile_figure(c, aircraft);
}

// The y of each cut, named by the span fraction at the same position.
std::vector<scene::Station> aircraft_stations(Call& c) {
  // The listed values apply when spanwise_y is not given. A count other than three is refused
  // before the fractions are read.
  const std::vector<double> ys = scene::float_values(c.arg("spanwise_y"), {0.3, 1.5, 2.7});
  if (ys.size() != 3) throw py::value_error("spanwise_y must contain exactly three values.");
  const std::vector<double> fractions = scene::float_values(c.arg("spanwise_fractions"), {0.1, 0.5, 0.9});
  if (fractions.size() != 3) throw py::value_error("spanwise_fractions must contain exactly three values.");
  std::vector<scene::Station> stations;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    // Cuts and labels pair by position: with the defaults, the cut at y = 1.5 is labelled from the
    // fraction 0.5.
    stations.push_back({.span_location = py::float_(ys[i]), .label = scene::span_label(fractions[i])});
  }
  // Stations that share a label are refused, for example from two equal fractions.
  scene::require_distinct_labels(stations);
  return stations;
}

py::object aircraft_plot_pressure_profile(Call& c) {
  // One design, no bound-order test, and values scaled by each section's own chord. The three
  // stations come from aircraft_stations.
  static const scene::ProfileDriver aircraft{
      .name = "aircraft_plot_pressure_profile",
      .extract = scene::calls::extract_aircraft_section_pressure,
      .save_figure = scene::calls::save_aircraft_pressure_profile_figure,
      .image_stem = "aircraft_pressure_profile",
      .dataset_label = "Aircraft pressure-profile raw data",
      .two_designs = false,
      .bound_order_test = false,
      .scaling = scene::Scaling::section_chord,
      .stations = aircraft_stations,
  };
  return scene::run_profile_driver(c, aircraft);
}

}  // namespace

// Registers the section cut, the figure writer and the driver. Only the cut has a docstring.
void define_aircraft_plot_pressure_profile(const Module& m) {
  m.def("extract_aircraft_section_pressure", {text("mesh_file"), real("span_location")},
        docstring({"Cut an aircraft surface at y = span_location and return the ordered (x, z, p) section",
                   "of its most upstream component."}),
        extract_aircraft_section_pressure);
  m.def("save_aircraft_pressure_profile_figure",
        {object("x"), object("z"), object("cp"), text("output_file"), text("iteration_label"),
         text("span_label"), object("var_lower", nullptr), object("var_upper", nullptr)},
        std::nullopt, save_aircraft_pressure_profile_figure);
  m.def("aircraft_plot_pressure_profile",
        {text("case_dir", "."), int32("time_step", -1), text("mesh_file", "VTK/boundary.vtp"),
         object("reference_pressure", nullptr), object("pressure_coefficient_scale", nullptr),
         object("spanwise_y", nullptr), object("spanwise_fractions", nullptr), object("var_lower", nullptr),
         object("var_upper", nullptr)},
        std::nullopt, aircraft_plot_pressure_profile);
}

}  // namespace qp
