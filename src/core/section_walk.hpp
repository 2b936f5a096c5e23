// The walk over a plane section's line connectivity: polylines in cut order, the choice of one of them
// and its running length. Pure arithmetic on buffers, in the order of the documented formulas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace qp::core {

// An offset or a point id that does not fit the connectivity or the points.
struct MalformedConnectivity : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One kept line record: its ids are connectivity[first, first + count).
struct Polyline {
  std::size_t first;
  std::size_t count;
};

// The line cells of a cell array (cell i lists connectivity[offsets[i], offsets[i+1])), in order; cells of
// fewer than two ids are skipped. Offsets and ids are checked against the connectivity and `n_points`.
std::vector<Polyline> decode_polylines(std::span<const std::int64_t> offsets,
                                       std::span<const std::int64_t> connectivity, std::int64_t n_points);

struct PolylineExtent {
  double x_min;
  double x_range;
  double y_range;
};

// x_min, x_range and y_range of the points a polyline lists; NaN coordinates give NaN, as NumPy's min/max do.
PolylineExtent polyline_extent(std::span<const std::int64_t> ids, std::span<const double> xyz);

// Index of the chosen polyline: the greatest key (-x_min, x_range, npts) when `upstream`, otherwise
// (x_range / max(y_range, 1e-12), x_range, npts); keys compare as tuples, ties go to the first.
std::size_t choose_polyline(std::span<const std::int64_t> connectivity,
                            const std::vector<Polyline>& polylines, std::span<const double> xyz,
                            bool upstream);

// s[0] = 0, s[i] = s[i-1] + |p[i] - p[i-1]|, over N rows of three coordinates.
void cumulative_length(std::span<const double> points, std::span<double> s);

}  // namespace qp::core
