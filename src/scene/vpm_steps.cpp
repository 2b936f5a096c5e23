#include "scene/vpm_steps.hpp"

#include <string>

#include "runtime/function.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/file_path.hpp"
#include "scene/magnitude.hpp"
#include "scene/module_calls.hpp"
#include "scene/surface.hpp"
#include "scene/xdmf_check.hpp"

namespace qp::scene {

namespace {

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

// Selects every entry of one of the XDMF reader's lists (point arrays, cell arrays, grids) by name.
void enable_all(const py::object& reader, const char* what) {
  const std::string kind(what);
  py::object name_of = reader.attr(("Get" + kind + "Name").c_str());
  py::object set_status = reader.attr(("Set" + kind + "Status").c_str());
  const long count = reader.attr(("GetNumberOf" + kind + "s").c_str())().cast<long>();
  for (long i = 0; i < count; ++i) set_status(name_of(i), 1);
}

// An XDMF file of a step: its entry key, the vector whose magnitude it gains, and where the range goes.
struct StepField {
  const char* key;
  const char* vector_name;
  const char* out_name;
  const char* range_key;  // none: the range is not kept
};

// The first dataset in the reader's collections, however deep they nest; None when they hold none.
py::object first_dataset(const py::object& data, const py::object& multiblock_type) {
  if (!py::isinstance(data, multiblock_type)) return data;
  const long blocks = data.attr("GetNumberOfBlocks")().cast<long>();
  for (long i = 0; i < blocks; ++i) {
    py::object found = first_dataset(data.attr("GetBlock")(i), multiblock_type);
    if (!found.is_none()) return found;
  }
  return py::none();
}

// A file that reads as nothing keeps its place in the step as None; the page cannot say why a layer is
// missing, so the log names the file.
py::object reported_read(py::object dataset, py::handle path) {
  if (dataset.is_none()) py::print(py::str("[vpm_trame_view] could not read ") + py::str(path));
  return dataset;
}

}  // namespace

py::list vpm_discover_timesteps(const Module& m, const py::object& case_dir) {
  py::object join = import("os").attr("path").attr("join");
  py::object glob = import("glob").attr("glob");
  py::module_ re = import("re");

  py::object sol_dir = join(case_dir, "solution");
  py::object fdom_dir = join(case_dir, "solution-fdom");
  py::list pfield_files = matching_files(glob, join, sol_dir, "solution_pfield.*.xmf");
  py::list static_files = matching_files(glob, join, sol_dir, "solution_staticpfield.*.xmf");
  py::list fdom_files = matching_files(glob, join, fdom_dir, "solution_fdom.*.xmf");
  py::list geom_files = matching_files(glob, join, sol_dir, "solution_Rotor_Blade*_loft.*.vtk");

  py::object step_re_xmf = re.attr("compile")(R"(\.(\d+)\.xmf$)");
  py::object step_re_vtk = re.attr("compile")(R"(_loft\.(\d+)\.vtk$)");

  py::object index_xmf =
      m.nested("_vpm_discover_timesteps", "_index_xmf", {object("paths")},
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
  if (!all_steps) fail();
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

py::object vpm_read_xmf(const py::object& path) {
  py::object reader_type = import_from("vtkmodules.vtkIOXdmf2", "vtkXdmfReader");
  py::object multiblock_type = import_from("vtkmodules.vtkCommonDataModel", "vtkMultiBlockDataSet");
  refuse_nul_path(path);
  const XdmfInput input = xdmf_input(path);
  if (!input.readable) return py::none();

  py::object reader = reader_type();
  reader.attr("SetFileName")(path);
  if (!input.text.is_none()) {
    reader.attr("ReadFromInputStringOn")();
    reader.attr("SetBinaryInputString")(input.text, py::len(input.text));
  }
  reader.attr("UpdateInformation")();
  for (const char* what : {"PointArray", "CellArray", "Grid"}) enable_all(reader, what);
  reader.attr("Update")();
  return first_dataset(reader.attr("GetOutput")(), multiblock_type);
}

py::object vpm_read_vtk(const py::object& path) {
  py::object reader = legacy_reader(path);
  reader.attr("ReadAllScalarsOn")();
  reader.attr("ReadAllVectorsOn")();
  reader.attr("ReadAllNormalsOn")();
  // A loft the checks refuse is shown as missing, as an unreadable XDMF file of the step is.
  if (!read_file(reader, path)) return py::none();
  return reader.attr("GetOutput")();
}

py::object vpm_add_magnitude(const py::object& dataset, const py::object& vector_name,
                             const py::object& out_name) {
  const NumpyBridge numpy = import_numpy_bridge();  // before any test: a missing NumPy always fails

  if (dataset.is_none()) return py::none();
  py::object pdata = dataset.attr("GetPointData")();
  py::object array = pdata.attr("GetArray")(vector_name);
  if (array.is_none()) return py::none();

  const Magnitudes magnitudes = magnitudes_of(array, numpy);
  magnitudes.array.attr("SetName")(out_name);
  pdata.attr("AddArray")(magnitudes.array);
  pdata.attr("SetActiveScalars")(out_name);
  return py::make_tuple(magnitudes.min, magnitudes.max);
}

py::dict vpm_load_timestep(const Module& m, const py::object& ts_entry) {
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
    py::object dataset = reported_read(calls::vpm_read_xmf(m, path), path);
    out[field.key] = dataset;
    py::object range = calls::vpm_add_magnitude(m, dataset, field.vector_name, field.out_name);
    if (field.range_key != nullptr) out[field.range_key] = range;
  }
  for (py::handle path : ts_entry["geometry"])
    geometry.append(reported_read(calls::vpm_read_vtk(m, path), path));
  return out;
}

}  // namespace qp::scene
