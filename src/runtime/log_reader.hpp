// A solver log scanned natively through a file the interpreter opened, the interpreter settling
// what the scan leaves to it, so that values and errors are those of its own text-mode line loop.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/log_scan.hpp"

namespace qp {

namespace py = pybind11;

// Opens `path` as open() does and returns, per rule, the list of the float values of its token on
// every line containing its marker; IndexError "list index out of range" for a line with too few
// tokens.
std::vector<py::list> read_log_lists(py::handle path, std::span<const core::LogRule> rules);

// Cuts `list` to its first `count` items (a shorter list stays whole).
void keep_first(const py::list& list, std::size_t count);

// float() of UTF-8 text, with its ValueError.
double float_of_text(std::string_view text);

// The values as a list of floats.
py::list make_float_list(const std::vector<double>& values);

}  // namespace qp
