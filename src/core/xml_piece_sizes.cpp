#include "core/xml_piece_sizes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/memory_budget.hpp"

namespace qp::core {

namespace {

constexpr int kEnd = std::char_traits<char>::eof();

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

using Attributes = std::vector<std::pair<std::string, std::optional<std::string>>>;  // none: undecodable

struct Tag {
  std::string name;
  bool closing = false;       // </name>
  bool self_closing = false;  // <name/>
  Attributes attributes;
};

class Scanner {
 public:
  explicit Scanner(std::streambuf& in) : in_(in) {}

  void skip_space() {
    while (is_space(peek())) get();
  }

  // Skips characters up to white space, a tag or the end: how many.
  std::uint64_t skip_word() {
    std::uint64_t count = 0;
    for (int c = peek(); c != kEnd && c != '<' && !is_space(c); c = peek()) {
      get();
      ++count;
    }
    return count;
  }

  // The next element tag, skipping text, comments, CDATA, declarations and processing instructions.
  std::optional<Tag> next_tag() {
    for (;;) {
      int c = get();
      while (c != kEnd && c != '<') c = get();
      if (c == kEnd) return std::nullopt;
      if (peek() == '!') {
        get();
        if (skip_prefix("--")) {
          skip_past("-->");
        } else if (skip_prefix("[CDATA[")) {
          skip_past("]]>");
        } else {
          skip_declaration();
        }
      } else if (peek() == '?') {
        skip_past("?>");
      } else {
        return tag();
      }
    }
  }

 private:
  std::streambuf& in_;

  int peek() { return in_.sgetc(); }
  int get() { return in_.sbumpc(); }

  bool skip_prefix(std::string_view text) {
    for (char c : text) {
      if (peek() != c) return false;
      get();
    }
    return true;
  }

  void skip_past(std::string_view end) {
    std::size_t matched = 0;
    for (int c = get(); c != kEnd; c = get()) {
      matched = c == end[matched] ? matched + 1 : (c == end[0] ? 1 : 0);
      if (matched == end.size()) return;
    }
  }

  // <!DOCTYPE ...> with its internal subset in brackets, quoted text included.
  void skip_declaration() {
    int depth = 0;
    for (int c = get(); c != kEnd; c = get()) {
      if (c == '"' || c == '\'') {
        for (int q = get(); q != kEnd && q != c; q = get()) {
        }
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        return;
      }
    }
  }

  std::string name() {
    std::string text;
    for (int c = peek(); c != kEnd && !is_space(c) && c != '>' && c != '/' && c != '='; c = peek()) {
      text.push_back(static_cast<char>(get()));
    }
    return text;
  }

  Tag tag() {
    Tag tag;
    tag.closing = skip_prefix("/");
    tag.name = name();
    for (;;) {
      skip_space();
      const int c = peek();
      if (c == kEnd) return tag;
      if (c == '>') {
        get();
        return tag;
      }
      if (c == '/') {
        get();
        tag.self_closing = true;
        continue;
      }
      std::string key = name();
      if (key.empty()) {
        get();  // a stray character the parser would refuse
        continue;
      }
      skip_space();
      if (!skip_prefix("=")) continue;
      skip_space();
      tag.attributes.emplace_back(std::move(key), value());
    }
  }

  // A quoted attribute value with its character references decoded.
  std::optional<std::string> value() {
    const int quote = get();
    if (quote != '"' && quote != '\'') return std::nullopt;
    std::string text;
    bool decodable = true;
    for (int c = get(); c != kEnd && c != quote; c = get()) {
      if (c != '&') {
        text.push_back(static_cast<char>(c));
        continue;
      }
      std::string reference;
      for (int r = get(); r != kEnd && r != ';' && r != quote && reference.size() < 16; r = get()) {
        reference.push_back(static_cast<char>(r));
      }
      const std::optional<char> decoded = character(reference);
      if (decoded) {
        text.push_back(*decoded);
      } else {
        decodable = false;
      }
    }
    if (!decodable) return std::nullopt;
    return text;
  }

