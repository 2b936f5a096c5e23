// Python's repr(float): the shortest decimal text that reads back to the same double.
#pragma once

#include <cstddef>
#include <string>

namespace qp::core {

// Longest text format_double writes ("-1.2345678901234567e-308" and the like).
inline constexpr std::size_t max_double_text = 32;

// Writes the text of `value` at `out` and returns its length: positional for decimal
// exponents -4..15 (with ".0" on integral values), otherwise d.ddde±XX; nan, inf, -inf.
std::size_t format_double(double value, char* out);

inline void append_double(std::string& text, double value) {
  char buffer[max_double_text];
  text.append(buffer, format_double(value, buffer));
}

}  // namespace qp::core
