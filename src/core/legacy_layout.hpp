// What a legacy VTK file declares, found by walking it as VTK's legacy readers do: the same keywords, ASCII
// values as white-space separated words and BINARY data as byte counts, the 4.x cell lists and the 5.1
// OFFSETS/CONNECTIVITY pairs, every attribute kind, FIELD arrays and METADATA blocks. VTK's readers trust
// what a file declares: a file cut short reads as zeros or as a dataset missing its arrays, with no error,
// and a count without the values behind it is allocated before anything is read. The walk reads no value into
// memory, so it can run before the read and be held against what the read gave after it.
#pragma once

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace qp::core {

// One cell list: VERTICES, LINES, POLYGONS, TRIANGLE_STRIPS or CELLS.
struct LegacyCellList {
  std::string keyword;  // lower case, as VTK matches it
  std::uint64_t cells = 0;
  std::uint64_t ids = 0;  // the point ids of all its cells together
};

struct LegacyLayout {
  std::string dataset;       // the DATASET type, lower case ("polydata", "unstructured_grid", ...)
  std::uint64_t points = 0;  // POINTS, or the points the DIMENSIONS of a structured dataset give
  std::uint64_t cells = 0;   // the cells of every list, or those the DIMENSIONS give
  std::vector<LegacyCellList> cell_lists;
  std::uint64_t bytes = 0;  // the memory the read takes for all of it (saturating)
};

struct LegacyWalk {
  LegacyLayout layout;
  // Why the file does not read whole: it holds fewer values than it declares, its counts disagree with
  // one another, or it strays from the layout VTK's readers follow. Every array the file declares holds
  // the count its section declares when there is none.
  std::optional<std::string> fault;
};

// Walks the legacy file `file` from its start.
LegacyWalk walk_legacy(std::streambuf& file);

// The DATASET type `file` declares, as the walk reads it; none when its header or DATASET line is not one
// the walk takes.
std::optional<std::string> legacy_dataset_type(std::streambuf& file);

}  // namespace qp::core
