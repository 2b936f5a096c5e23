// Tables beside images, iteration axes, plane sections of surfaces and flow-field ranges.
#include <cmath>
#include <string>
#include <vector>

#include "core/float_text.hpp"
#include "core/section_walk.hpp"
#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/text_file.hpp"
#include "units.hpp"

namespace qp {

namespace {

py::object dat_path_from_image_path(Call& c) {
  py::object path = import("os").attr("path");
  py::object plot_dir = path.attr("dirname")(c.text("image_path"));
  py::object data_dir = path.attr("join")(plot_dir, "data");
  import("os").attr("makedirs")(data_dir, py::arg("exist_ok") = true);
  py::object image_name = path.attr("basename")(c.text("image_path"));
  py::object root = path.attr("splitext")(image_name)[py::int_(0)];
  return path.attr("join")(data_dir, root + c.text("data_suffix") + py::str(".dat"));
}

// One line: str() of each item, one blank between, a line feed behind.
void append_joined(std::string& line, py::handle items) {
  bool first = true;
  for (py::handle item : items) {
    if (!first) line += ' ';
    first = false;
    append_str(line, item);
  }
  line += '\n';
}

py::object write_dat_table(Call& c) {
  TextFile file(c.text("dat_path"));
  std::string line = "# ";
  append_joined(line, c.arg("headers"));
  file.write(line);
  for (py::handle row : c.arg("rows")) {
    line.clear();
    append_joined(line, row);
    file.write(line);
  }
  file.close();
  return py::none();
}

// float() of an item of a profile's "x", "z" or "cp".
double profile_number(py::handle values, Py_ssize_t index) {
  // Objects without the sequence protocol (mappings keyed by position) still index; a sequence's own
  // error (a short "z" or "cp") is raised as it is, its __getitem__ called once.
  py::object item = py::reinterpret_steal<py::object>(
      PySequence_Check(values.ptr()) ? PySequence_GetItem(values.ptr(), index)
                                     : PyObject_GetItem(values.ptr(), py::int_(index).ptr()));
  if (!item) throw py::error_already_set();
  return float_value(item);
}

py::object save_pressure_profile_dat(Call& c) {
  py::object dat_path =
      c.module().call("dat_path_from_image_path", c.text("output_file"), "_surface_ordered");
  TextFile file(dat_path);
  std::string line = "# ";
  append_str(line, c.text("dataset_label"));
  line +=
      "\n# ordered_surface_path: true\n# do_not_sort_by: x_over_c\n"
      "# row_order: use rows exactly as written for plotting and overlays\n";
  file.write(line);

  // A one-shot iterable is taken into a list so that every profile, not just the first, is written.
  py::object profiles = c.arg("profiles");
  if (!PyList_Check(profiles.ptr()) && !PyTuple_Check(profiles.ptr()) && !py::hasattr(profiles, "__len__")) {
    profiles = py::list(profiles);
  }
  Py_ssize_t idx = 0;
  for (py::handle profile : profiles) {
    py::object label = profile.attr("get")("label", "");
    const std::string number = std::to_string(idx + 1);
    line = "# profile " + number + ": ";
    if (py::len(py::str(label).attr("strip")()) == 0) {
      line += "profile_" + number;
    } else {
      py::object text = py::reinterpret_steal<py::object>(PyObject_Format(label.ptr(), nullptr));
      if (!text) throw py::error_already_set();
      append_str(line, text);
    }
    line += "\n# point_order x_over_c z_over_c cp\n";
    file.write(line);

    py::object x = profile[py::str("x")];
    py::object z = profile[py::str("z")];
    py::object cp = profile[py::str("cp")];
    const Py_ssize_t count = py::len(x);
    for (Py_ssize_t row = 0; row < count; ++row) {
      line = std::to_string(row);
      for (py::handle values : {x, z, cp}) {
        line += ' ';
        core::append_double(line, profile_number(values, row));
      }
      line += '\n';
      file.write(line);
    }
    if (idx < static_cast<Py_ssize_t>(py::len(profiles)) - 1) file.write("\n");
    ++idx;
  }
  file.close();
  return py::none();
}

py::object build_iteration_axis(Call& c) {
  py::module_ np = import("numpy");
  if (c.int32("iteration_stride") < 1) throw py::value_error("iteration_stride must be a positive integer.");
  py::object axis =
      np.attr("arange")(c.int32("n_samples"), py::arg("dtype") = import("builtins").attr("int"));
  return axis * py::int_(c.int32("iteration_stride"));
}

py::object format_iteration_sampling_label(Call& c) {
  const std::int32_t stride = c.int32("iteration_stride");
  if (stride == 1) return py::str("printed every iteration");
  return py::str("printed every " + std::to_string(stride) + " iterations");
}

// ---- plane sections and flow-field ranges ----

// float(sequence[index]), as the interpreter takes and converts it.
py::object item_as_float(py::handle sequence, int index) {
  return python_float(sequence[py::int_(index)]);
}

// The value of each listed point; an array of several components gives the magnitude of the point's tuple.
std::vector<double> point_values(py::handle data_array, std::span<const std::int64_t> ids) {
  const auto components =
      static_cast<std::size_t>(py::cast<long>(data_array.attr("GetNumberOfComponents")()));
  std::vector<double> values(ids.size());
  visit_buffer(data_array, [&](const auto* data, std::size_t) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto* tuple = data + components * static_cast<std::size_t>(ids[i]);
      if (components == 1) {
        values[i] = static_cast<double>(tuple[0]);
        continue;
      }
      double squared = 0.0;
      for (std::size_t k = 0; k < components; ++k)
        squared += static_cast<double>(tuple[k]) * static_cast<double>(tuple[k]);
      values[i] = std::sqrt(squared);
    }
  });
  return values;
}

