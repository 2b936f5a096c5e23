// Airfoil pressure profile: a fixed cut placed from the surface's own bounds, one or two designs.
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/module_calls.hpp"
#include "scene/pressure_profile.hpp"
#include "scene/surface.hpp"
#include "units.hpp"

namespace qp {

namespace {

// The cut's origin: the middle of the x and z bounds, at the fixed y = 0.005.
py::list airfoil_cut_origin(const py::object& mesh_file) {
  // The lambda is run inside guarded_import, so a missing VTK raises with the message below.
  auto import_reader = [] { return import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader"); };
  py::object reader_type =
      guarded_import("VTK modules are required to plot the airfoil pressure profile.", import_reader);
  py::object reader = reader_type();
  // The flag is kept and checked together with the output, so a failed read, a None output and a
  // surface with zero points are all refused with the same message.
  const bool read = static_cast<bool>(scene::read_file(reader, mesh_file));
  py::object surface = reader.attr("GetOutput")();
  if (!read || surface.is_none() || surface.attr("GetNumberOfPoints")().cast<long long>() == 0) {
    raise_with_path(PyExc_RuntimeError, "Could not read a non-empty VTP surface: ", mesh_file);
  }
  // VTK bounds are ordered xmin, xmax, ymin, ymax, zmin, zmax, so indices 0–1 and 4–5 are x and z.
  py::object bounds = surface.attr("GetBounds")();
  auto bound = [&](int i) { return py::float_(bounds[py::int_(i)]).cast<double>(); };
  py::list origin;
  // For example, x in [0, 1] and z in [-0.06, 0.06] give the origin (0.5, 0.005, 0.0).
  origin.append((bound(0) + bound(1)) * 0.5);
  // y does not depend on the bounds; it is the fixed 0.005 that the docstring names.
  origin.append(0.005);
  origin.append((bound(4) + bound(5)) * 0.5);
  return origin;
}

py::object extract_airfoil_surface_profile(Call& c) {
  // The file is read here only for its bounds; the origin is then passed with the path to the
  // shared section cut.
  py::list origin = airfoil_cut_origin(c.text("mesh_file"));
  return scene::section_triple(c.module(), c.text("mesh_file"), origin, false);
}

py::object save_airfoil_pressure_profile_figure(Call& c) {
  // Built once. The title is one fixed piece with no argument after it; the arrays are taken as
  // floats, and the figure is closed when it is open.
  static const scene::ProfileFigure airfoil{
      .title = {{"Pressure profile on the airfoil.", nullptr}},
      .single_section = false,
      .float_arrays = true,
      .closing = scene::Closing::when_open,
      .default_limits = false,
  };
  return scene::save_profile_figure(c, airfoil);
}

py::object airfoil_plot_pressure_profile(Call& c) {
  // Two designs with the bound-order test, no scaling, and no stations, since the cut is placed by
  // extract_airfoil_surface_profile.
  static const scene::ProfileDriver airfoil{
      .name = "airfoil_plot_pressure_profile",
      .extract = scene::calls::extract_airfoil_surface_profile,
      .save_figure = scene::calls::save_airfoil_pressure_profile_figure,
      .image_stem = "airfoil_pressure_profile",
      .dataset_label = "Airfoil pressure-profile raw data",
      .two_designs = true,
      .bound_order_test = true,
      .scaling = scene::Scaling::none,
      .stations = nullptr,
  };
  return scene::run_profile_driver(c, airfoil);
}

}  // namespace

// Registers the cut (the only one with a docstring), the figure writer and the driver.
void define_airfoil_plot_pressure_profile(const Module& m) {
  m.def("extract_airfoil_surface_profile", {text("mesh_file")},
        docstring({"Cut an airfoil surface at y = 0.005 and return its ordered (x, z, p) section."}),
        extract_airfoil_surface_profile);
  m.def("save_airfoil_pressure_profile_figure",
        {object("profiles"), text("output_file"), object("var_lower", nullptr), object("var_upper", nullptr)},
        std::nullopt, save_airfoil_pressure_profile_figure);
  m.def("airfoil_plot_pressure_profile",
        {text("case_dir", "."), int32("time_step", -1), object("mesh_file", "VTK/boundary.vtp"),
         object("reference_pressure", nullptr), object("pressure_coefficient_scale", nullptr),
         object("var_lower", nullptr), object("var_upper", nullptr)},
        std::nullopt, airfoil_plot_pressure_profile);
}

}  // namespace qp
