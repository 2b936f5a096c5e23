// Magnitude arrays of VTK vector arrays: NumPy's abs (one component) or linalg.norm(axis=1) (several),
// widened to float64, computed natively over the array's buffer where that gives NumPy's very values.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

// NumPy and its VTK bridge, for the arrays the native pass leaves to NumPy. Imported in this order.
struct NumpyBridge {
  py::module_ np;
  py::object vtk_to_numpy, numpy_to_vtk;
};
NumpyBridge import_numpy_bridge();

struct Magnitudes {
  py::object array;  // a new unnamed one-component vtkTypeFloat64Array (the class numpy_to_vtk makes)
  double min;        // of the magnitudes; (0, 0) when there is none
  double max;
};

// Natively for float and double arrays of up to seven components whose magnitudes are all finite; through
// NumPy's own expression otherwise (integers, long rows, arrays without a buffer, overflow and NaN, which
// keep NumPy's warnings and ranges).
Magnitudes magnitudes_of(const py::object& array, const NumpyBridge& numpy);

}  // namespace qp::scene
