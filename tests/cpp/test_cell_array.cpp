// The cell-array check on hand-made offsets and ids, in both storage widths VTK uses.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/cell_array.hpp"

namespace {

using qp::core::CellFault;
using Kind = CellFault::Kind;

template <class T>
std::optional<CellFault> fault_of(const std::vector<T>& offsets, const std::vector<T>& ids,
                                  std::int64_t n_points) {
  return qp::core::first_cell_fault(std::span<const T>(offsets), std::span<const T>(ids), n_points);
}

template <class T>
void check_width(const char* width) {
  const std::string in = std::string(" (") + width + ")";
  // A quad, an empty cell and a triangle over five points.
  check(!fault_of<T>({0, 4, 4, 7}, {0, 1, 2, 3, 4, 0, 2}, 5), "sound cells" + in);
  check(!fault_of<T>({}, {}, 0) && !fault_of<T>({0}, {}, 0), "no cells" + in);
  check(!fault_of<T>({0, 2}, {0, 1, 99}, 2), "ids past the last cell are not looked at" + in);

  auto fault = fault_of<T>({0, 4, 7}, {0, 1, 2, 3, 4, 5, 2}, 5);
  check(fault && fault->kind == Kind::point_id && fault->cell == 1 && fault->id == 5,
        "id at the point count" + in);
  fault = fault_of<T>({0, 3}, {0, -1, 2}, 5);
  check(fault && fault->kind == Kind::point_id && fault->cell == 0 && fault->id == -1, "negative id" + in);
  fault = fault_of<T>({0, 1}, {0}, 0);
  check(fault && fault->kind == Kind::point_id, "any id of a dataset without points" + in);

  fault = fault_of<T>({1, 2}, {0, 1}, 5);
  check(fault && fault->kind == Kind::first_offset, "first offset not 0" + in);
  fault = fault_of<T>({0, 3, 2}, {0, 1, 2}, 5);
  check(fault && fault->kind == Kind::offsets && fault->cell == 1 && fault->start == 3 && fault->stop == 2,
        "decreasing offsets" + in);
  fault = fault_of<T>({0, 2, 4}, {0, 1, 2}, 5);
  check(fault && fault->kind == Kind::offsets && fault->cell == 1 && fault->stop == 4,
        "a cell running past the ids" + in);
  fault = fault_of<T>({0, -1}, {0}, 5);
  check(fault && fault->kind == Kind::offsets, "a negative offset" + in);

  // The first fault in cell order wins: a bad id of cell 0 before the bad offsets of cell 1.
  fault = fault_of<T>({0, 2, 9}, {0, 7, 1}, 5);
  check(fault && fault->kind == Kind::point_id && fault->cell == 0, "first fault in cell order" + in);
}

}  // namespace

int main() {
  check_width<std::int32_t>("32-bit");
  check_width<std::int64_t>("64-bit");
  // 64-bit ids that a 32-bit point count would wrap.
  const auto fault = fault_of<std::int64_t>({0, 1}, {std::int64_t{1} << 32}, 5);
  check(fault && fault->kind == Kind::point_id && fault->id == std::int64_t{1} << 32, "an id beyond 32 bits");
  return test_result();
}
