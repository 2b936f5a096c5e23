// The memory a VTK XML file's pieces ask for, read from its tags before any reader sees it, and whether its
// binary arrays hold what their headers say. The XML readers allocate every array of a piece for the
// NumberOfPoints and NumberOfCells (Verts, Lines, Strips, Polys) its Piece element declares, before reading a
// value: a count of 10^12 in a file of a few hundred bytes aborts the process with std::bad_alloc. They also
// trust the header an appended array's offset points at, and an inline array's: a compressed block table of
// 10^18 blocks, or a cell offsets array read from another array's bytes (its last value sizes the
// connectivity), aborts it too.
#pragma once

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>

namespace qp::core {

struct XmlPieces {
  // The bytes the pieces declare (saturating): per piece, its points times the bytes of a tuple of its Points
  // and PointData arrays (at least three floats) and its cells times the bytes of a tuple of its CellData
  // arrays and their offsets and types, and the bytes of appended arrays whose size no count gives
  // (connectivity, field data). A negative count, and one holding any entity reference other than a character
  // reference (only the parser's document type could say what it holds), make it UINT64_MAX.
  std::uint64_t bytes = 0;
  // Why a binary array cannot be read: its offset, its byte count or its compressed block table runs past the
  // end of its data (the file, or its inline text), or it holds another number of bytes than its tuples take.
  std::optional<std::string> fault;
};

// Walks the tags of `file` (a seekable stream) up to the AppendedData element, character references in
// attribute values decoded as the parser decodes them, and reads the header words of each binary array:
// inline (base64) as its text starts, appended (raw or base64) where its offset points, UInt32 or UInt64,
// compressed or not. Of the appended data it reads nothing else.
XmlPieces walk_xml_pieces(std::streambuf& file);

}  // namespace qp::core