  // The character a predefined entity or an ASCII character reference stands for.
  static std::optional<char> character(const std::string& reference) {
    static const std::array<std::pair<std::string_view, char>, 5> named{
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [entity, c] : named) {
      if (reference == entity) return c;
    }
    if (reference.size() < 2 || reference[0] != '#') return std::nullopt;
    const bool hex = reference[1] == 'x';
    unsigned long code = 0;
    for (std::size_t i = hex ? 2 : 1; i < reference.size(); ++i) {
      const char c = reference[i];
      int digit = is_digit(c)                   ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (digit < 0) return std::nullopt;
      code = std::min(code * (hex ? 16 : 10) + static_cast<unsigned long>(digit), 0x110000UL);
    }
    if (code == 0 || code > 0x7F) return std::nullopt;  // a number holds ASCII characters only
    return static_cast<char>(code);
  }
};

// What the reader takes from an attribute as a count: `stream >> value` after white space; 0 when absent,
// UINT64_MAX when negative (the XML reader takes it for a size and writes outside its arrays) or undecodable.
std::uint64_t count_attribute(const Tag& tag, std::string_view key) {
  for (const auto& [name, value] : tag.attributes) {
    if (name != key) continue;
    if (!value) return UINT64_MAX;
    std::size_t i = value->find_first_not_of(" \t\n\r");
    if (i == std::string::npos) return 0;
    const bool negative = (*value)[i] == '-';
    if (negative || (*value)[i] == '+') ++i;
    std::uint64_t n = 0;
    for (; i < value->size() && is_digit((*value)[i]); ++i) {
      n = saturating_plus(saturating_times(n, 10), static_cast<std::uint64_t>((*value)[i] - '0'));
    }
    return negative && n > 0 ? UINT64_MAX : n;
  }
  return 0;
}

std::optional<std::string_view> attribute(const Tag& tag, std::string_view key) {
  for (const auto& [name, value] : tag.attributes) {
    if (name == key && value) return *value;
  }
  return std::nullopt;
}

// The bytes of a value of the array's type; none for strings, bits and types the reader does not know.
std::optional<std::uint64_t> type_bytes(const Tag& tag) {
  const std::optional<std::string_view> type = attribute(tag, "type");
  for (const auto& [name, size] : {std::pair<std::string_view, std::uint64_t>{"Int8", 1},
                                   {"UInt8", 1},
                                   {"Int16", 2},
                                   {"UInt16", 2},
                                   {"Int32", 4},
                                   {"UInt32", 4},
                                   {"Float32", 4},
                                   {"Int64", 8},
                                   {"UInt64", 8},
                                   {"Float64", 8}}) {
    if (type == name) return size;
  }
  return std::nullopt;
}

std::uint64_t tuple_bytes(const Tag& tag) {
  return saturating_times(std::max<std::uint64_t>(count_attribute(tag, "NumberOfComponents"), 1),
                          type_bytes(tag).value_or(8));
}

struct Piece {
  std::uint64_t points = 0, cells = 0;
  std::uint64_t point_tuple = 0, cell_tuple = 16;  // a cell's offset and type

  std::uint64_t bytes() const {
    return saturating_plus(saturating_times(points, std::max<std::uint64_t>(point_tuple, 12)),
                           saturating_times(cells, cell_tuple));
  }
};

// An array of binary data, appended or inline: where its header is in that data, and the bytes its tuples
// take when the tags say.
struct BinaryArray {
  std::string name;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> bytes;
  std::uint64_t or_one_more = 0;  // a value more also fits: cell offsets, with or without a leading zero

  bool fits(std::uint64_t held) const {
    return !bytes || held == *bytes || (or_one_more != 0 && held == saturating_plus(*bytes, or_one_more));
  }
};

// Binary data as the XML reader sees it: the appended data, a raw or base64 byte stream from the character
// after its '_' to the end of the file, or an inline array's base64 text; each array starts at its offset (0
// inline) with a header of UInt32 or UInt64 words.
class BinaryBlock {
 public:
  BinaryBlock(std::streambuf& in, std::uint64_t start, std::uint64_t end, bool base64, unsigned word,
              bool big_endian)
      : in_(in), start_(start), end_(end), base64_(base64), word_(word), big_endian_(big_endian) {}

  unsigned word() const { return word_; }

  // The characters `bytes` bytes take as one stream.
  std::uint64_t span(std::uint64_t bytes) const {
    return base64_ ? saturating_times(saturating_plus(bytes, 2) / 3, 4) : bytes;
  }

  // Whether `count` characters from `at` lie inside the block.
  bool holds(std::uint64_t at, std::uint64_t count) const {
    return saturating_plus(saturating_plus(start_, at), count) <= end_;
  }

