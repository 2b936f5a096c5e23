// VPM case steps: discovery from file names, the step file readers, magnitude arrays and step loading.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/vector_magnitude.hpp"
#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"
#include "scene/module_calls.hpp"
#include "units.hpp"

namespace qp {

namespace {

// ---- step discovery ----

// The paths in `dir` whose names match `pattern`, in listing order. The directory is the lister's root, never
// part of the pattern, so glob characters in a case path ("runs/case[1]") name that directory only.
py::list matching_files(const py::object& glob, const py::object& join, const py::object& dir,
                        const char* pattern) {
  py::list paths;
  for (py::handle name : glob(pattern, py::arg("root_dir") = dir)) paths.append(join(dir, name));
  return paths;
}

// Step number to path: a later file of a step replaces an earlier one; a path without a step is skipped.
py::dict index_by_step(const py::object& step_re, const py::object& paths) {
  py::dict by_step;
  for (py::handle path : paths) {
    py::object match = step_re.attr("search")(path);
    if (!match.is_none()) by_step[py::int_(match.attr("group")(1))] = path;
  }
  return by_step;
}

py::object discover_timesteps(Call& c) {
  py::object join = import("os").attr("path").attr("join");
  py::object glob = import("glob").attr("glob");
  py::module_ re = import("re");

  const py::object& case_dir = c.text("case_dir");
  py::object sol_dir = join(case_dir, "solution");
  py::object fdom_dir = join(case_dir, "solution-fdom");
  py::list pfield_files = matching_files(glob, join, sol_dir, "solution_pfield.*.xmf");
  py::list static_files = matching_files(glob, join, sol_dir, "solution_staticpfield.*.xmf");
  py::list fdom_files = matching_files(glob, join, fdom_dir, "solution_fdom.*.xmf");
  py::list geom_files = matching_files(glob, join, sol_dir, "solution_Rotor_Blade*_loft.*.vtk");

  py::object step_re_xmf = re.attr("compile")(R"(\.(\d+)\.xmf$)");
  py::object step_re_vtk = re.attr("compile")(R"(_loft\.(\d+)\.vtk$)");

  py::object index_xmf = c.module().nested(
      "_vpm_discover_timesteps", "_index_xmf", {object("paths")},
      [step_re_xmf](Call& k) -> py::object { return index_by_step(step_re_xmf, k.arg("paths")); });
  py::dict pfield_map = index_xmf(pfield_files);
  py::dict static_map = index_xmf(static_files);
  py::dict fdom_map = index_xmf(fdom_files);

  py::dict geom_map;
  for (py::handle path : geom_files) {
    py::object match = step_re_vtk.attr("search")(path);
    if (match.is_none()) continue;
    py::list lofts = geom_map.attr("setdefault")(py::int_(match.attr("group")(1)), py::list());
    lofts.append(path);
  }
  for (auto item : geom_map) item.second.attr("sort")();

  py::set steps;
  for (const py::dict& map : {pfield_map, static_map, fdom_map, geom_map}) {
    for (auto item : map) steps.add(item.first);
  }
  py::list all_steps = py::reinterpret_steal<py::list>(PySequence_List(steps.ptr()));
  if (!all_steps) throw py::error_already_set();
  all_steps.attr("sort")();

  py::list timesteps;
  for (py::handle step : all_steps) {
    py::dict entry;
    entry["step"] = step;
    entry["pfield"] = pfield_map.attr("get")(step);
    entry["staticpfield"] = static_map.attr("get")(step);
    entry["fdom"] = fdom_map.attr("get")(step);
    entry["geometry"] = geom_map.contains(step) ? py::object(geom_map[step]) : py::list();
    timesteps.append(entry);
  }
  return timesteps;
}

// ---- step file readers ----

// Selects every entry of one of the XDMF reader's lists (point arrays, cell arrays, grids) by name.
void enable_all(const py::object& reader, const char* what) {
  const std::string kind(what);
  py::object name_of = reader.attr(("Get" + kind + "Name").c_str());
  py::object set_status = reader.attr(("Set" + kind + "Status").c_str());
  const long count = reader.attr(("GetNumberOf" + kind + "s").c_str())().cast<long>();
  for (long i = 0; i < count; ++i) set_status(name_of(i), 1);
}

py::object read_xmf(Call& c) {
  py::object reader_type = import_from("vtkmodules.vtkIOXdmf2", "vtkXdmfReader");
  py::object multiblock_type = import_from("vtkmodules.vtkCommonDataModel", "vtkMultiBlockDataSet");

  py::object reader = reader_type();
  reader.attr("SetFileName")(c.text("path"));
  reader.attr("UpdateInformation")();
  for (const char* what : {"PointArray", "CellArray", "Grid"}) enable_all(reader, what);
  reader.attr("Update")();
  py::object out = reader.attr("GetOutput")();
  if (!py::isinstance(out, multiblock_type)) return out;
  const long blocks = out.attr("GetNumberOfBlocks")().cast<long>();
  for (long i = 0; i < blocks; ++i) {
    py::object block = out.attr("GetBlock")(i);
    if (!block.is_none()) return block;
  }
  return py::none();
}

py::object read_vtk(Call& c) {
  py::object reader = import_from("vtkmodules.vtkIOLegacy", "vtkDataSetReader")();
  reader.attr("SetFileName")(c.text("path"));
  reader.attr("ReadAllScalarsOn")();
  reader.attr("ReadAllVectorsOn")();
  reader.attr("ReadAllNormalsOn")();
  reader.attr("Update")();
  return reader.attr("GetOutput")();
}

// ---- magnitudes and step loading ----

struct Magnitudes {
  py::object array;  // the new VTK array, not yet named
  double min;
  double max;
};

// The magnitudes computed over the VTK array's own buffer when it holds floats or doubles in rows NumPy sums
// left to right and every magnitude is finite; nothing otherwise: NumPy handles those arrays, with its own
// overflow warnings and NaN ranges.
std::optional<Magnitudes> native_magnitudes(const py::object& array) {
  const std::size_t components = array.attr("GetNumberOfComponents")().cast<std::size_t>();
  if (components < 1 || components > core::max_magnitude_components) return std::nullopt;
  std::optional<py::buffer_info> values;
  try {
    values = request_buffer(array, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_BufferError) && !e.matches(PyExc_TypeError)) throw;
    return std::nullopt;
  }
  const py::buffer_info& info = *values;
  std::string_view format = info.format;
  if (!format.empty() && (format[0] == '<' || format[0] == '=' || format[0] == '@')) format.remove_prefix(1);
  const std::size_t tuples = array.attr("GetNumberOfTuples")().cast<std::size_t>();
  const std::size_t count = static_cast<std::size_t>(info.size);
  if ((format != "f" && format != "d") || count != tuples * components) return std::nullopt;