py::object extract_sectional_data(Call& c) {
  py::module_ np = import("numpy");
  py::object reader_type, cell_to_point_type, cutter_type, stripper_type, plane_type;
  guarded_import("VTK modules are required to extract sectional data from a VTP surface.", [&] {
    reader_type = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
    cell_to_point_type = import_from("vtkmodules.vtkFiltersCore", "vtkCellDataToPointData");
    cutter_type = import_from("vtkmodules.vtkFiltersCore", "vtkCutter");
    stripper_type = import_from("vtkmodules.vtkFiltersCore", "vtkStripper");
    plane_type = import_from("vtkmodules.vtkCommonDataModel", "vtkPlane");
  });

  py::object reader = reader_type();
  reader.attr("SetFileName")(c.text("input_file"));
  reader.attr("Update")();
  py::object cell_to_point = cell_to_point_type();
  cell_to_point.attr("SetInputConnection")(reader.attr("GetOutputPort")());
  cell_to_point.attr("Update")();
  py::object surface = cell_to_point.attr("GetOutput")();
  if (surface.is_none() || py::cast<long long>(surface.attr("GetNumberOfPoints")()) == 0) {
    raise_with_path(PyExc_RuntimeError, "Could not read a non-empty VTP surface: ", c.text("input_file"));
  }

  py::object plane = plane_type();
  const py::handle origin = c.arg("section_origin"), normal = c.arg("section_normal");
  plane.attr("SetOrigin")(item_as_float(origin, 0), item_as_float(origin, 1), item_as_float(origin, 2));
  plane.attr("SetNormal")(item_as_float(normal, 0), item_as_float(normal, 1), item_as_float(normal, 2));

  py::object cutter = cutter_type();
  cutter.attr("SetCutFunction")(plane);
  cutter.attr("SetInputData")(surface);
  cutter.attr("Update")();

  py::object stripper = stripper_type();
  stripper.attr("SetInputConnection")(cutter.attr("GetOutputPort")());
  // Joining is asked for where this VTK offers it; any failure of the lookup means it does not.
  py::object join =
      py::reinterpret_steal<py::object>(PyObject_GetAttrString(stripper.ptr(), "JoinContiguousSegmentsOn"));
  if (join) {
    join();
  } else {
    PyErr_Clear();
  }
  stripper.attr("Update")();
  py::object section = stripper.attr("GetOutput")();

  const auto n_points = py::cast<std::int64_t>(section.attr("GetNumberOfPoints")());
  if (n_points == 0 || py::cast<std::int64_t>(section.attr("GetNumberOfLines")()) == 0) {
    raise(PyExc_RuntimeError, "Could not extract a non-empty section from the VTP surface.");
  }
  py::object data_array = section.attr("GetPointData")().attr("GetArray")(c.text("array_name"));
  if (data_array.is_none()) {
    raise(PyExc_RuntimeError, py::str("Array '") + py::str(c.text("array_name")) +
                                  py::str("' is not available on the extracted section."));
  }

  // The walk itself runs on the buffers of the cut: connectivity, coordinates, values.
  py::object lines = section.attr("GetLines")();
  const std::vector<std::int64_t> offsets = buffer_values<std::int64_t>(lines.attr("GetOffsetsArray")());
  const std::vector<std::int64_t> id_list = buffer_values<std::int64_t>(lines.attr("GetConnectivityArray")());
  const auto n_tuples = py::cast<std::int64_t>(data_array.attr("GetNumberOfTuples")());
  const std::vector<core::Polyline> polylines =
      core::decode_polylines(offsets, id_list, std::min(n_points, n_tuples));
  if (polylines.empty())
    raise(PyExc_RuntimeError, "Could not build an ordered section polyline from the cut result.");
  const std::vector<double> xyz = buffer_values<double>(section.attr("GetPoints")().attr("GetData")());
  const core::Polyline best =
      polylines[core::choose_polyline(id_list, polylines, xyz, c.flag("keep_most_upstream_component"))];
  const std::span<const std::int64_t> ids(id_list.data() + best.first, best.count);

  const auto n = static_cast<py::ssize_t>(best.count);
  py::object points = np.attr("empty")(py::make_tuple(n, 3), "float64");
  double* point_data = float64_storage(points);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) point_data[3 * i + k] = xyz[3 * static_cast<std::size_t>(ids[i]) + k];
  }
  py::object values = np.attr("empty")(n, "float64");
  const std::vector<double> value_list = point_values(data_array, ids);
  std::copy(value_list.begin(), value_list.end(), float64_storage(values));
  py::object cumulative_distance = np.attr("zeros")(n, "float64");
  core::cumulative_length({point_data, 3 * best.count}, {float64_storage(cumulative_distance), best.count});

  py::object all_rows = py::reinterpret_steal<py::object>(PySlice_New(nullptr, nullptr, nullptr));
  if (!all_rows) throw py::error_already_set();
  py::dict result;
  result["points"] = points;
  result["x"] = points[py::make_tuple(all_rows, 0)];
  result["y"] = points[py::make_tuple(all_rows, 1)];
  result["z"] = points[py::make_tuple(all_rows, 2)];
  result["values"] = values;
  result["s"] = cumulative_distance;
  return result;
}

