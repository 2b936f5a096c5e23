// The focus patch of a surface mesh: the "patchID" patch whose bounding box has the smallest
// largest extent, on which the mesh overviews frame their cameras.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace qp::scene {

namespace py = pybind11;

// The VTK classes the extraction builds, imported by the calling driver.
struct PatchClasses {
  py::object data_object;
  py::object poly_data;
  py::object threshold;
  py::object geometry_filter;
};

// New poly data holding the cells whose "patchID" lies between patch_id and patch_id, or None.
py::object extract_patch_polydata(const PatchClasses& vtk, py::handle dataset, std::int32_t patch_id);

// The smallest patch, or `dataset` itself when it has no "patchID" cell array, fewer than two
// distinct ids (values truncated toward zero) or no id whose extraction has a cell.
py::object select_focus_dataset(const PatchClasses& vtk, py::handle dataset);

}  // namespace qp::scene
