// The colour lookup table of the flow-field images.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// A 256-entry vtkLookupTable over [range_min, range_max] coloured by Matplotlib's map of that name
// (lower-cased; unknown names give "rainbow"), or by a fixed ramp when Matplotlib is missing.
py::object build_lookup_table(const py::object& colormap, const py::object& range_min,
                              const py::object& range_max);

}  // namespace qp::scene
