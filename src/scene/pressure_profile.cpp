/*
 * Draws and saves surface pressure-coefficient profiles. For each station, run_profile_driver
 * checks the call's arguments and resolves one or two mesh files. It then extracts a section with
 * the member's extract function and scales it with scale_section into x, z and Cp = (p -
 * reference) / scale. It saves a figure through save_figure and writes the matching .dat table
 * beside it. save_profile_figure draws one figure on two stacked matplotlib axes, Cp above and the
 * section shape below, as the ProfileFigure flags direct. span_label and require_distinct_labels
 * name spanwise stations and keep those names unique, so per-station output files never share a
 * name.
 */
#include "scene/pressure_profile.hpp"

#include <charconv>
#include <cmath>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/unpack.hpp"
#include "scene/axes.hpp"
#include "scene/case_dir.hpp"
#include "scene/module_calls.hpp"

namespace qp::scene {

namespace {

py::object steal(PyObject* o) {
  // A null return from a C API call goes to fail(). Otherwise the new reference is adopted without
  // an extra increment.
  if (o == nullptr) fail();
  return py::reinterpret_steal<py::object>(o);
}

py::object float_type() {
  // A borrowed reference to Python's built-in float, used as the dtype argument to np.asarray.
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyFloat_Type));
}

py::object title_of(Call& c, const ProfileFigure& v) {
  // The pieces are joined in order: each piece's text, then str() of the call argument it names,
  // if any. For pieces "Cp at " plus span_label, with span_label "span_50%", the title is "Cp at
  // span_50%".
  py::object title = py::str("");
  for (const TitlePiece& piece : v.title) {
    title = title + py::str(piece.text);
    if (piece.parameter != nullptr) title = title + py::str(c.arg(piece.parameter));
  }
  return title;
}

// The first point appended to x, z and cp, so that both curves return to it.
void close_loop(const py::object& np, py::object& x, py::object& z, py::object& cp) {
  const py::int_ first(0);
  // np.append returns new arrays, so x, z and cp are rebound to longer copies, each one point
  // longer.
  x = np.attr("append")(x, x[first]);
  z = np.attr("append")(z, z[first]);
  cp = np.attr("append")(cp, cp[first]);
}

// Ends apart by more than a millionth of the x extent (a NaN keeps the profile open).
bool ends_apart(const py::object& np, const py::object& x, const py::object& z) {
  // A profile with zero or one point counts as closed, which also keeps the indexing below from
  // running on an empty array.
  if (x.attr("size").cast<Py_ssize_t>() <= 1) return false;
  const py::int_ first(0), last(-1);
  const double dx = to_real_parsing_text(x[first]) - to_real_parsing_text(x[last]);
  const double dz = to_real_parsing_text(z[first]) - to_real_parsing_text(z[last]);
  const double gap = std::sqrt(dx * dx + dz * dz);
  // The threshold scales with the x extent and is floored at 1e-12, so a zero-width profile still
  // has a positive tolerance. For x from 0 to 1, ends 1e-5 apart count as open and get closed.
  double chord_scale = to_real_parsing_text(np.attr("max")(x)) - to_real_parsing_text(np.attr("min")(x));
  if (chord_scale < 1e-12) chord_scale = 1e-12;
  return gap > chord_scale * 1e-6;
}

