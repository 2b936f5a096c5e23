#include "scene/lookup_table.hpp"

#include <pybind11/numpy.h>

#include <vector>

#include "runtime/imports.hpp"
#include "runtime/unpack.hpp"

namespace qp::scene {

namespace {

// How a table's name chooses its colours: a Matplotlib map, or without Matplotlib a grey or a
// blue-to-red ramp.
struct ColourNames {
  py::object (*matplotlib_map)(const py::object& name);
  bool (*grayscale)(const py::object& name);
};

// Entry i gets the map's colour at i / 255.0 with alpha 1.0. One call of the map on the 256 positions gives
// what 256 calls would at a fraction of the cost; a map that does not answer an array with 256 RGBA rows is
// called per entry, with the interpreter's unpacking errors.
void fill_table(py::handle lut, py::handle cmap) {
  py::object set_value = lut.attr("SetTableValue");
  py::object positions =
      py::module_::import("numpy").attr("arange")(256, py::arg("dtype") = "float64") / py::float_(255.0);
  py::object answer = cmap(positions);
  if (py::isinstance<py::array>(answer)) {
    py::array_t<double, py::array::c_style | py::array::forcecast> rgba(answer);
    if (rgba.ndim() == 2 && rgba.shape(0) == 256 && rgba.shape(1) == 4) {
      auto colours = rgba.unchecked<2>();
      for (py::ssize_t i = 0; i < 256; ++i) set_value(i, colours(i, 0), colours(i, 1), colours(i, 2), 1.0);
      return;
    }
  }
  for (int i = 0; i < 256; ++i) {
    const std::vector<py::object> rgba = unpack(cmap(i / 255.0), 4);  // r, g, b, a
    set_value(i, rgba[0], rgba[1], rgba[2], 1.0);
  }
}

py::object lookup_table(const py::object& name, const py::object& range_min, const py::object& range_max,
                        const ColourNames& names) {
  py::object lut = import_from("vtkmodules.vtkCommonCore", "vtkLookupTable")();
  lut.attr("SetNumberOfTableValues")(256);
  lut.attr("SetRange")(range_min, range_max);
  lut.attr("SetVectorModeToMagnitude")();
  try {
    py::module_ matplotlib = import("matplotlib");
    py::object cmap =
        matplotlib.attr("colormaps").attr("get_cmap")(names.matplotlib_map(name)).attr("resampled")(256);
    fill_table(lut, cmap);
    lut.attr("Build")();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    // No Matplotlib: a fixed ramp built by the table itself.
    if (names.grayscale(name)) {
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

// colormap.lower(); None has no name to lower-case.
py::object lower_name(const py::object& colormap) {
  if (colormap.is_none()) throw py::type_error("colormap must be a colour-map name (str), not None");
  return colormap.attr("lower")();
}

const ColourNames flow_field_names{
    .matplotlib_map =
        [](const py::object& colormap) {
          py::dict cmap_map;
          cmap_map["rainbow"] = "rainbow";
          cmap_map["coolwarm"] = "coolwarm";
          cmap_map["viridis"] = "viridis";
          cmap_map["jet"] = "jet";
          cmap_map["grayscale"] = "gray";
          cmap_map["gray"] = "gray";
          return py::object(cmap_map.attr("get")(lower_name(colormap), "rainbow"));
        },
    .grayscale =
        [](const py::object& colormap) {
          py::object name = lower_name(colormap);
          return name.equal(py::str("grayscale")) || name.equal(py::str("gray"));
        },
};

const ColourNames viewer_names{
    .matplotlib_map =
        [](const py::object& colormap_name) {
          py::dict cmap_map;
          cmap_map["Rainbow"] = "rainbow";
          cmap_map["CoolWarm"] = "coolwarm";
          cmap_map["Viridis"] = "viridis";
          cmap_map["Jet"] = "jet";
          cmap_map["Grayscale"] = "gray";
          return py::object(cmap_map.attr("get")(colormap_name, "rainbow"));
        },
    .grayscale = [](const py::object& colormap_name) { return colormap_name.equal(py::str("Grayscale")); },
};

}  // namespace

py::object build_lookup_table(const py::object& colormap, const py::object& range_min,
                              const py::object& range_max) {
  return lookup_table(colormap, range_min, range_max, flow_field_names);
}

py::object build_trame_lut(const py::object& colormap_name, const py::object& vmin, const py::object& vmax) {
  return lookup_table(colormap_name, vmin, vmax, viewer_names);
}

}  // namespace qp::scene
