/*
 * Turns the offsets and connectivity of a plane cut into polylines, chooses one of them by a tuple
 * key and measures its running length. decode_polylines checks every offset and id before any span
 * is indexed, so polyline_extent and choose_polyline can index xyz, three coordinates per point,
 * by the ids it keeps.
 */
#include "core/section_walk.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "core/cell_array.hpp"

namespace qp::core {

std::vector<Polyline> decode_polylines(std::span<const std::int64_t> offsets,
                                       std::span<const std::int64_t> connectivity, std::int64_t n_points) {
  // A fault found in the cell array becomes an exception whose message names the first offset, the
  // cell with its bounds, or the point id outside range.
  if (const std::optional<CellFault> fault = first_cell_fault(offsets, connectivity, n_points)) {
    const std::string prefix = "Malformed line connectivity in the cut result: ";
    switch (fault->kind) {
      case CellFault::Kind::first_offset:
        throw MalformedConnectivity(prefix + "first offset is not 0.");
      case CellFault::Kind::offsets:
        throw MalformedConnectivity(prefix + "line " + std::to_string(fault->cell) + " runs from " +
                                    std::to_string(fault->start) + " to " + std::to_string(fault->stop) +
                                    " of " + std::to_string(connectivity.size()) + " ids.");
      case CellFault::Kind::point_id:
        throw MalformedConnectivity(prefix + "point id " + std::to_string(fault->id) +
                                    " outside the section's " + std::to_string(n_points) + " points.");
    }
  }
  std::vector<Polyline> polylines;
  // There are offsets.size() - 1 cells. Writing the test as cell + 1 < size keeps an empty offsets
  // span from wrapping around to a huge count.
  for (std::size_t cell = 0; cell + 1 < offsets.size(); ++cell) {
    const std::int64_t start = offsets[cell], stop = offsets[cell + 1];
    // A cell of 0 or 1 id has no segment and is dropped; offsets {0, 1, 4} keep only cell 1, as
    // {first 1, count 3}.
    if (stop - start > 1)
      polylines.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(stop - start)});
  }
  return polylines;
}

namespace {

// NumPy's min and max: a NaN wins.
void widen(double value, double& low, double& high) {
  // Once low is NaN both ends stay NaN, matching NumPy, where any NaN makes min and max NaN.
  if (std::isnan(low)) return;
  if (std::isnan(value)) {
    low = high = value;
    return;
  }
  if (value < low) low = value;
  if (value > high) high = value;
}

// Python's tuple comparison `a > b`: the first pair that is not equal decides.
bool greater(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The test is written as !(==) so that a NaN pair counts as unequal and decides; a[i] > b[i]
    // is then false, so a key holding NaN never replaces the best.
    if (!(a[i] == b[i])) return a[i] > b[i];
  }
  return false;
}

}  // namespace

PolylineExtent polyline_extent(std::span<const std::int64_t> ids, std::span<const double> xyz) {
  // ids must not be empty, which decode_polylines ensures by keeping only cells of two or more
  // ids. The first point seeds both ends, so equal points give ranges of 0.
  const double* first = &xyz[3 * static_cast<std::size_t>(ids[0])];
  double x_low = first[0], x_high = first[0], y_low = first[1], y_high = first[1];
  for (std::int64_t id : ids) {
    const double* p = &xyz[3 * static_cast<std::size_t>(id)];
    widen(p[0], x_low, x_high);
    widen(p[1], y_low, y_high);
  }
  return {x_low, x_high - x_low, y_high - y_low};
}

std::size_t choose_polyline(std::span<const std::int64_t> connectivity,
                            const std::vector<Polyline>& polylines, std::span<const double> xyz,
                            bool upstream) {
  std::size_t best = 0;
  std::array<double, 3> best_key{};
  for (std::size_t k = 0; k < polylines.size(); ++k) {
    const Polyline& line = polylines[k];
    const PolylineExtent e = polyline_extent(connectivity.subspan(line.first, line.count), xyz);
    const double npts = static_cast<double>(line.count);
    std::array<double, 3> key;
    if (upstream) {
      // Negating x_min makes the polyline that starts furthest left win; x_range, then the point
      // count, break ties.
      key = {-e.x_min, e.x_range, npts};
    } else {
      // The floor keeps a flat polyline from dividing by zero: x_range 2 with y_range 0 gives a
      // ratio of 2e12.
      const double divisor = 1e-12 > e.y_range ? 1e-12 : e.y_range;
      key = {e.x_range / divisor, e.x_range, npts};
    }
    // k == 0 seeds the best with the first key, and the strict comparison keeps ties with the
    // earlier polyline; an empty list returns 0.
    if (k == 0 || greater(key, best_key)) {
      best = k;
      best_key = key;
    }
  }
  return best;
}

void cumulative_length(std::span<const double> points, std::span<double> s) {
  if (s.empty()) return;
  s[0] = 0.0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    // Row i starts at 3*i, so 3*i-3 to 3*i-1 hold the previous point's x, y and z; points must
    // hold 3 * s.size() values.
    const double dx = points[3 * i] - points[3 * i - 3];
    const double dy = points[3 * i + 1] - points[3 * i - 2];
    const double dz = points[3 * i + 2] - points[3 * i - 1];
    double squared = dx * dx;  // summed left to right, as NumPy's norm does
    squared += dy * dy;
    squared += dz * dz;
    s[i] = s[i - 1] + std::sqrt(squared);
  }
}

}  // namespace qp::core