void draw_figure(Call& c, const ProfileFigure& v, const py::object& np, const py::object& ax1,
                 const py::object& ax2) {
  ax1.attr("set_title")(title_of(c, v), py::arg("fontsize") = 18, py::arg("fontweight") = "bold");
  // Counts the plotted curves so that a legend is drawn only when more than one curve shares the
  // axes.
  Py_ssize_t curves = 1;
  if (v.single_section) {
    ax1.attr("plot")(c.arg("x"), c.arg("cp"), "-k", py::arg("linewidth") = 2);
  } else {
    const py::object& profiles = c.arg("profiles");
    for (py::handle profile : profiles) {
      auto array = [&](const char* key) {
        py::object values = profile[py::str(key)];
        // float_arrays forces float dtype, so integer or text-like inputs are converted before
        // plotting.
        return v.float_arrays ? np.attr("asarray")(values, py::arg("dtype") = float_type())
                              : np.attr("asarray")(values);
      };
      py::object x = array("x");
      py::object z = array("z");
      py::object cp = array("cp");
      // Closing::always closes every profile. when_open closes only profiles whose ends are apart.
      // Any other setting leaves every profile as given.
      if (v.closing == Closing::always || (v.closing == Closing::when_open && ends_apart(np, x, z))) {
        close_loop(np, x, z, cp);
      }
      py::object style = profile[py::str("style")];
      py::object label = profile[py::str("label")];
      ax1.attr("plot")(x, cp, style, py::arg("linewidth") = 2, py::arg("label") = label);
      ax2.attr("plot")(x, z, style, py::arg("linewidth") = 2, py::arg("label") = label);
    }
    curves = static_cast<Py_ssize_t>(py::len(profiles));
  }

  const py::object& lower = c.arg("var_lower");
  const py::object& upper = c.arg("var_upper");
  // Both limits must be set to take effect. A single limit falls through to the default range, or
  // to matplotlib's own range.
  if (!lower.is_none() && !upper.is_none()) {
    py::list limits;
    limits.append(to_real_parsing_text(lower));
    limits.append(to_real_parsing_text(upper));
    ax1.attr("set_ylim")(limits);
  } else if (v.default_limits) {
    py::list limits;
    limits.append(-2);
    limits.append(2);
    ax1.attr("set_ylim")(limits);
  }
  // The axis is inverted after the limits are set, so negative Cp plots upward. With the default
  // limits, -2 ends up at the top.
  ax1.attr("invert_yaxis")();
  ax1.attr("set_ylabel")("$C_p$", py::arg("fontsize") = 16, py::arg("fontweight") = "bold");
  ax1.attr("tick_params")(py::arg("axis") = "x", py::arg("labelsize") = 15);
  ax1.attr("tick_params")(py::arg("axis") = "y", py::arg("labelsize") = 15);
  // The bottom spine and the x ticks of the Cp axes are removed because the section axes below
  // carry the x axis.
  scene::hide_spines(ax1, {"bottom"});
  ax1.attr("set_xticks")(py::list());
  scene::hide_spines(ax1, {"top", "right"});
  if (curves > 1) {
    ax1.attr("legend")(py::arg("frameon") = false, py::arg("fontsize") = 14, py::arg("loc") = "best");
  }

  if (v.single_section) ax2.attr("plot")(c.arg("x"), c.arg("z"), "-k", py::arg("linewidth") = 2);
  ax2.attr("set_xlabel")("x/c", py::arg("fontsize") = 16, py::arg("fontweight") = "bold");
  ax2.attr("set_ylabel")("z/c", py::arg("fontsize") = 16, py::arg("fontweight") = "bold");
  ax2.attr("tick_params")(py::arg("axis") = "x", py::arg("labelsize") = 15);
  ax2.attr("tick_params")(py::arg("axis") = "y", py::arg("labelsize") = 15);
  // datalim keeps equal scaling by widening the data limits rather than reshaping the axes box.
  ax2.attr("set_aspect")("equal", py::arg("adjustable") = "datalim");
  py::list x_range;
  // The range is fixed for x/c from 0 to 1 with a 0.05 margin on each side. Unnormalised x values
  // can therefore fall outside the view.
  x_range.append(-0.05);
  x_range.append(1.05);
  ax2.attr("set_xlim")(x_range);
  scene::hide_spines(ax2, {"top", "right"});
}

// The x, z and cp of one section scaled as the member asks.
struct Scaled {
  py::object x, z, cp;
};

