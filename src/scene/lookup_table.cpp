#include "scene/lookup_table.hpp"

#include <vector>

#include "runtime/imports.hpp"
#include "runtime/unpack.hpp"

namespace qp::scene {

namespace {

// colormap.lower(); None has no name to lower-case.
py::object lower_name(const py::object& colormap) {
  if (colormap.is_none()) throw py::type_error("colormap must be a colour-map name (str), not None");
  return colormap.attr("lower")();
}

void fill_from_matplotlib(const py::object& colormap, py::handle lut) {
  py::module_ matplotlib = import("matplotlib");
  py::dict cmap_map;
  cmap_map["rainbow"] = "rainbow";
  cmap_map["coolwarm"] = "coolwarm";
  cmap_map["viridis"] = "viridis";
  cmap_map["jet"] = "jet";
  cmap_map["grayscale"] = "gray";
  cmap_map["gray"] = "gray";
  py::object name = cmap_map.attr("get")(lower_name(colormap), "rainbow");
  py::object cmap = matplotlib.attr("colormaps").attr("get_cmap")(name).attr("resampled")(256);
  py::object set_value = lut.attr("SetTableValue");
  for (int i = 0; i < 256; ++i) {
    const std::vector<py::object> rgba = unpack(cmap(i / 255.0), 4);  // r, g, b, a
    set_value(i, rgba[0], rgba[1], rgba[2], 1.0);
  }
  lut.attr("Build")();
}

}  // namespace

py::object build_lookup_table(const py::object& colormap, const py::object& range_min,
                              const py::object& range_max) {
  py::object lut = import_from("vtkmodules.vtkCommonCore", "vtkLookupTable")();
  lut.attr("SetNumberOfTableValues")(256);
  lut.attr("SetRange")(range_min, range_max);
  lut.attr("SetVectorModeToMagnitude")();
  try {
    fill_from_matplotlib(colormap, lut);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    // No Matplotlib: a fixed ramp built by the table itself.
    py::object name = lower_name(colormap);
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

}  // namespace qp::scene
