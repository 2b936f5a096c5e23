// Decoding, ranking and running length of the section walk on hand-made connectivity.
#include <cmath>
#include <limits>
#include <vector>

#include "check.hpp"
#include "core/section_walk.hpp"

namespace {

template <class F>
bool throws_malformed(F&& f) {
  try {
    f();
  } catch (const qp::core::MalformedConnectivity&) {
    return true;
  }
  return false;
}

}  // namespace

int main() {
  using qp::core::Polyline;
  // Cells of 0, 1, 3, 2 and 1 ids: only the 3- and 2-id cells are kept, at their place in the ids.
  const std::vector<std::int64_t> offsets{0, 0, 1, 4, 6, 7};
  const std::vector<std::int64_t> ids{5, 0, 1, 2, 3, 4, 5};
  const auto lines = qp::core::decode_polylines(offsets, ids, 6);
  check(lines.size() == 2 && lines[0].first == 1 && lines[0].count == 3 && lines[1].first == 4 &&
            lines[1].count == 2,
        "records of fewer than two ids are skipped");
  check(qp::core::decode_polylines(std::vector<std::int64_t>{}, std::vector<std::int64_t>{}, 0).empty(),
        "no cells");

  check(throws_malformed([] {
          qp::core::decode_polylines(std::vector<std::int64_t>{0, 3}, std::vector<std::int64_t>{0, 1}, 5);
        }),
        "a cell running past the ids");
  check(throws_malformed([] {
          qp::core::decode_polylines(std::vector<std::int64_t>{0, 2, 1}, std::vector<std::int64_t>{0, 1}, 5);
        }),
        "decreasing offsets");
  check(throws_malformed([] {
          qp::core::decode_polylines(std::vector<std::int64_t>{1, 2}, std::vector<std::int64_t>{0, 1}, 5);
        }),
        "first offset not 0");
  check(throws_malformed([] {
          qp::core::decode_polylines(std::vector<std::int64_t>{0, 2}, std::vector<std::int64_t>{0, 5}, 5);
        }),
        "a point id past the points");
  check(throws_malformed([] {
          qp::core::decode_polylines(std::vector<std::int64_t>{0, 2}, std::vector<std::int64_t>{-1, 0}, 5);
        }),
        "a negative point id");

  // Points 0-1: a short line at x 0..1; 2-3: a long one at x 2..5; 4-5: a long one with a y extent.
  const std::vector<double> xyz{0, 0, 0, 1, 0, 0, 2, 0, 0, 5, 0, 0, 2, 0, 0, 5, 3, 0};
  const std::vector<std::int64_t> pairs{0, 1, 2, 3, 4, 5};
  const std::vector<Polyline> three{{0, 2}, {2, 2}, {4, 2}};
  check(qp::core::choose_polyline(pairs, three, xyz, false) == 1, "greatest x_range / y_range");
  check(qp::core::choose_polyline(pairs, three, xyz, true) == 0, "smallest x_min upstream");
  const std::vector<Polyline> tied{{2, 2}, {2, 2}};
  check(qp::core::choose_polyline(pairs, tied, xyz, false) == 0, "ties go to the first");
  // Equal ratio and x_range: more points win.
  const std::vector<std::int64_t> longer{2, 3, 2, 3, 3};
  check(qp::core::choose_polyline(longer, {{0, 2}, {2, 3}}, xyz, false) == 1, "more points break a tie");
  // The y floor: a y range below 1e-12 counts as 1e-12.
  const std::vector<double> tiny{0, 0, 0, 1, 1e-13, 0, 0, 0, 0, 1, 0, 0};
  const std::vector<std::int64_t> two{0, 1, 2, 3};
  check(qp::core::choose_polyline(two, {{0, 2}, {2, 2}}, tiny, false) == 0, "y range floored at 1e-12");
  // A NaN coordinate gives a NaN key, which never beats a number and is never beaten.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> with_nan{nan, 0, 0, 1, 0, 0, 0, 0, 0, 9, 0, 0};
  check(qp::core::choose_polyline(two, {{0, 2}, {2, 2}}, with_nan, false) == 0, "NaN key stays first");
  const auto extent = qp::core::polyline_extent(two, with_nan);
  check(std::isnan(extent.x_min) && std::isnan(extent.x_range), "NaN propagates like NumPy's min and max");

  const std::vector<double> path{0, 0, 0, 3, 4, 0, 3, 4, 0, 3, 4, 12};
  std::vector<double> s(4);
  qp::core::cumulative_length(path, s);
  check(s[0] == 0.0 && s[1] == 5.0 && s[2] == 5.0 && s[3] == 17.0, "cumulative length");

  return test_result();
}
