/*
 * Keeps os.path and the absolute case directory and derives every path from them, refusing any
 * path that holds a NUL. plots_ is computed at construction but made on disk only by make_plots.
 */
#include "scene/case_dir.hpp"

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/file_path.hpp"

namespace qp::scene {

CaseDir::CaseDir(py::handle case_dir) : os_path_(import("os").attr("path")) {
  // Made absolute once, so a later change of working directory does not move the paths built from
  // it.
  dir_ = os_path_.attr("abspath")(case_dir);
  plots_ = join(py::str("plots"));  // refuses a directory holding a NUL at once
}

py::object CaseDir::join(py::handle name) const {
  py::object path = os_path_.attr("join")(dir_, name);
  refuse_nul_path(path);
  return path;
}

py::object CaseDir::resolve(py::handle name) const {
  // Absolute names skip the join but still get the NUL check.
  if (!os_path_.attr("isabs")(name).cast<bool>()) return join(name);
  refuse_nul_path(name);
  return py::reinterpret_borrow<py::object>(name);
}

py::list CaseDir::resolve_each(py::handle names) const {
  py::list paths;
  // Lists and tuples, subclasses included, are taken item by item; any other value, a str or
  // another iterable alike, counts as one path.
  if (PyList_Check(names.ptr()) || PyTuple_Check(names.ptr())) {
    for (py::handle name : names) paths.append(resolve(name));
  } else {
    paths.append(resolve(names));
  }
  return paths;
}

void CaseDir::require_file(py::handle path, const char* missing_prefix) const {
  if (!is_file(path)) raise_with_path(PyExc_FileNotFoundError, missing_prefix, path);
}

const py::object& CaseDir::make_plots() const {
  import("os").attr("makedirs")(plots_, py::arg("exist_ok") = true);
  return plots_;
}

}  // namespace qp::scene