Scaled scale_section(const py::object& np, const ProfileDriver& v, const Station& station,
                     std::vector<py::object> section, const py::float_& reference, const py::float_& scale) {
  // These are references into the by-value vector, so the reassignments further down replace its
  // items in place.
  py::object& x = section[0];
  py::object& z = section[1];
  py::object& pressure = section[2];
  // Without scaling, x and z are returned as extracted, and only the pressure is turned into Cp.
  if (v.scaling == Scaling::none) return {x, z, (pressure - reference) / scale};

  py::object asarray = np.attr("asarray");
  if (v.scaling == Scaling::station_chord) {
    // The chord and leading edge come from the station. With a leading edge of 2.0 and a chord of
    // 0.5, x = 2.25 becomes 0.5.
    const py::float_ chord(station.chord);
    return {(asarray(x) - py::float_(station.leading_edge)) / chord, asarray(z) / chord,
            (asarray(pressure) - reference) / scale};
  }
  // The remaining mode takes each section's own x range as its chord, floored at 1e-12. For x from
  // 3 to 5 the chord is 2, and x = 4 becomes 0.5.
  const py::object dtype = float_type();
  x = asarray(x, py::arg("dtype") = dtype);
  z = asarray(z, py::arg("dtype") = dtype);
  pressure = asarray(pressure, py::arg("dtype") = dtype);
  const double x_le = to_real_parsing_text(np.attr("min")(x));
  const double x_te = to_real_parsing_text(np.attr("max")(x));
  const double difference = x_te - x_le;
  const py::float_ chord(1.0e-12 > difference ? 1.0e-12 : difference);
  return {(x - py::float_(x_le)) / chord, z / chord, (pressure - reference) / scale};
}

py::list profile_styles(std::size_t count) {
  auto style = [](const char* label, const char* format) {
    py::dict d;
    d["label"] = label;
    d["style"] = format;
    return d;
  };
  py::list styles;
  // One design plots in black with an empty label. With two designs, the first is "Baseline" in
  // black and the second "Optimized" in red; the driver refuses more than two.
  if (count == 1) {
    styles.append(style("", "-k"));
  } else {
    styles.append(style("Baseline", "-k"));
    styles.append(style("Optimized", "-r"));
  }
  return styles;
}

[[noreturn]] void refuse(const char* driver, const char* rest) {
  throw py::value_error(std::string(driver) + rest);
}

}  // namespace

py::object section_triple(const Module& m, const py::object& mesh_file, py::list origin,
                          bool keep_most_upstream_component) {
  // The cut plane's normal is fixed at +y, so the y component of the origin selects the spanwise
  // position; span_section sets it there.
  py::list normal;
  normal.append(0.0);
  normal.append(1.0);
  normal.append(0.0);
  py::object section =
      calls::extract_sectional_data(m, mesh_file, origin, normal, py::str("p"), keep_most_upstream_component);
  py::object x = section[py::str("x")];
  py::object z = section[py::str("z")];
  py::object values = section[py::str("values")];
  return py::make_tuple(x, z, values);
}

py::object span_section(Call& c, bool keep_most_upstream_component) {
  py::list origin;
  origin.append(0.0);
  origin.append(c.arg("span_location"));
  origin.append(0.0);
  return section_triple(c.module(), c.text("mesh_file"), origin, keep_most_upstream_component);
}

