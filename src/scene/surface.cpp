#include "scene/surface.hpp"

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"

namespace qp::scene {

void require_cells(py::handle dataset, const char* prefix, py::handle path) {
  if (dataset.attr("GetNumberOfCells")().cast<long long>() == 0) {
    raise_with_path(PyExc_RuntimeError, prefix, path);
  }
}

}  // namespace qp::scene
