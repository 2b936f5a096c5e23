// Tables beside images and iteration axes, and the registration of the plane sections of surfaces
// and flow-field ranges.
#include <cmath>
#include <string>
#include <vector>

#include "core/float_text.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/text_file.hpp"
#include "scene/module_calls.hpp"
#include "scene/sections.hpp"
#include "units.hpp"

namespace qp {

namespace {

// Builds the path of the table that goes with a plot image, creating the "data" folder beside the
// image if needed. For example, "plots/a.png" with suffix "_x" gives "plots/data/a_x.dat".
py::object dat_path_from_image_path(Call& c) {
  py::object path = import("os").attr("path");
  py::object plot_dir = path.attr("dirname")(c.text("image_path"));
  py::object data_dir = path.attr("join")(plot_dir, "data");
  import("os").attr("makedirs")(data_dir, py::arg("exist_ok") = true);
  py::object image_name = path.attr("basename")(c.text("image_path"));
  // splitext removes only the last extension, so "a.b.png" keeps the root "a.b".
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

// Writes the headers as one line starting with "# ", then one line per row. Items within a line
// are separated by single blanks; each item's str() is written as it is.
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
  // A null item means the lookup raised, so the Python error is already set when fail() runs.
  if (!item) fail();
  return to_real_parsing_text(item);
}

// Writes the table next to the image named by output_file, with the suffix "_surface_ordered". A
// fixed comment header comes first, then each profile's block in the order given.
py::object save_pressure_profile_dat(Call& c) {
  py::object dat_path =
      scene::calls::dat_path_from_image_path(c.module(), c.text("output_file"), py::str("_surface_ordered"));
  TextFile file(dat_path);
  std::string line = "# ";
  append_str(line, c.text("dataset_label"));
  line +=
      "\n# ordered_surface_path: true\n# do_not_sort_by: x_over_c\n"
      "# row_order: use rows exactly as written for plotting and overlays\n";
  file.write(line);

  // A one-shot iterable is taken into a list so that every profile, not just the first, is written.
  py::object profiles = c.arg("profiles");
  // Lists, tuples and other sized objects are iterated directly. The len() at the blank-line check
  // needs a sized object, which is why anything else is copied into a list.
  if (!PyList_Check(profiles.ptr()) && !PyTuple_Check(profiles.ptr()) && !py::hasattr(profiles, "__len__")) {
    profiles = py::list(profiles);
  }
  Py_ssize_t idx = 0;
  for (py::handle profile : profiles) {
    // Each profile must have a get method (a dict does), and a missing label counts as "".
    py::object label = profile.attr("get")("label", "");
    const std::string number = std::to_string(idx + 1);
    line = "# profile " + number + ": ";
    // An empty or whitespace-only label is replaced by a numbered name counted from 1, so the
    // third profile becomes "profile_3".
    if (py::len(py::str(label).attr("strip")()) == 0) {
      line += "profile_" + number;
    } else {
      // With no format spec this equals format(label), which for most objects is its str().
      py::object text = py::reinterpret_steal<py::object>(PyObject_Format(label.ptr(), nullptr));
      if (!text) fail();
      append_str(line, text);
    }
    line += "\n# point_order x_over_c z_over_c cp\n";
    file.write(line);

    py::object x = profile[py::str("x")];
    py::object z = profile[py::str("z")];
    py::object cp = profile[py::str("cp")];
    // The row count comes from x alone. A shorter z or cp raises when a missing row is indexed.
    const Py_ssize_t count = py::len(x);
    for (Py_ssize_t row = 0; row < count; ++row) {
      // Each row starts with its 0-based index, then x, z and cp, as in "0 0.5 0.01 -1.2".
      line = std::to_string(row);
      for (py::handle values : {x, z, cp}) {
        line += ' ';
        core::append_double(line, profile_number(values, row));
      }
      line += '\n';
      file.write(line);
    }
    // A blank line separates profiles but does not follow the last one. With three profiles, blank
    // lines follow only the first and second.
    if (idx < static_cast<Py_ssize_t>(py::len(profiles)) - 1) file.write("\n");
    ++idx;
  }
  file.close();
  return py::none();
}

py::object build_iteration_axis(Call& c) {
  py::module_ np = import("numpy");
  // The stride is checked before the axis is built, so a stride of 0 or less raises. n_samples 3
  // with stride 5 gives [0, 5, 10].
  if (c.int32("iteration_stride") < 1) throw py::value_error("iteration_stride must be a positive integer.");
  py::object axis =
      np.attr("arange")(c.int32("n_samples"), py::arg("dtype") = import("builtins").attr("int"));
  return axis * py::int_(c.int32("iteration_stride"));
}

py::object format_iteration_sampling_label(Call& c) {
  const std::int32_t stride = c.int32("iteration_stride");
  // A stride of 1 gets the singular wording; any other value is spelled out, so 10 gives "printed
  // every 10 iterations".
  if (stride == 1) return py::str("printed every iteration");
  return py::str("printed every " + std::to_string(stride) + " iterations");
}

}  // namespace

void define_general_helpers(const Module& m) {
  // This constant is set before the definitions whose stride defaults refer to it through
  // int32_variable.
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
  // Delegates to scene::extract_sectional_data. The array name defaults to "p" and
  // keep_most_upstream_component defaults to false.
  m.def("extract_sectional_data",
        {text("input_file"), object("section_origin"), object("section_normal"), text("array_name", "p"),
         flag("keep_most_upstream_component", false)},
        docstring({"Cut one `.vtp` surface with a plane and return one ordered section.", "",
                   "The returned order comes from the cut-line connectivity produced by VTK,",
                   "not from any manual geometric sorting."}),
        [](Call& c) {
          return scene::extract_sectional_data(c.text("input_file"), c.arg("section_origin"),
                                               c.arg("section_normal"), c.text("array_name"),
                                               c.flag("keep_most_upstream_component"));
        });
  // Delegates to scene::compute_flow_field_range with the iterable of surface paths exactly as
  // passed.
  m.def(
      "compute_flow_field_range", {object("surface_files"), text("flow_field")},
      docstring({"Compute one scalar range across one or more static VTP surface files.", "",
                 "Inputs:", "- surface_files: iterable of VTP surface-file paths",
                 "- flow_field: scalar array name to inspect", "",
                 "Returns:", "- `(range_min, range_max)` covering all requested files"}),
      [](Call& c) { return scene::compute_flow_field_range(c.arg("surface_files"), c.text("flow_field")); });
}

}  // namespace qp
