// Plane sections of surfaces and the range of a field over several surfaces.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// The ordered section of the surface in `input_file` by the plane through `section_origin` with normal
// `section_normal`: the dictionary of "points", "x", "y", "z", "values" (of `array_name`) and "s".
// Of several polylines the longest in x over y, or with `keep_most_upstream_component` the one
// reaching furthest upstream.
py::dict extract_sectional_data(const py::object& input_file, py::handle section_origin,
                                py::handle section_normal, const py::object& array_name,
                                bool keep_most_upstream_component);

// (min, max) of the point array `flow_field` over all the surface files, (None, None) for none.
py::tuple compute_flow_field_range(const py::object& surface_files, const py::object& flow_field);

}  // namespace qp::scene
