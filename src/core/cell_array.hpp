// The check of a cell array as VTK stores it: cell i lists connectivity[offsets[i], offsets[i+1]).
// VTK's filters trust these numbers, so a cell naming a point the dataset does not have reads or
// writes outside the point arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qp::core {

struct CellFault {
  enum class Kind {
    first_offset,  // offsets[0] is not 0
    offsets,       // a cell whose offsets decrease or run past the connectivity
    point_id,      // an id outside [0, n_points)
  };
  Kind kind;
  std::size_t cell;
  std::int64_t start, stop;  // the cell's offsets
  std::int64_t id;           // the point id, for Kind::point_id
};

// The first fault of the cells, in cell order, or none; one pass over the offsets and the ids they cover.
// Any integer storage (VTK keeps 32- or 64-bit cell arrays).
template <class Offset, class Id>
std::optional<CellFault> first_cell_fault(std::span<const Offset> offsets, std::span<const Id> connectivity,
                                          std::int64_t n_points) {
  if (offsets.empty()) return std::nullopt;
  if (offsets[0] != 0) return CellFault{CellFault::Kind::first_offset, 0, 0, 0, 0};
  const auto size = static_cast<std::int64_t>(connectivity.size());
  for (std::size_t cell = 0; cell + 1 < offsets.size(); ++cell) {
    const auto start = static_cast<std::int64_t>(offsets[cell]);
    const auto stop = static_cast<std::int64_t>(offsets[cell + 1]);
    if (stop < start || stop > size) return CellFault{CellFault::Kind::offsets, cell, start, stop, 0};
    for (std::int64_t i = start; i < stop; ++i) {
      const auto id = static_cast<std::int64_t>(connectivity[static_cast<std::size_t>(i)]);
      if (id < 0 || id >= n_points) return CellFault{CellFault::Kind::point_id, cell, start, stop, id};
    }
  }
  return std::nullopt;
}

}  // namespace qp::core