  // The first `count` header words of the stream at `at`; none when they run past the end or do not decode.
  std::optional<std::vector<std::uint64_t>> words(std::uint64_t at, std::uint64_t count) {
    const std::uint64_t bytes = saturating_times(count, word_);
    if (!holds(at, span(bytes))) return std::nullopt;
    std::string text(span(bytes), '\0');
    const auto position = static_cast<std::streamoff>(start_ + at);
    const auto size = static_cast<std::streamsize>(text.size());
    if (in_.pubseekpos(position, std::ios_base::in) != position || in_.sgetn(text.data(), size) != size) {
      return std::nullopt;
    }
    if (base64_ && !decode_base64(text)) return std::nullopt;
    std::vector<std::uint64_t> out(count, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
      for (unsigned b = 0; b < word_; ++b) {
        const auto byte = static_cast<unsigned char>(text[i * word_ + (big_endian_ ? b : word_ - 1 - b)]);
        out[i] = out[i] << 8 | byte;
      }
    }
    return out;
  }

 private:
  std::streambuf& in_;
  std::uint64_t start_, end_;
  bool base64_;
  unsigned word_;
  bool big_endian_;

  // Decodes base64 text in place (padding ends it); false on a character outside the alphabet.
  static bool decode_base64(std::string& text) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
      int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                  : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52
                  : c == '+'             ? 62
                  : c == '/'             ? 63
                                         : -1;
      if (c == '=') break;
      if (value < 0) return false;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
      held += 6;
      if (held >= 8) {
        held -= 8;
        out.push_back(static_cast<char>(bits >> held & 0xFF));
      }
    }
    out.resize(text.size(), '\0');  // what padding cut short reads as zeros, as the reader's stream gives
    text = std::move(out);
    return true;
  }
};

std::string quoted(const BinaryArray& array) {
  return "the array '" + array.name + "'";
}

// Why `array` cannot be read from `block`, if so; in `extra`, its size when no tag gives that.
std::optional<std::string> binary_fault(BinaryBlock& block, const BinaryArray& array, bool compressed,
                                        std::uint64_t& extra) {
  const std::uint64_t word = block.word();
  const std::optional<std::vector<std::uint64_t>> head = block.words(array.offset, compressed ? 3 : 1);
  if (!head) return quoted(array) + " starts past the end of its data";
  std::uint64_t bytes = (*head)[0];
  std::uint64_t stream_end = block.span(saturating_plus(word, bytes));
  if (compressed) {
    const auto [blocks, block_size, last_size] = std::tuple{(*head)[0], (*head)[1], (*head)[2]};
    if (last_size > block_size || (blocks == 0 ? last_size != 0 : block_size == 0)) {
      return quoted(array) + " has a last block that is none of its blocks";
    }
    bytes = blocks == 0 ? 0
                        : saturating_plus(saturating_times(blocks - 1, block_size),
                                          last_size ? last_size : block_size);
    const std::uint64_t table = saturating_times(saturating_plus(blocks, 3), word);
    const std::string table_past = quoted(array) + " has a block table past the end of its data";
    if (!block.holds(array.offset, block.span(table))) return table_past;
    if (array.fits(bytes)) {  // else the size is refused below, without the table
      const std::optional<std::vector<std::uint64_t>> sizes = block.words(array.offset, blocks + 3);
      if (!sizes) return table_past;
      std::uint64_t compressed_bytes = 0;
      for (std::size_t i = 3; i < sizes->size(); ++i) {
        compressed_bytes = saturating_plus(compressed_bytes, (*sizes)[i]);
      }
      stream_end = saturating_plus(block.span(table), block.span(compressed_bytes));
    }
  }
  if (!array.fits(bytes)) {
    return quoted(array) + " holds " + std::to_string(bytes) + " bytes where its tuples take " +
           std::to_string(*array.bytes);
  }
  if (!array.bytes) extra = saturating_plus(extra, bytes);
  if (!block.holds(array.offset, stream_end)) return quoted(array) + " runs past the end of its data";
  return std::nullopt;
}

}  // namespace

