// The pressure-profile family: one section cut, one figure routine and one driver
// procedure; the airfoil, aircraft and wing members differ only in the data below.
#pragma once

#include <string>
#include <vector>

#include "runtime/function.hpp"

namespace qp::scene {

// (x, z, pressure) of the "p" section through `origin` with normal (0, 1, 0).
py::object section_triple(const Module& m, const py::object& mesh_file, py::list origin,
                          bool keep_most_upstream_component);
// The same at y = the call's span_location, for the aircraft and wing members.
py::object span_section(Call& c, bool keep_most_upstream_component);

// Figure members. The title is literal pieces, each followed by str() of a text parameter.
struct TitlePiece {
  const char* text;
  const char* parameter;  // nullptr: the literal alone
};

enum class Closing { when_open, never, always };

struct ProfileFigure {
  std::vector<TitlePiece> title;
  bool single_section;  // x, z, cp parameters drawn as one black curve, the shape after the frame
  bool float_arrays;    // profile arrays converted with dtype=float (else the element type is kept)
  Closing closing;
  bool default_limits;  // Cp axis [-2, 2] unless both bounds are given
};

py::object save_profile_figure(Call& c, const ProfileFigure& v);

// Driver members.
struct Station {
  py::object span_location;  // unset: the member's own fixed cut
  std::string label;         // empty: one unnamed image
  double chord = 1.0;
  double leading_edge = 0.0;
};

enum class Scaling {
  none,           // the section in its own coordinates
  section_chord,  // x/c and z/c from the section's own x extent
  station_chord,  // x/c and z/c from the station's chord and leading edge
};

struct ProfileDriver {
  const char* name;  // begins the texts of its argument checks
  // The section of one surface and the figure of one station, called by keyword.
  py::object (*extract)(const Module& m, const py::dict& keywords);
  py::object (*save_figure)(const Module& m, const py::dict& keywords);
  const char* image_stem;
  const char* dataset_label;
  bool two_designs;       // a list or tuple of one or two surfaces, styled Baseline/Optimized
  bool bound_order_test;  // var_upper must exceed var_lower
  Scaling scaling;
  std::vector<Station> (*stations)(Call& c);  // nullptr: one station, one image path returned
};

py::object run_profile_driver(Call& c, const ProfileDriver& v);

// Station helpers.
// float() of each element of `values`, or `fallback` when `values` is None.
std::vector<double> float_values(const py::object& values, std::vector<double> fallback);
// "span_" + the fraction in percent (an integer when within 1e-9 of one, else "%g") + "%".
std::string span_label(double fraction);
// Two stations with one label would write one image and table over the other.
void require_distinct_labels(const std::vector<Station>& stations);

}  // namespace qp::scene
