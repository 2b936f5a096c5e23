// Colour lookup table and the airfoil flow-field images.
#include "runtime/imports.hpp"
#include "units.hpp"

namespace qp {

namespace {

// ---- colour lookup table ----

// colormap.lower(); None has no name to lower-case.
py::object lower_name(const Call& c) {
  if (c.is_none("colormap")) throw py::type_error("colormap must be a colour-map name (str), not None");
  return c.text("colormap").attr("lower")();
}

void fill_from_matplotlib(const Call& c, py::handle lut) {
  py::module_ matplotlib = import("matplotlib");
  py::dict cmap_map;
  cmap_map["rainbow"] = "rainbow";
  cmap_map["coolwarm"] = "coolwarm";
  cmap_map["viridis"] = "viridis";
  cmap_map["jet"] = "jet";
  cmap_map["grayscale"] = "gray";
  cmap_map["gray"] = "gray";
  py::object name = cmap_map.attr("get")(lower_name(c), "rainbow");
  py::object cmap = matplotlib.attr("colormaps").attr("get_cmap")(name).attr("resampled")(256);
  py::object set_value = lut.attr("SetTableValue");
  for (int i = 0; i < 256; ++i) {
    py::object rgba = cmap(i / 255.0);
    // r, g, b, a = rgba: exactly four values, as unpacking demands
    py::list values;
    for (py::handle v : rgba) values.append(v);
    if (py::len(values) != 4) {
      if (py::len(values) < 4) {
        raise(PyExc_ValueError, "not enough values to unpack (expected 4, got " + std::to_string(py::len(values)) + ")");
      }
      raise(PyExc_ValueError, "too many values to unpack (expected 4)");
    }
    set_value(i, values[0], values[1], values[2], 1.0);
  }
  lut.attr("Build")();
}

py::object build_lookup_table(Call& c) {
  py::object lut = import_from("vtkmodules.vtkCommonCore", "vtkLookupTable")();
  lut.attr("SetNumberOfTableValues")(256);
  lut.attr("SetRange")(c.arg("range_min"), c.arg("range_max"));
  lut.attr("SetVectorModeToMagnitude")();
  try {
    fill_from_matplotlib(c, lut);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    // No Matplotlib: a fixed ramp built by the table itself.
    py::object name = lower_name(c);
    if (name.equal(py::str("grayscale")) || name.equal(py::str("gray"))) {
      lut.attr("SetHueRange")(0.0, 0.0);
      lut.attr("SetSaturationRange")(0.0, 0.0);
      lut.attr("SetValueRange")(0.0, 1.0);
    } else {
      lut.attr("SetHueRange")(0.667, 0.0);
    }
    lut.attr("Build")();
  }
  return lut;
}

}  // namespace

void define_airfoil_plot_flow_field(const Module& m) {
  m.def("build_lookup_table", {text("colormap"), real("range_min"), real("range_max")}, std::nullopt,
        build_lookup_table);
}

}  // namespace qp
