// Tuple magnitudes: NumPy's summation order in the array's own precision, non-finite and empty ranges.
#include <cmath>
#include <limits>
#include <vector>

#include "check.hpp"
#include "core/vector_magnitude.hpp"

namespace {

// The output holds one magnitude per tuple (values.size() / components), and the range comes back
// through the reference argument.
template <class T>
std::vector<double> magnitudes(const std::vector<T>& values, std::size_t components,
                               qp::core::MagnitudeRange& range) {
  std::vector<double> out(values.size() / components);
  range = qp::core::tuple_magnitudes(std::span<const T>(values), components, out);
  return out;
}

}  // namespace

int main() {
  qp::core::MagnitudeRange range{};

  // With one component the magnitude is the absolute value, and -0.0 must come out as +0.0.
  auto abs_values = magnitudes(std::vector<double>{-2.0, 0.5, 3.0, -0.0}, 1, range);
  check(abs_values == std::vector<double>{2.0, 0.5, 3.0, 0.0} && !std::signbit(abs_values[3]),
        "absolute values");
  check(range.min == 0.0 && range.max == 3.0, "range of absolute values");

  // The rows (3, 4, 0) and (0, 0, 0) give 5 and 0.
  auto rows = magnitudes(std::vector<double>{3.0, 4.0, 0.0, 0.0, 0.0, 0.0}, 3, range);
  check(rows == std::vector<double>{5.0, 0.0} && range.min == 0.0 && range.max == 5.0, "3-4-5 row");

  // A row whose float sum depends on the order: NumPy adds the squares left to right.
  const float a = 312.0f / 7.0f, b = 869.0f / 7.0f, c = 423.0f / 7.0f;
  // Grouping the three float squares differently changes the rounded sum, so only the
  // left-to-right order matches ordered[0].
  const float left = std::sqrt((a * a + b * b) + c * c), right = std::sqrt(a * a + (b * b + c * c));
  auto ordered = magnitudes(std::vector<float>{a, b, c}, 3, range);
  check(left != right && ordered[0] == static_cast<double>(left), "squares summed left to right in float");

  // Squares that overflow float overflow in the float sum as well.
  auto overflow = magnitudes(std::vector<float>{3e20f, 4e20f}, 2, range);
  // (3e20)² = 9e40 is larger than the float maximum, so the float sum overflows to infinity and
  // marks the range not finite.
  check(std::isinf(overflow[0]) && !range.finite, "float squares overflow");
  auto wide = magnitudes(std::vector<double>{3e20, 4e20}, 2, range);
  check(wide[0] == 5e20, "double squares do not");

  // NaN, infinity and finite inputs each reset range.finite, because each call overwrites range.
  magnitudes(std::vector<double>{1.0, std::numeric_limits<double>::quiet_NaN(), 2.0}, 1, range);
  check(!range.finite, "a NaN magnitude is reported");
  magnitudes(std::vector<double>{1.0, 2.0, -std::numeric_limits<double>::infinity()}, 1, range);
  check(!range.finite, "an infinite magnitude is reported");
  magnitudes(std::vector<double>{1.0, -2.0}, 1, range);
  check(range.finite && range.min == 1.0 && range.max == 2.0, "finite magnitudes");

  // With no tuples, the range is finite and (0, 0).
  magnitudes(std::vector<double>{}, 3, range);
  check(range.finite && range.min == 0.0 && range.max == 0.0, "no tuples: (0, 0)");

  return test_result();
}