py::object save_profile_figure(Call& c, const ProfileFigure& v) {
  import("matplotlib").attr("use")("Agg");
  py::module_ pyplot = import("matplotlib.pyplot");
  // numpy is needed only by the multi-profile branch of draw_figure; single sections pass None
  // instead.
  py::object np = v.single_section ? py::none() : py::object(import("numpy"));

  py::dict grid;
  py::list ratios;
  ratios.append(2);
  ratios.append(1);
  grid["height_ratios"] = ratios;
  grid["hspace"] = 0.05;
  py::object made = pyplot.attr("subplots")(2, 1, py::arg("figsize") = py::make_tuple(10, 8),
                                            py::arg("gridspec_kw") = grid);
  // subplots returns a figure and an axes array, and the array is unpacked into the Cp axes and
  // the section axes.
  std::vector<py::object> figure_and_axes = unpack(made, 2);
  const py::object& fig = figure_and_axes[0];
  try {
    std::vector<py::object> axes = unpack(figure_and_axes[1], 2);
    draw_figure(c, v, np, axes[0], axes[1]);
    pyplot.attr("savefig")(c.text("output_file"), py::arg("dpi") = 200, py::arg("bbox_inches") = "tight");
  } catch (...) {
    // A failed call must not leave its figure registered with pyplot.
    try {
      pyplot.attr("close")(fig);
    } catch (py::error_already_set&) {
    }
    throw;
  }
  pyplot.attr("close")(fig);
  // Returns the requested output path, not the result of savefig.
  return c.text("output_file");
}

py::object run_profile_driver(Call& c, const ProfileDriver& v) {
  import("os");
  // numpy is imported only when some scaling will use asarray; otherwise scale_section receives
  // None.
  py::object np = v.scaling == Scaling::none ? py::none() : py::object(import("numpy"));
  const CaseDir case_dir(c.text("case_dir"));
  py::list mesh_paths;
  if (v.two_designs) {
    mesh_paths = case_dir.resolve_each(c.arg("mesh_file"));
  } else {
    mesh_paths.append(case_dir.resolve(c.arg("mesh_file")));
  }

  // The files are resolved before this check, but no file is tested for existence until after the
  // time_step and count checks.
  if (c.int32("time_step") != -1) refuse(v.name, " reads one static VTP surface, so time_step must be -1.");
  if (v.two_designs) {
    if (mesh_paths.empty()) refuse(v.name, " requires at least one mesh file.");
    if (mesh_paths.size() > 2) refuse(v.name, " supports at most two mesh files.");
  }
  for (py::handle mesh_path : mesh_paths) case_dir.require_file(mesh_path, "Missing VTP mesh file: ");
  if (c.is_none("reference_pressure")) refuse(v.name, " requires reference_pressure.");
  if (c.is_none("pressure_coefficient_scale")) refuse(v.name, " requires pressure_coefficient_scale.");
  const py::object& plot_dir = case_dir.make_plots();
  py::object join = import("os").attr("path").attr("join");

  // Without a stations function there is one default-constructed Station, and its empty label
  // makes the output unnamed.
  const std::vector<Station> stations = v.stations != nullptr ? v.stations(c) : std::vector<Station>(1);
  const py::float_ reference(to_real_parsing_text(c.arg("reference_pressure")));
  const double scale_value = to_real_parsing_text(c.arg("pressure_coefficient_scale"));
  // Written as a negated comparison so that a NaN scale is refused too.
  if (!(std::fabs(scale_value) > 1.0e-18)) {
    throw py::value_error("pressure_coefficient_scale must be non-zero.");
  }
  const py::float_ scale(scale_value);
  // This order check runs only when the member asks for it and both bounds are given. Writing it
  // as a negated comparison also refuses NaN bounds.
  if (v.bound_order_test && !c.is_none("var_lower") && !c.is_none("var_upper")) {
    const double upper = to_real_parsing_text(c.arg("var_upper"));
    const double lower = to_real_parsing_text(c.arg("var_lower"));
    if (!(upper > lower)) throw py::value_error("var_upper must be greater than var_lower.");
  }
  const py::list styles = v.two_designs ? profile_styles(mesh_paths.size()) : py::list();

  py::list outputs;
  py::object figure_path;
  for (const Station& station : stations) {
    py::list profiles;
    // scaled is declared outside the mesh loop, so the single-design branch below uses the values
    // of the last, and only, mesh.
    Scaled scaled;
    for (std::size_t i = 0; i < mesh_paths.size(); ++i) {
      py::dict kwargs;
      kwargs["mesh_file"] = mesh_paths[i];
      if (station.span_location) kwargs["span_location"] = station.span_location;
      // The member's extract function must return exactly three items: x, z and pressure.
      std::vector<py::object> section = unpack(v.extract(c.module(), kwargs), 3);
      scaled = scale_section(np, v, station, std::move(section), reference, scale);
      py::dict profile;
      profile["x"] = scaled.x;
      profile["z"] = scaled.z;
      profile["cp"] = scaled.cp;
      if (v.two_designs) {
        profile["label"] = styles[i][py::str("label")];
        profile["style"] = styles[i][py::str("style")];
      } else {
        profile["label"] = "";
      }
      profiles.append(profile);
    }

    const bool named = !station.label.empty();
    // The label becomes a file suffix. A stem "cp" with the label "span_50%" gives
    // "cp_span_50%.png", which is why labels must be distinct.
    const py::str suffix(named ? "_" + station.label : std::string());
    py::object output_file = join(plot_dir, py::str(v.image_stem) + suffix + py::str(".png"));
    py::dict figure_kwargs;
    if (v.two_designs) {
      figure_kwargs["profiles"] = profiles;
      figure_kwargs["output_file"] = output_file;
    } else {
      figure_kwargs["x"] = scaled.x;
      figure_kwargs["z"] = scaled.z;
      figure_kwargs["cp"] = scaled.cp;
      figure_kwargs["output_file"] = output_file;
      figure_kwargs["iteration_label"] = "Static";
    }
    if (named) figure_kwargs["span_label"] = station.label;
    figure_kwargs["var_lower"] = c.arg("var_lower");
    figure_kwargs["var_upper"] = c.arg("var_upper");
    // figure_path is overwritten for each station. Only the last one survives when no stations
    // function exists.
    figure_path = v.save_figure(c.module(), figure_kwargs);

    const std::string dataset_label = std::string(v.dataset_label) + (named ? " at " + station.label : "");
    // The table is written from the same profiles as the figure, with the PNG path, so the module
    // can place the .dat file beside it.
    calls::save_pressure_profile_dat(c.module(), profiles, output_file, py::str(dataset_label));
    outputs.append(figure_path);
  }
  // A call with stations returns every figure path as a list. A call without stations returns the
  // single path itself.
  return v.stations != nullptr ? py::object(outputs) : figure_path;
}

