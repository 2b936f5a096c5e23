// Mesh files loaded into renderable actors: STL, XML poly data, legacy VTK and Nastran bulk data.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/module.hpp"

namespace qp::scene {

// The shell elements of a Nastran bulk-data file as vtkPolyData, quadratic shells as polygons in
// boundary order.
py::object read_bdf(const py::object& filename);

// (actor, mapper, dataset) of one mesh file, chosen by its extension; a ".bdf" file is read through
// the module's read_bdf.
py::tuple load_trame_actor(const Module& m, const py::object& input_file);

}  // namespace qp::scene
