// The memory a VTK XML file's pieces ask for, read from its tags before any reader sees it, and whether its
// appended arrays lie where their offsets say. The XML readers allocate every array of a piece for the
// NumberOfPoints and NumberOfCells (Verts, Lines, Strips, Polys) its Piece element declares, before reading a
// value: a count of 10^12 in a file of a few hundred bytes aborts the process with std::bad_alloc. They also
// trust the header an appended array's offset points at: a compressed block table of 10^18 blocks, or a cell
// offsets array read from another array's bytes (its last value sizes the connectivity), aborts it too.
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
  // Why an appended array cannot be read: its offset or its byte count (or compressed block table) runs past
  // the end of the file, or it holds another number of bytes than its tuples take.
  std::optional<std::string> fault;
};

// Walks the tags of `file` (a seekable stream) up to the AppendedData element, character references in
// attribute values decoded as the parser decodes them, then reads the header words of each appended array
// where its offset points (raw or base64, UInt32 or UInt64 headers, compressed or not), and nothing else of
// the appended data.
XmlPieces walk_xml_pieces(std::streambuf& file);

}  // namespace qp::core
