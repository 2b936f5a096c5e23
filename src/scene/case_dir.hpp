// A case directory, made absolute once: the inputs of a driver are found under it and its images
// go to its "plots" directory. The directory and every path made from it are refused with ValueError when
// they hold a NUL character, which VTK would read as the end of the name.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

class CaseDir {
 public:
  explicit CaseDir(py::handle case_dir);

  const py::object& plots() const { return plots_; }

  // os.path.join(case directory, name).
  py::object join(py::handle name) const;
  // `name` unchanged when it is absolute, else joined to the case directory.
  py::object resolve(py::handle name) const;
  // One path, or each path of a list or tuple, resolved.
  py::list resolve_each(py::handle names) const;

  bool is_file(py::handle path) const { return os_path_.attr("isfile")(path).cast<bool>(); }
  // FileNotFoundError(missing_prefix + str(path)) when `path` is not a file.
  void require_file(py::handle path, const char* missing_prefix) const;
  // Creates the plots directory when it does not exist yet and returns it.
  const py::object& make_plots() const;

 private:
  py::object os_path_;
  py::object dir_;
  py::object plots_;
};

}  // namespace qp::scene
