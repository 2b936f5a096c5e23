// The colour lookup tables of the flow-field images and of the case viewer.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// A 256-entry vtkLookupTable over [range_min, range_max] coloured by Matplotlib's map of that name
// (lower-cased; unknown names give "rainbow"), or by a fixed ramp when Matplotlib is missing.
py::object build_lookup_table(const py::object& colormap, const py::object& range_min,
                              const py::object& range_max);

// The case viewer's table: the same, with its display names ("CoolWarm", "Grayscale", ...) compared
// exactly; any other name, None included, gives "rainbow".
py::object build_trame_lut(const py::object& colormap_name, const py::object& vmin, const py::object& vmax);

}  // namespace qp::scene
