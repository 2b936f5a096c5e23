// A solver log scanned natively through a file the interpreter opened, the interpreter settling
// what the scan leaves to it, so that values and errors are those of its own text-mode line loop.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "core/log_scan.hpp"

namespace qp {

namespace py = pybind11;

// Opens `path` as open() does and returns, per rule, the values of its token on every line
// containing its marker; IndexError "list index out of range" for a line with too few tokens.
std::vector<std::vector<double>> read_log_values(py::handle path, std::span<const core::LogRule> rules);

// float() of UTF-8 text, with its ValueError.
double float_of_text(std::string_view text);

// The first `limit` values as a list of floats.
py::list make_float_list(const std::vector<double>& values,
                         std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace qp
