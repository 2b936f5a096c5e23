// The legacy-file walk and the XML piece sizes on hand-written files: what they declare, and where they hold
// less than that.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "check.hpp"
#include "core/legacy_layout.hpp"
#include "core/xml_piece_sizes.hpp"

namespace {

using qp::core::LegacyWalk;

// Wraps the text in an in-memory stream buffer so walk_legacy reads it like a file; the result
// carries either a fault message or the layout it found.
LegacyWalk walk(const std::string& text) {
  std::stringbuf file(text);
  return qp::core::walk_legacy(file);
}

// Keeps only the byte total of walk_xml_pieces, so the size checks below compare single numbers.
std::uint64_t xml_bytes(const std::string& text) {
  std::stringbuf file(text);
  return qp::core::walk_xml_pieces(file).bytes;
}

// kHead gives a 4.2 ASCII poly-data header, kPoints four points as twelve floats, and kQuad one
// polygon whose list of 5 numbers is a count of 4 and four point ids.
const std::string kHead = "# vtk DataFile Version 4.2\ntitle\nASCII\nDATASET POLYDATA\n";
const std::string kPoints = "POINTS 4 float\n0 0 0 1 0 0 1 1 0 0 1 0\n";
const std::string kQuad = "POLYGONS 1 5\n4 0 1 2 3\n";

// A sound file must walk without a fault; value_or("") puts the fault text, if any, into the
// failure message.
void sound(const std::string& text, const std::string& what) {
  const LegacyWalk result = walk(text);
  check(!result.fault, what + ": " + result.fault.value_or(""));
}

void faulty(const std::string& text, const std::string& what) {
  check(walk(text).fault.has_value(), what + " is refused");
}

void poly_data() {
  const std::string file =
      kHead + kPoints + kQuad + "LINES 1 3\n2 0 2\n" +
      "POINT_DATA 4\nSCALARS p double 1\nLOOKUP_TABLE default\n1 2 3 nan\n"
      "VECTORS U float\n1 0 0 0 1 0 0 0 1 1e3 -2.5E-1 +.5\n"
      "METADATA\nCOMPONENT_NAMES\nux\n\nuz\n\n"
      "CELL_DATA 2\nFIELD FieldData 3\nid 1 2 int\n7 8\nNULL_ARRAY\nF 3 2 double\n1 2 3 4 5 6\n";
  const LegacyWalk result = walk(file);
  check(!result.fault, "sound poly data: " + result.fault.value_or(""));
  check(result.layout.dataset == "polydata" && result.layout.points == 4 && result.layout.cells == 2,
        "points and cells of poly data");
  check(result.layout.cell_lists.size() == 2 && result.layout.cell_lists[0].keyword == "polygons" &&
            result.layout.cell_lists[0].ids == 4 && result.layout.cell_lists[1].ids == 2,
        "its cell lists");
  // Each term is one declared section's size: 48 = 12 floats × 4, 40 = 5 polygon list entries × 8,
  // 24 = 3 line list entries × 8, 32 = 4 doubles, 48 = 12 vector floats × 4, 8 = 2 ints × 4, 48 =
  // 6 doubles × 8; METADATA and NULL_ARRAY add nothing.
  check(result.layout.bytes == 48 + 40 + 24 + 32 + 48 + 8 + 48, "the memory it takes");

  // Cut anywhere inside a section, the file holds less than it declares.
  for (const std::string cut : {"default\n1 2 3", "1 0 0 0 1 0 0 0 1 1e3", "METADATA\nCOMPONENT_NAMES\nux\n",
                                "7 8\nNULL_ARRAY\nF 3 2 double\n1 2"}) {
    // find gives where the marker text starts, and adding its size cuts just after it, e.g.
    // leaving three of the four scalars after "default\n".
    faulty(file.substr(0, file.find(cut) + cut.size()), "cut after '" + cut + "'");
  }
  // Cut between sections, it declares less and holds all of that.
  sound(file.substr(0, file.find("CELL_DATA")), "cut before the cell data");
}

// Each file declares a count that its contents or another count contradict, and the walk must
// report a fault.
void counts_that_disagree() {
  // POLYGONS 2 declares two cells, but the list holds only one.
  faulty(kHead + kPoints + "POLYGONS 2 5\n4 0 1 2 3\n", "fewer cells than declared");
  // The cell claims 6 ids, but a list of 5 entries leaves room for only 4 after the count.
  faulty(kHead + kPoints + "POLYGONS 1 5\n6 0 1 2 3 0\n", "a cell running past its list");
  // The file has 4 points, but POINT_DATA declares 5.
  faulty(kHead + kPoints + kQuad + "POINT_DATA 5\nSCALARS p float\nLOOKUP_TABLE default\n1 2 3 4 5\n",
         "point data of more points");
  // The array "a" has 3 tuples where POINT_DATA declares 4.
  faulty(kHead + kPoints + kQuad + "POINT_DATA 4\nFIELD f 1\na 1 3 float\n1 2 3\n",
         "a field array of fewer tuples");
  faulty(kHead + kPoints + kQuad + "POINT_DATA 4\nSCALARS p int\nLOOKUP_TABLE default\n1 2 3 4.5\n",
         "a real among integers");
  // A trillion points are declared, but only one point's coordinates follow.
  faulty(kHead + "POINTS 1000000000000 float\n0 0 0\n", "a point count without its points");
  faulty(kHead + "FIELD FieldData 1000000000000\n", "a field of more arrays than an int holds");
  // A hundred POINT_DATA/CELL_DATA pairs with no arrays between them; the walk must refuse this as
  // well.
  std::string switches = kHead + kPoints + kQuad;
  for (int i = 0; i < 100; ++i) switches += "POINT_DATA 4\nCELL_DATA 1\n";
  faulty(switches, "point and cell data switched a hundred times");
  // DIMENSIONS 3 3 3 calls for 27 points; kPoints gives 4.
  faulty("# vtk DataFile Version 4.2\ntitle\nASCII\nDATASET STRUCTURED_GRID\nDIMENSIONS 3 3 3\n" + kPoints,
         "a structured grid with fewer points than its dimensions");
  // X_COORDINATES gives 2 values against an x dimension of 3.
  faulty(
      "# vtk DataFile Version 4.2\ntitle\nASCII\nDATASET RECTILINEAR_GRID\nDIMENSIONS 3 1 1\n"
      "X_COORDINATES 2 float\n0 1\nY_COORDINATES 1 float\n0\nZ_COORDINATES 1 float\n0\n",
      "coordinates fewer than the dimensions");
  // CELL_TYPES declares 2 types for the single cell of CELLS.
  faulty("# vtk DataFile Version 4.2\ntitle\nASCII\nDATASET UNSTRUCTURED_GRID\n" + kPoints +
             "CELLS 1 5\n4 0 1 2 3\nCELL_TYPES 2\n9 9\n",
         "more cell types than cells");
}

// In the 5.1 form, CELLS 3 5 declares 3 offsets and 5 connectivity ids; the offsets 0 4 5 make 2
// cells, one of 4 ids and one of 1.
void version_5_and_binary() {
  const std::string five = "# vtk DataFile Version 5.1\ntitle\nASCII\nDATASET UNSTRUCTURED_GRID\n" + kPoints +
                           "CELLS 3 5\nOFFSETS vtktypeint64\n0 4 5\nCONNECTIVITY vtktypeint64\n0 1 2 3 1\n"
                           "CELL_TYPES 2\n9\n1\n";
  const LegacyWalk result = walk(five);
  check(!result.fault && result.layout.cells == 2 && result.layout.cell_lists[0].ids == 5,
        "5.1 cells: " + result.fault.value_or(""));
  // The 7 characters kept are "0 1 2 3", so only four of the five declared ids remain.
  faulty(five.substr(0, five.find("0 1 2 3 1") + 7), "5.1 connectivity cut short");

  // In the binary form, the 12 zero bytes are the point's three floats.
  std::string binary = "# vtk DataFile Version 4.2\ntitle\nBINARY\nDATASET POLYDATA\nPOINTS 1 float\n";
  binary += std::string(12, '\0') + "\nVERTICES 1 2\n";
  // VERTICES 1 2 takes two 4-byte ints written high byte first, a count of 1 and the point id 0;
  // the field follows with a 4-byte string array.
  binary += std::string("\0\0\0\1\0\0\0\0", 8) + "\nPOINT_DATA 1\nFIELD f 2\ns 1 1 string\n";
  // The literal is split so the hex escape cannot take in the letters after it, and the explicit
  // length 4 keeps all four bytes; the bit array's single value fits in one byte.
  binary += std::string(
                "\xC3"
                "abc",
                4) +
            "\nb 1 1 bit\n" + std::string(1, '\x80') + "\n";
  sound(binary, "binary points, vertices, a string and a bit");
  // Cutting 3 bytes before VERTICES drops the newline and two of the twelve point bytes.
  faulty(binary.substr(0, binary.find("VERTICES") - 3), "binary points cut short");
  // The cut keeps only 3 of the string's 4 bytes.
  faulty(binary.substr(0, binary.find("abc") + 2), "a binary string cut short");
}

void xml_sizes() {
  const std::string piece =
      "<VTKFile type=\"PolyData\"><PolyData><Piece NumberOfPoints=\"10\" NumberOfPolys=\"2\">"
      "<PointData><DataArray type=\"Float64\" Name=\"p\"/><DataArray type=\"Float32\" "
      "NumberOfComponents=\"3\"/>"
      "</PointData><CellData><DataArray type=\"Int32\" Name=\"patchID\">1 2</DataArray></CellData>"
      "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\"/></Points>"
      "<Polys><DataArray type=\"Int64\" Name=\"connectivity\"/></Polys></Piece></PolyData></VTKFile>";
  // 10 points × (8 for Float64 p, 12 for three Float32 components, 12 per point) plus 2 polys × (4
  // for Int32 patchID, 16 per cell); the 12 per point and 16 per cell appear again below in pieces
  // with no DataArray.
  check(xml_bytes(piece) == 10 * (8 + 12 + 12) + 2 * (4 + 16), "a piece's arrays and counts");
  // The count inside the comment is ignored, and the character reference &#49; reads as "1", which
  // makes the count 10.
  check(xml_bytes("<!-- <Piece NumberOfPoints=\"9\"> --><Piece NumberOfPoints=\"&#49;0\"/>") == 10 * 12,
        "a comment is skipped and a character reference decoded");
  // 1.2e13 + 1.6e13 fits in 64 bits, so the product stays exact.
  check(xml_bytes("<Piece NumberOfPoints=\"1000000000000\" NumberOfVerts=\"1000000000000\"/>") ==
            1000000000000ULL * 12 + 1000000000000ULL * 16,
        "declared counts as they stand");
  // An entity the walk cannot resolve, or a negative count, yields UINT64_MAX in place of a size.
  check(xml_bytes("<Piece NumberOfPoints=\"&big;\"/>") == UINT64_MAX, "an entity only a document type says");
  check(xml_bytes("<Piece NumberOfLines=\"-1\"/>") == UINT64_MAX, "a negative count");
  // The bytes after the underscore are raw data, so the second Piece is not read and only the
  // first one's 12 bytes count.
  check(xml_bytes("<Piece NumberOfPoints=\"1\"/><AppendedData>_<Piece NumberOfPoints=\"999\"/>") == 12,
        "nothing after the appended data is a tag");
}

std::optional<std::string> xml_fault(const std::string& text) {
  std::stringbuf file(text);
  return qp::core::walk_xml_pieces(file).fault;
}

// Little-endian words of `size` bytes.
std::string words(std::initializer_list<std::uint64_t> values, unsigned size) {
  std::string out;
  for (std::uint64_t value : values) {
    // Byte b carries bits 8b to 8b+7, lowest first; e.g. 12 with size 4 gives 0C 00 00 00.
    for (unsigned b = 0; b < size; ++b) out.push_back(static_cast<char>(value >> (8 * b) & 0xFF));
  }
  return out;
}

// A piece of three points whose Float32 point array "p" and whose polygon offsets are appended at the offsets
// given, under the VTKFile attributes given.
std::string appended(const std::string& file_attributes, std::uint64_t p_at, std::uint64_t offsets_at,
                     const std::string& encoding, const std::string& block) {
  // The appended offsets count from the byte after the underscore, as the tests below place p at 0
  // and the polygon offsets just past p's bytes.
  return "<VTKFile type=\"PolyData\" " + file_attributes +
         "><PolyData><Piece NumberOfPoints=\"3\" NumberOfPolys=\"1\">"
         "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"appended\" offset=\"" +
         std::to_string(p_at) +
         "\"/></PointData><Polys><DataArray type=\"Int64\" Name=\"offsets\" format=\"appended\" offset=\"" +
         std::to_string(offsets_at) + "\"/></Polys></Piece></PolyData><AppendedData encoding=\"" + encoding +
         "\">\n  _" + block + "\n</AppendedData></VTKFile>\n";
}

void xml_appended_offsets() {
  // A 4-byte header of 12, then three Float32 values; the polygon offsets array gets a header of
  // 8, then one Int64 value.
  const std::string p = words({12}, 4) + std::string(12, '\1');
  const std::string offsets = words({8, 1}, 4) + std::string(4, '\0');
  // 16 = p's 4-byte header plus its 12 value bytes.
  check(!xml_fault(appended("", 0, 16, "raw", p + offsets)), "raw arrays where their offsets say");
  check(xml_fault(appended("", 0, 4, "raw", p + offsets)).has_value(),
        "an offset inside another array's values");
  check(xml_fault(appended("", 0, 0, "raw", p + offsets)).has_value(),
        "cell offsets on a point array's header");
  check(xml_fault(appended("", 0, 1000, "raw", p + offsets)).has_value(),
        "an offset past the end of the file");
  // A header of 16 covers two Int64 values for one polygon, and the first of them may be zero.
  check(!xml_fault(appended("", 0, 16, "raw", p + words({16}, 4) + std::string(16, '\0'))),
        "cell offsets with a leading zero");

  // With UInt64 headers, p takes 8 + 12 bytes, so the offsets start at 20.
  const std::string p64 = words({12}, 8) + std::string(12, '\1');
  check(!xml_fault(appended("header_type=\"UInt64\"", 0, 20, "raw", p64 + words({8, 1}, 8))),
        "UInt64 headers");
  check(xml_fault(appended("header_type=\"UInt64\"", 0, 20, "raw", p64 + words({8}, 4))).has_value(),
        "a UInt64 header cut short");
  // A big-endian header: 00 00 00 0C reads as 12.
  check(!xml_fault(appended("header_type=\"UInt32\" byte_order=\"BigEndian\"", 0, 16, "raw",
                            std::string("\0\0\0\x0C", 4) + std::string(12, '\1') +
                                std::string("\0\0\0\x08", 4) + std::string(8, '\0'))),
        "big-endian headers");

  const std::string zlib = "compressor=\"vtkZLibDataCompressor\"";
  // Block table: 1 block, a block size of 32768, a last block of 12 bytes, and a compressed size
  // of 5, followed by 5 bytes; 16 + 5 = 21 places the next array.
  const std::string compressed = words({1, 32768, 12, 5}, 4) + "zzzzz";
  check(!xml_fault(appended(zlib, 0, 21, "raw", compressed + words({1, 32768, 16, 6}, 4) + "zzzzzz")),
        "compressed arrays whose block tables fit");
  // The compressed size of 600 reaches past the end of the appended block.
  check(xml_fault(appended(zlib, 0, 21, "raw", compressed + words({1, 32768, 16, 600}, 4) + "zzzzzz"))
            .has_value(),
        "a compressed block past the end of the file");
  check(xml_fault(appended(zlib, 4, 21, "raw", compressed + words({1, 32768, 16, 6}, 4) + "zzzzzz"))
            .has_value(),
        "an offset inside a block table");
  // A table of 1 << 30 blocks cannot fit in the bytes that follow.
  check(xml_fault(appended(zlib, 0, 21, "raw", compressed + words({1u << 30, 32768, 16}, 4))).has_value(),
        "a block table of a billion blocks");
  check(xml_fault(appended(zlib, 0, 21, "raw", compressed + words({0, 32768, 16}, 4))).has_value(),
        "a last block of a table without blocks");
  check(xml_fault(appended(zlib, 0, 21, "raw", compressed + words({1, 0, 0, 6}, 4) + "zzzzzz")).has_value(),
        "blocks of no size");

  // base64: an uncompressed array is one stream, a compressed array's block table one and its blocks another.
  const std::string p_text = "DAAAAAEBAQEBAQEBAQEBAQ==", offsets_text = "EAAAAAAAAAAAAAAAAQAAAAAAAAA=";
  // For base64 the offset counts encoded characters; p_text is 24 characters long.
  check(!xml_fault(appended("", 0, 24, "base64", p_text + offsets_text)),
        "base64 arrays where their offsets say");
  check(xml_fault(appended("", 4, 24, "base64", p_text + offsets_text)).has_value(),
        "a base64 offset off its header");
  // '!' is not a base64 character, so the header cannot be decoded.
  check(xml_fault(appended("", 0, 24, "base64", p_text + "EAAA!AAA")).has_value(), "a header outside base64");
  const std::string inline_p = "<VTKFile " + zlib +
                               "><Piece NumberOfPoints=\"3\"><PointData>"
                               "<DataArray type=\"Float32\" Name=\"p\" format=\"binary\">\n  ";
  check(!xml_fault(inline_p + "AQAAAACAAAAMAAAABQAAAA==enp6eno=\n</DataArray>"), "an inline block table");
  check(xml_fault(inline_p + "////fwCAAAAMAAAABQAAAA==enp6eno=\n</DataArray>").has_value(),
        "an inline table of two billion blocks");
  // The first array's table stream is 24 characters and its block stream 8, so the second array
  // starts at 32.
  check(!xml_fault(
            appended(zlib, 0, 32, "base64", "AQAAAACAAAAMAAAABQAAAA==enp6eno=AQAAAACAAAAQAAAAAwAAAA==enp6")),
        "base64 block tables and blocks");
}

}  // namespace

int main() {
  poly_data();
  counts_that_disagree();
  version_5_and_binary();
  xml_sizes();
  xml_appended_offsets();
  return test_result();
}