py::object compute_flow_field_range(Call& c) {
  py::object reader_type, cell_to_point_type;
  guarded_import("VTK XML reader modules are required to compute the flow-field range.", [&] {
    reader_type = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
    cell_to_point_type = import_from("vtkmodules.vtkFiltersCore", "vtkCellDataToPointData");
  });
  py::object range_min = py::none(), range_max = py::none();
  for (py::handle surface_file : c.arg("surface_files")) {
    py::object reader = reader_type();
    reader.attr("SetFileName")(surface_file);
    reader.attr("Update")();
    py::object cell_to_point = cell_to_point_type();
    cell_to_point.attr("SetInputConnection")(reader.attr("GetOutputPort")());
    cell_to_point.attr("Update")();
    py::object field_array =
        cell_to_point.attr("GetOutput")().attr("GetPointData")().attr("GetArray")(c.text("flow_field"));
    if (field_array.is_none()) {
      py::str message("Flow-field array '{}' is not available in {}.");
      raise(PyExc_RuntimeError, message.format(c.text("flow_field"), surface_file));
    }
    py::object current_range = field_array.attr("GetRange")(-1);
    py::object low = current_range[py::int_(0)], high = current_range[py::int_(1)];
    if (range_min.is_none() || low < range_min) range_min = low;
    if (range_max.is_none() || high > range_max) range_max = high;
  }
  return py::make_tuple(range_min, range_max);
}

}  // namespace

void define_general_helpers(const Module& m) {
  m.set("DEFAULT_ITERATION_PLOT_STRIDE", py::int_(10));
  m.def("dat_path_from_image_path", {text("image_path"), text("data_suffix", "")},
        docstring({"Return the sibling `.dat` path for a plot image path."}), dat_path_from_image_path);
  m.def("write_dat_table", {text("dat_path"), object("headers"), object("rows")},
        docstring({"Write a whitespace-separated table with a comment header."}), write_dat_table);
  m.def("save_pressure_profile_dat",
        {object("profiles"), text("output_file"), text("dataset_label", "Pressure-profile raw data")},
        docstring({"Save one or more pressure profiles into a same-name `.dat` file.",
                   "Each profile dict must contain `x`, `z`, `cp`, and optional `label`."}),
        save_pressure_profile_dat);
  m.def("build_iteration_axis",
        {int32("n_samples"), int32("iteration_stride", m.int32_variable("DEFAULT_ITERATION_PLOT_STRIDE"))},
        docstring(
            {"Build the x-axis values for histories sampled every `iteration_stride` iterations.", "",
             "Example:", "    `build_iteration_axis(4, iteration_stride=10)` returns `[0, 10, 20, 30]`."}),
        build_iteration_axis);
  m.def("format_iteration_sampling_label",
        {int32("iteration_stride", m.int32_variable("DEFAULT_ITERATION_PLOT_STRIDE"))},
        docstring({"Return a human-readable sampling label for iteration-history plot titles."}),
        format_iteration_sampling_label);
  m.def("extract_sectional_data",
        {text("input_file"), object("section_origin"), object("section_normal"), text("array_name", "p"),
         flag("keep_most_upstream_component", false)},
        docstring({"Cut one `.vtp` surface with a plane and return one ordered section.", "",
                   "The returned order comes from the cut-line connectivity produced by VTK,",
                   "not from any manual geometric sorting."}),
        extract_sectional_data);
  m.def("compute_flow_field_range", {object("surface_files"), text("flow_field")},
        docstring({"Compute one scalar range across one or more static VTP surface files.", "",
                   "Inputs:", "- surface_files: iterable of VTP surface-file paths",
                   "- flow_field: scalar array name to inspect", "",
                   "Returns:", "- `(range_min, range_max)` covering all requested files"}),
        compute_flow_field_range);
}

}  // namespace qp