std::vector<double> float_values(const py::object& values, std::vector<double> fallback) {
  // None yields the fallback as given. Any other iterable is converted element by element.
  if (values.is_none()) return fallback;
  std::vector<double> out;
  for (py::handle value : values) out.push_back(to_real_parsing_text(value));
  return out;
}

std::string span_label(double fraction) {
  // The fraction is printed as a percentage: 0.5 gives "span_50%" and 0.125 gives "span_12.5%".
  const double percent = fraction * 100.0;
  // round() refuses these with the interpreter's own errors.
  if (std::isnan(percent)) throw py::value_error("cannot convert float NaN to integer");
  if (std::isinf(percent)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
  const double nearest = std::nearbyint(percent);
  std::string text;
  // Values within 1e-9 of an integer are printed through a Python int, so large whole percentages
  // print as exact digits with no exponent.
  if (std::fabs(percent - nearest) < 1.0e-9) {
    text = py::str(steal(PyLong_FromDouble(nearest))).cast<std::string>();
  } else {
    char buffer[64];
    // "%g": six significant digits, locale-independent.
    char* end = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::general, 6).ptr;
    text.assign(buffer, end);
  }
  return "span_" + text + "%";
}

void require_distinct_labels(const std::vector<Station>& stations) {
  // Each pair is compared once, and the later of two clashing stations is named. Fractions 0.5 and
  // 0.5000000001 both give "span_50%" and raise.
  for (std::size_t i = 0; i < stations.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (stations[i].label == stations[j].label) {
        throw py::value_error("spanwise_fractions must give distinct span labels; " + stations[i].label +
                              " names two stations.");
      }
    }
  }
}

}  // namespace qp::scene
