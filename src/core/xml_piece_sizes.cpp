#include "core/xml_piece_sizes.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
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

  void skip_space() {
    while (is_space(peek())) get();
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
      int digit = is_digit(c) ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                        : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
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

std::uint64_t value_bytes(const Tag& tag) {
  for (const auto& [name, value] : tag.attributes) {
    if (name != "type" || !value) continue;
    for (const auto& [type, size] : {std::pair<std::string_view, std::uint64_t>{"Int8", 1}, {"UInt8", 1},
                                     {"Int16", 2}, {"UInt16", 2}, {"Int32", 4}, {"UInt32", 4},
                                     {"Float32", 4}}) {
      if (*value == type) return size;
    }
  }
  return 8;
}

struct Piece {
  std::uint64_t points = 0, cells = 0;
  std::uint64_t point_tuple = 0, cell_tuple = 16;  // a cell's offset and type

  std::uint64_t bytes() const {
    return saturating_plus(saturating_times(points, std::max<std::uint64_t>(point_tuple, 12)),
                           saturating_times(cells, cell_tuple));
  }
};

}  // namespace

std::uint64_t xml_piece_bytes(std::streambuf& file) {
  Scanner scanner(file);
  std::uint64_t total = 0;
  std::optional<Piece> piece;
  enum class Section { other, points, cells } section = Section::other;
  while (std::optional<Tag> tag = scanner.next_tag()) {
    if (tag->name == "AppendedData") break;
    if (tag->name == "PointData" || tag->name == "Points" || tag->name == "CellData") {
      section = tag->closing || tag->self_closing ? Section::other
                : tag->name == "CellData"         ? Section::cells
                                                  : Section::points;
    } else if (tag->name == "Piece" && !tag->closing) {
      if (piece) total = saturating_plus(total, piece->bytes());
      piece = Piece{};
      piece->points = count_attribute(*tag, "NumberOfPoints");
      for (const char* cells : {"NumberOfCells", "NumberOfVerts", "NumberOfLines", "NumberOfStrips", "NumberOfPolys"}) {
        piece->cells = saturating_plus(piece->cells, count_attribute(*tag, cells));
      }
    } else if (tag->name == "DataArray" && !tag->closing && piece && section != Section::other) {
      const std::uint64_t tuple =
          saturating_times(std::max<std::uint64_t>(count_attribute(*tag, "NumberOfComponents"), 1), value_bytes(*tag));
      std::uint64_t& sum = section == Section::cells ? piece->cell_tuple : piece->point_tuple;
      sum = saturating_plus(sum, tuple);
    }
  }
  if (piece) total = saturating_plus(total, piece->bytes());
  return total;
}

}  // namespace qp::core
