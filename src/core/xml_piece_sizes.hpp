// The memory a VTK XML file's pieces ask for, read from its tags before any reader sees it. The XML readers
// allocate every array of a piece for the NumberOfPoints and NumberOfCells (Verts, Lines, Strips, Polys)
// its Piece element declares, before reading a value: a count of 10^12 in a file of a few hundred bytes
// aborts the process with std::bad_alloc.
#pragma once

#include <cstdint>
#include <streambuf>

namespace qp::core {

// The bytes the pieces of `file` declare (saturating): per piece, its points times the bytes of a tuple of
// its Points and PointData arrays (at least three floats) and its cells times the bytes of a tuple of its
// CellData arrays and their offsets and types. Tags are read up to the AppendedData element; character
// references in attribute values count as the parser decodes them; a negative count, and one holding any
// other entity reference (only the parser's document type could say what it holds), make it UINT64_MAX.
std::uint64_t xml_piece_bytes(std::streambuf& file);

}  // namespace qp::core
