// Per-tuple magnitudes of a vector array with NumPy's own arithmetic, so that a native pass gives the very
// values of np.abs (one component) and np.linalg.norm(axis=1) (several), widened to double.
#pragma once

#include <cstddef>
#include <span>

namespace qp::core {

// NumPy sums a row of eight or more components pairwise; shorter rows it sums left to right, as done here.
inline constexpr std::size_t max_magnitude_components = 7;

// The smallest and largest magnitude, (0, 0) when there is none; meaningful only when every magnitude is
// finite (NumPy warns about overflow and keeps NaN ends, which callers leave to NumPy).
struct MagnitudeRange {
  double min;
  double max;
  bool finite;
};

// `values` holds out.size() tuples of `components` (1 to max_magnitude_components) values of float or double.
// A one-component tuple gives its absolute value; a longer one the square root of its squares summed left to
// right, all in the array's own precision.
MagnitudeRange tuple_magnitudes(std::span<const float> values, std::size_t components, std::span<double> out);
MagnitudeRange tuple_magnitudes(std::span<const double> values, std::size_t components,
                                std::span<double> out);

}  // namespace qp::core
