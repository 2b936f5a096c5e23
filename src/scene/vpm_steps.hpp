// The steps of a VPM case: found by their file names, read by VTK's XDMF and legacy readers, each step's
// vector fields given magnitude arrays. The viewer reads steps only through these, as module functions.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/module.hpp"

namespace qp::scene {

namespace py = pybind11;

// One dict per step number, ascending: {"step", "pfield", "staticpfield", "fdom", "geometry"}, the three
// XDMF paths None where the step has none, the blade lofts a sorted list.
py::list vpm_discover_timesteps(const Module& m, const py::object& case_dir);

// The first dataset of an XDMF file, however deep its collections nest it, with every array and grid
// selected; None for a file the reader cannot survive or that holds no dataset.
py::object vpm_read_xmf(const py::object& path);
// A legacy VTK file with all its scalars, vectors and normals.
py::object vpm_read_vtk(const py::object& path);

// Adds the magnitude of point vector `vector_name` as the active point scalars `out_name`; returns its
// (min, max), or None when there is no dataset or no such vector.
py::object vpm_add_magnitude(const py::object& dataset, const py::object& vector_name,
                             const py::object& out_name);

// One step's datasets read through the module's readers: "pfield", "staticpfield", "fdom", "geometry",
// and the "magGamma_range" and "magW_range" their magnitudes span.
py::dict vpm_load_timestep(const Module& m, const py::object& ts_entry);

}  // namespace qp::scene
