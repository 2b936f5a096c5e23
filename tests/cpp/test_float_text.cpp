// Layout cases of the float text; equality with repr() over many values is checked from Python.
#include <cmath>
#include <limits>
#include <string>

#include "check.hpp"
#include "core/float_text.hpp"

// Each case pins the exact text. Integral values get a trailing ".0", and exponent form starts at
// 1e16 and below 1e-4: 1e15 and 9999999999999998.0 stay positional, while 1e-5 becomes "1e-05".
int main() {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e16, "1.5e+16"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123.456, "123.456"},
      {-2.5e-300, "-2.5e-300"},
      {1e300, "1e+300"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {9999999999999998.0, "9999999999999998.0"},
  };
  for (const Case& c : cases) {
    // The string starts empty for each case because append_double appends to it.
    std::string text;
    qp::core::append_double(text, c.value);
    check_equal(text, c.text, "float text");
  }
  return test_result();
}
