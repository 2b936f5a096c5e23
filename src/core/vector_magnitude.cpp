/*
 * Computes each tuple's magnitude in the array's own type, float or double, and widens only the
 * result to double. It then scans the results for the smallest, the largest, and whether all of
 * them are finite; both overloads share the one template.
 */
#include "core/vector_magnitude.hpp"

#include <cmath>

namespace qp::core {

namespace {

template <class T>
MagnitudeRange magnitudes(std::span<const T> values, std::size_t components, std::span<double> out) {
  const T* v = values.data();
  const std::size_t n = out.size();
  if (components == 1) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(std::fabs(v[i]));
  } else {
    for (std::size_t i = 0; i < n; ++i, v += components) {
      // Squares are added left to right in T, so float input rounds as float before the square
      // root, as NumPy does.
      T sum = v[0] * v[0];
      for (std::size_t k = 1; k < components; ++k) sum += v[k] * v[k];
      out[i] = static_cast<double>(std::sqrt(sum));
    }
  }
  // With no tuples the range is (0, 0), marked finite.
  if (n == 0) return {0.0, 0.0, true};
  double low = out[0], high = out[0];
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = out[i];
    finite &= std::isfinite(m);
    // Any comparison with NaN is false, so a later NaN leaves low and high unchanged; finite still
    // records it.
    low = m < low ? m : low;
    high = m > high ? m : high;
  }
  return {low, high, finite};
}

}  // namespace

MagnitudeRange tuple_magnitudes(std::span<const float> values, std::size_t components,
                                std::span<double> out) {
  return magnitudes(values, components, out);
}

MagnitudeRange tuple_magnitudes(std::span<const double> values, std::size_t components,
                                std::span<double> out) {
  return magnitudes(values, components, out);
}

}  // namespace qp::core