XmlPieces walk_xml_pieces(std::streambuf& file) {
  Scanner scanner(file);
  XmlPieces result;
  std::optional<Piece> piece;
  enum class Section { other, points, cells, cell_list } section = Section::other;
  Tag piece_tag;
  std::uint64_t list_cells = 0;  // the cells of the Verts, Lines, Strips, Polys or Cells being read
  unsigned word = 4;
  bool compressed = false, big_endian = false;
  std::vector<BinaryArray> appended;
  std::optional<Tag> tag;
  while ((tag = scanner.next_tag())) {
    if (tag->name == "AppendedData") break;
    if (tag->name == "VTKFile" && !tag->closing) {
      word = attribute(*tag, "header_type") == "UInt64" ? 8 : 4;
      compressed = attribute(*tag, "compressor").has_value();
      big_endian = attribute(*tag, "byte_order") == "BigEndian";
    } else if (tag->name == "PointData" || tag->name == "Points" || tag->name == "CellData") {
      section = tag->closing || tag->self_closing ? Section::other
                : tag->name == "CellData"         ? Section::cells
                                                  : Section::points;
    } else if (piece && (tag->name == "Verts" || tag->name == "Lines" || tag->name == "Strips" ||
                         tag->name == "Polys" || tag->name == "Cells")) {
      section = tag->closing || tag->self_closing ? Section::other : Section::cell_list;
      list_cells = count_attribute(piece_tag, "NumberOf" + tag->name);
    } else if (tag->name == "Piece" && !tag->closing) {
      if (piece) result.bytes = saturating_plus(result.bytes, piece->bytes());
      piece = Piece{};
      piece_tag = *tag;
      piece->points = count_attribute(*tag, "NumberOfPoints");
      for (const char* cells :
           {"NumberOfCells", "NumberOfVerts", "NumberOfLines", "NumberOfStrips", "NumberOfPolys"}) {
        piece->cells = saturating_plus(piece->cells, count_attribute(*tag, cells));
      }
    } else if (tag->name == "DataArray" && !tag->closing) {
      if (piece && (section == Section::points || section == Section::cells)) {
        std::uint64_t& sum = section == Section::cells ? piece->cell_tuple : piece->point_tuple;
        sum = saturating_plus(sum, tuple_bytes(*tag));
      }
      const std::optional<std::string_view> format = attribute(*tag, "format");
      const bool inline_binary = format == "binary" && !tag->self_closing;
      if (format == "appended" || inline_binary) {
        BinaryArray array{std::string(attribute(*tag, "Name").value_or("")),
                          inline_binary ? 0 : count_attribute(*tag, "offset"),
                          {},
                          0};
        const std::optional<std::uint64_t> size = type_bytes(*tag);
        const std::uint64_t components =
            std::max<std::uint64_t>(count_attribute(*tag, "NumberOfComponents"), 1);
        if (piece && size && section != Section::other) {
          const std::uint64_t tuples = section == Section::points  ? piece->points
                                       : section == Section::cells ? piece->cells
                                                                   : list_cells;
          const bool cell_offsets = section == Section::cell_list && array.name == "offsets";
          if (section != Section::cell_list || cell_offsets) {
            array.bytes = saturating_times(saturating_times(tuples, components), *size);
            array.or_one_more = cell_offsets ? *size : 0;
          }
        }
        if (!inline_binary) {
          appended.push_back(std::move(array));
          continue;
        }
        // Its base64 text, up to the white space or tag that ends it.
        scanner.skip_space();
        const auto start =
            static_cast<std::uint64_t>(file.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
        const std::uint64_t end = start + scanner.skip_word();
        BinaryBlock text(file, start, end, true, word, big_endian);
        std::uint64_t extra = 0;
        result.fault = binary_fault(text, array, compressed, extra);
        if (result.fault) return result;
        result.bytes = saturating_plus(result.bytes, extra);
        file.pubseekpos(static_cast<std::streamoff>(end), std::ios_base::in);
      }
    }
  }
  if (piece) result.bytes = saturating_plus(result.bytes, piece->bytes());
  if (!tag || appended.empty()) return result;

  const bool base64 = attribute(*tag, "encoding") == "base64";
  int c = file.sbumpc();
  while (c != kEnd && c != '_') c = file.sbumpc();
  if (c == kEnd) return result;  // the reader reports it
  const auto start = static_cast<std::uint64_t>(file.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
  const auto end = static_cast<std::uint64_t>(file.pubseekoff(0, std::ios_base::end, std::ios_base::in));
  BinaryBlock block(file, start, end, base64, word, big_endian);
  for (const BinaryArray& array : appended) {
    std::uint64_t extra = 0;
    result.fault = binary_fault(block, array, compressed, extra);
    if (result.fault) return result;
    result.bytes = saturating_plus(result.bytes, extra);
  }
  return result;
}

}  // namespace qp::core