  // numpy_to_vtk's own array type for float64 values.
  py::object magnitudes = import_from("vtkmodules.vtkCommonCore", "vtkTypeFloat64Array")();
  magnitudes.attr("SetNumberOfComponents")(1);
  magnitudes.attr("SetNumberOfTuples")(tuples);
  std::span<double> out(tuples == 0 ? nullptr : float64_storage(magnitudes), tuples);
  const core::MagnitudeRange range =
      format == "f" ? core::tuple_magnitudes({static_cast<const float*>(info.ptr), count}, components, out)
                    : core::tuple_magnitudes({static_cast<const double*>(info.ptr), count}, components, out);
  if (!range.finite) return std::nullopt;
  return Magnitudes{magnitudes, range.min, range.max};
}

// NumPy's expression, for the arrays the native pass leaves alone (integers, long rows, arrays without a
// buffer).
Magnitudes numpy_magnitudes(const py::object& array, const py::module_& np, const py::object& vtk_to_numpy,
                            const py::object& numpy_to_vtk) {
  py::object np_vec = vtk_to_numpy(array);
  py::object mag = np_vec.attr("ndim").cast<long>() == 1
                       ? np.attr("abs")(np_vec)
                       : np.attr("linalg").attr("norm")(np_vec, py::arg("axis") = 1);
  py::object magnitudes = numpy_to_vtk(mag.attr("astype")(np.attr("float64")), py::arg("deep") = 1);
  if (py::len(mag) == 0) return {magnitudes, 0.0, 0.0};
  return {magnitudes, float_value(mag.attr("min")()), float_value(mag.attr("max")())};
}

py::object add_magnitude(Call& c) {
  py::module_ np = import("numpy");
  py::object vtk_to_numpy = import_from("vtkmodules.util.numpy_support", "vtk_to_numpy");
  py::object numpy_to_vtk = import_from("vtkmodules.util.numpy_support", "numpy_to_vtk");

  const py::object& dataset = c.arg("dataset");
  if (dataset.is_none()) return py::none();
  py::object pdata = dataset.attr("GetPointData")();
  py::object array = pdata.attr("GetArray")(c.text("vector_name"));
  if (array.is_none()) return py::none();

  std::optional<Magnitudes> native = native_magnitudes(array);
  const Magnitudes magnitudes = native ? *native : numpy_magnitudes(array, np, vtk_to_numpy, numpy_to_vtk);
  const py::object& out_name = c.text("out_name");
  magnitudes.array.attr("SetName")(out_name);
  pdata.attr("AddArray")(magnitudes.array);
  pdata.attr("SetActiveScalars")(out_name);
  return py::make_tuple(magnitudes.min, magnitudes.max);
}

// An XDMF file of a step: its entry key, the vector whose magnitude it gains, and where the range goes.
struct StepField {
  const char* key;
  const char* vector_name;
  const char* out_name;
  const char* range_key;  // none: the range is not kept
};

py::object load_timestep(Call& c) {
  const Module& m = c.module();
  const py::object& ts_entry = c.arg("ts_entry");
  py::dict out;
  for (const char* key : {"pfield", "staticpfield", "fdom"}) out[key] = py::none();
  py::list geometry;
  out["geometry"] = geometry;
  out["magGamma_range"] = py::none();
  out["magW_range"] = py::none();

  for (const StepField& field : {StepField{"pfield", "Gamma", "magGamma", "magGamma_range"},
                                 StepField{"staticpfield", "Gamma", "magGamma", nullptr},
                                 StepField{"fdom", "W", "magW", "magW_range"}}) {
    py::object path = ts_entry[field.key];
    if (!to_flag(path)) continue;
    py::object dataset = scene::calls::vpm_read_xmf(m, path);
    out[field.key] = dataset;
    py::object range = scene::calls::vpm_add_magnitude(m, dataset, field.vector_name, field.out_name);
    if (field.range_key != nullptr) out[field.range_key] = range;
  }
  for (py::handle geom_path : ts_entry["geometry"]) geometry.append(scene::calls::vpm_read_vtk(m, geom_path));
  return out;
}

}  // namespace

void define_vpm_trame_view(const Module& m) {
  m.def("_vpm_discover_timesteps", {text("case_dir")}, std::nullopt, discover_timesteps);
  m.def("_vpm_read_xmf", {text("path")}, std::nullopt, read_xmf);
  m.def("_vpm_read_vtk", {text("path")}, std::nullopt, read_vtk);
  m.def("_vpm_add_magnitude", {object("dataset"), text("vector_name"), text("out_name")}, std::nullopt,
        add_magnitude);
  m.def("_vpm_load_timestep", {exact_dict("ts_entry")}, std::nullopt, load_timestep);
}

}  // namespace qp
