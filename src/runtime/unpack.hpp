// `a, b, ... = value` done natively, with the interpreter's errors.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace qp {

namespace py = pybind11;

// The `expected` items of `value`; TypeError for a value that is not iterable, ValueError for too few
// or too many items (no more than one item past `expected` is pulled, as the interpreter does).
std::vector<py::object> unpack(py::handle value, std::size_t expected);

}  // namespace qp
