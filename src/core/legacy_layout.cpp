#include "core/legacy_layout.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ios>
#include <string_view>
#include <utility>

#include "core/memory_budget.hpp"

namespace qp::core {

namespace {

constexpr int kEnd = std::char_traits<char>::eof();
// VTK reads keywords and names 255 characters at a time, and header lines into 256-character buffers.
constexpr std::size_t kWordLength = 255;
// VTK switches between point and cell data by recursing; no writer switches more than once or twice, and
// enough switches overflow the reader's stack.
constexpr int kMaxSwitches = 64;
// A number no writer spells in more characters.
constexpr std::size_t kMaxNumberLength = 512;

// Messages quote the file's words: printable ASCII, anything else as '?'.
std::string shown(std::string word) {
  for (char& c : word) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return word;
}

struct Fault {
  std::string what;
};

[[noreturn]] void fault(std::string what) {
  throw Fault{shown(std::move(what))};
}

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text;
}

// VTK's strncmp(word, keyword, strlen(keyword)) == 0.
bool starts(std::string_view word, std::string_view keyword) {
  return word.substr(0, keyword.size()) == keyword;
}

std::string counted(std::uint64_t n, const std::string& what) {
  return std::to_string(n) + " " + what;
}

// How a value type is stored in a BINARY file and in memory.
struct ValueType {
  enum class Kind { integer, real, bits, text } kind;
  std::uint64_t file_size;    // bytes a value takes in a BINARY file (bits: 0)
  std::uint64_t memory_size;  // bytes a value takes once read
};

// VTK's legacy type names, matched by prefix as its reader matches them.
std::optional<ValueType> value_type(const std::string& name) {
  using K = ValueType::Kind;
  static const std::array<std::pair<std::string_view, ValueType>, 16> types{{
      {"bit", {K::bits, 0, 1}},
      {"char", {K::integer, 1, 1}},
      {"signed_char", {K::integer, 1, 1}},
      {"unsigned_char", {K::integer, 1, 1}},
      {"short", {K::integer, 2, 2}},
      {"unsigned_short", {K::integer, 2, 2}},
      {"vtkidtype", {K::integer, 4, 8}},  // written as 32-bit integers
      {"int", {K::integer, 4, 4}},
      {"unsigned_int", {K::integer, 4, 4}},
      {"long", {K::integer, 8, 8}},
      {"unsigned_long", {K::integer, 8, 8}},
      {"vtktypeint64", {K::integer, 8, 8}},
      {"vtktypeuint64", {K::integer, 8, 8}},
      {"float", {K::real, 4, 4}},
      {"double", {K::real, 8, 8}},
      {"string", {K::text, 0, 32}},
  }};
  for (const auto& [prefix, type] : types) {
    if (starts(name, prefix)) return type;
  }
  if (starts(name, "utf8_string")) return ValueType{K::text, 0, 32};
  return std::nullopt;
}

// [+-]digits.
bool integer_text(std::string_view word) {
  std::size_t i = word.size() > 0 && (word[0] == '+' || word[0] == '-') ? 1 : 0;
  if (i == word.size()) return false;
  return std::all_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(), is_digit);
}

// A decimal real as VTK's reader takes a whole word: [+-](digits[.digits] | .digits)[e[+-]digits], or
// nan, inf and infinity in any case.
bool real_text(std::string_view word) {
  std::size_t i = word.size() > 0 && (word[0] == '+' || word[0] == '-') ? 1 : 0;
  const std::string_view rest = word.substr(i);
  std::size_t digits = 0;
  while (i < word.size() && is_digit(word[i])) ++i, ++digits;
  if (i < word.size() && word[i] == '.') {
    ++i;
    while (i < word.size() && is_digit(word[i])) ++i, ++digits;
  }
  if (digits == 0) {
    using namespace std::string_view_literals;
    for (std::string_view named : {"nan"sv, "inf"sv, "infinity"sv}) {
      if (rest.size() == named.size() &&
          std::equal(rest.begin(), rest.end(), named.begin(), [](char a, char b) { return lower(a) == b; })) {
        return true;
      }
    }
    return false;
  }
  if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
    if (i == word.size()) return false;
    while (i < word.size() && is_digit(word[i])) ++i;
  }
  return i == word.size();
}

class Walker {
 public:
  explicit Walker(std::streambuf& in) : in_(in) {
    size_ = static_cast<std::uint64_t>(std::max<std::streamoff>(in_.pubseekoff(0, std::ios_base::end), 0));
    in_.pubseekpos(0);
  }

  LegacyLayout walk() {
    dataset_type();
    geometry();
    return std::move(layout_);
  }

  // The header and the DATASET line.
  const std::string& dataset_type() {
    header();
    const std::string dataset = lowered(need_word("the DATASET line"));
    if (!starts(dataset, "dataset")) fault("no DATASET line where it belongs: " + dataset);
    const std::string type = lowered(need_word("the dataset type"));
    for (std::string_view known :
         {"polydata", "unstructured_grid", "structured_grid", "rectilinear_grid", "structured_points"}) {
      if (starts(type, known)) layout_.dataset = known;
    }
    if (layout_.dataset.empty()) fault("an unknown dataset type: " + type);
    return layout_.dataset;
  }

 private:
  std::streambuf& in_;
  std::uint64_t size_ = 0;
  bool binary_ = false;
  int major_version_ = 0;
  LegacyLayout layout_;
  std::array<std::int64_t, 3> dimensions_{0, 0, 0};
  bool has_dimensions_ = false;
  std::optional<std::uint64_t> cell_types_;
  std::array<std::optional<std::uint64_t>, 3> coordinates_;

  // ---- reading as VTK's stream does

  int peek() { return in_.sgetc(); }
  int get() { return in_.sbumpc(); }

  std::uint64_t position() {
    return static_cast<std::uint64_t>(in_.pubseekoff(0, std::ios_base::cur, std::ios_base::in));
  }

  void skip_space() {
    while (is_space(peek())) get();
  }

  // VTK's ReadString: at most 255 characters after white space; none at the end of the file.
  std::optional<std::string> word() {
    skip_space();
    std::string text;
    for (int c = peek(); c != kEnd && !is_space(c) && text.size() < kWordLength; c = peek()) {
      text.push_back(static_cast<char>(get()));
    }
    if (text.empty()) return std::nullopt;
    return text;
  }

  std::string need_word(const std::string& what) {
    std::optional<std::string> text = word();
    if (!text) fault("it ends before " + what);
    return *text;
  }

  // VTK's ReadLine: the rest of the line, its newline consumed; none at the end of the file.
  std::optional<std::string> line() {
    if (peek() == kEnd) return std::nullopt;
    std::string text;
    for (int c = get(); c != kEnd && c != '\n'; c = get()) {
      if (text.size() < kWordLength) text.push_back(static_cast<char>(c));
    }
    return text;
  }

  // What VTK reads with `stream >> n` into an integer: an optional sign and digits after white space.
  std::int64_t integer(const std::string& what) {
    skip_space();
    bool negative = false;
    if (peek() == '+' || peek() == '-') negative = get() == '-';
    if (!is_digit(peek())) fault("no number for " + what);
    std::uint64_t value = 0;
    while (is_digit(peek())) {
      value = saturating_plus(saturating_times(value, 10), static_cast<std::uint64_t>(get() - '0'));
    }
    if (value > static_cast<std::uint64_t>(INT64_MAX)) fault("a number too large for " + what);
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  }

  std::uint64_t count(const std::string& what) {
    const std::int64_t n = integer(what);
    if (n < 0) fault("a negative count for " + what);
    return static_cast<std::uint64_t>(n);
  }

  // A 32-bit count, as VTK reads the counts it keeps in an int.
  std::uint64_t small_count(const std::string& what) {
    const std::uint64_t n = count(what);
    if (n > static_cast<std::uint64_t>(INT32_MAX)) fault("a number too large for " + what);
    return n;
  }

  // One ASCII value, a whole word of its type. Files hold millions of them: the word is kept in place.
  void number(bool real, const std::string& what) {
    skip_space();
    std::array<char, kMaxNumberLength> text;
    std::size_t length = 0;
    for (int c = peek(); c != kEnd && !is_space(c); c = peek()) {
      if (length == kMaxNumberLength) fault("a value too long in " + what);
      text[length++] = static_cast<char>(get());
    }
    if (length == 0) fault("it ends inside " + what);
    const std::string_view word(text.data(), length);
    if (!(real ? real_text(word) : integer_text(word))) fault("a value that is not a number in " + what);
  }

  // Before BINARY data VTK reads the rest of the header line into a 256-character buffer; a longer rest
  // leaves its stream failed and the data unread.
  void binary_start(const std::string& what) {
    std::size_t length = 0;
    for (int c = get(); c != '\n'; c = get()) {
      if (c == kEnd) fault("it ends before the data of " + what);
      if (++length == kWordLength) fault("a header line too long before the data of " + what);
    }
  }

  void skip_bytes(std::uint64_t n, const std::string& what) {
    const std::uint64_t at = position();
    if (n > size_ - std::min(at, size_)) fault("it ends inside " + what);
    in_.pubseekpos(static_cast<std::streamoff>(at + n));
  }

  // The next `n` big-endian 32-bit integers of BINARY data.
  template <class F>
  void binary_ints(std::uint64_t n, const std::string& what, F&& each) {
    if (saturating_times(n, 4) > size_ - std::min(position(), size_)) fault("it ends inside " + what);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::array<unsigned char, 4> bytes{};
      in_.sgetn(reinterpret_cast<char*>(bytes.data()), 4);
      each(static_cast<std::int32_t>(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]}));
    }
  }

  // The next `n` integers, ASCII or BINARY 32-bit, as VTK reads cell lists and cell types.
  template <class F>
  void ints(std::uint64_t n, const std::string& what, F&& each) {
    if (n == 0) return;
    if (binary_) {
      binary_start(what);
      binary_ints(n, what, each);
      return;
    }
    for (std::uint64_t i = 0; i < n; ++i) each(integer(what));
  }

  void add_bytes(std::uint64_t n) { layout_.bytes = saturating_plus(layout_.bytes, n); }

  // ---- the file's parts

  void header() {
    const std::optional<std::string> first = line();
    if (!first) fault("the file is empty");
    constexpr std::string_view prefix = "# vtk DataFile Version";
    if (!starts(*first, prefix)) fault("no legacy VTK header");
    int major = 0;
    int minor = 0;
    if (std::sscanf(first->c_str() + prefix.size(), "%d.%d", &major, &minor) == 2) major_version_ = major;
    if (!line()) fault("it ends before its title");
    const std::string type = lowered(need_word("the file type"));
    if (starts(type, "ascii")) {
      binary_ = false;
    } else if (starts(type, "binary")) {
      binary_ = true;
    } else {
      fault("an unknown file type: " + type);
    }
  }

  // VTK's ReadArray: `tuples` tuples of `components` values, then an optional METADATA block.
  void array(const std::string& type_name, std::uint64_t tuples, std::uint64_t components,
             const std::string& what) {
    const std::optional<ValueType> type = value_type(lowered(type_name));
    if (!type) fault("an unknown value type in " + what + ": " + type_name);
    const std::uint64_t values = saturating_times(tuples, components);
    add_bytes(saturating_times(values, type->memory_size));
    if (values > 0) {
      if (type->kind == ValueType::Kind::text) {
        strings(values, what);
      } else if (binary_) {
        binary_start(what);
        skip_bytes(type->kind == ValueType::Kind::bits ? values / 8 + (values % 8 != 0)
                                                       : saturating_times(values, type->file_size),
                   what);
      } else {
        for (std::uint64_t i = 0; i < values; ++i) number(type->kind == ValueType::Kind::real, what);
      }
    }
    metadata(components);
  }

  // Strings: one line each in ASCII; in BINARY each led by its length, in 1, 2, 4 or 8 bytes as the top two
  // bits of the first byte say.
  void strings(std::uint64_t n, const std::string& what) {
    if (!binary_) {
      line();  // the rest of the header line
      for (std::uint64_t i = 0; i < n; ++i) {
        if (!line()) fault("it ends inside " + what);
      }
      return;
    }
    binary_start(what);
    for (std::uint64_t i = 0; i < n; ++i) {
      const int first = get();
      if (first == kEnd) fault("it ends inside " + what);
      const int tag = first >> 6;
      const std::size_t width = tag == 3 ? 1 : tag == 2 ? 2 : tag == 1 ? 4 : 8;
      std::uint64_t length = static_cast<std::uint64_t>(first) & (tag == 0 ? 0xFF : 0x3F);
      for (std::size_t k = 1; k < width; ++k) {
        const int c = get();
        if (c == kEnd) fault("it ends inside " + what);
        length = length << 8 | static_cast<std::uint64_t>(c);
      }
      skip_bytes(length, what);
    }
  }

  // After an array VTK looks at the next line that holds more than spaces: a METADATA block runs to an
  // empty line (its COMPONENT_NAMES take one line per component, empty or not); anything else is read again.
  void metadata(std::uint64_t components) {
    const std::uint64_t mark = position();
    std::optional<std::string> text;
    do {
      text = line();
      if (!text) return;
    } while (text->find_first_not_of(" \r") == std::string::npos);
    if (!starts(lowered(*text), "metadata")) {
      in_.pubseekpos(static_cast<std::streamoff>(mark));
      return;
    }
    while ((text = line()) && !text->empty()) {
      if (!starts(lowered(*text), "component_names")) continue;
      for (std::uint64_t i = 0; i < components; ++i) {
        if (!line()) fault("it ends inside the component names of an array");
      }
    }
  }

  void points(const std::string& what) {
    const std::uint64_t n = count("the number of " + what);
    array(need_word("the type of " + what), n, 3, counted(n, what));
    layout_.points = n;
  }

  // VERTICES, LINES, POLYGONS, TRIANGLE_STRIPS or CELLS: from version 5 on, OFFSETS and CONNECTIVITY arrays;
  // before it, one list of `size` integers holding each cell's point count and then its ids.
  void cell_list(const std::string& keyword) {
    LegacyCellList list{keyword, 0, 0};
    const std::string what = "the " + keyword;
    if (major_version_ >= 5) {
      const std::uint64_t offsets = count("the number of offsets of " + what);
      const std::uint64_t ids = count("the size of " + what);
      if (offsets >= 1) {
        if (lowered(need_word("OFFSETS")) != "offsets") fault("no OFFSETS in " + what);
        array(need_word("the type of the offsets"), offsets, 1, "the offsets of " + what);
        if (lowered(need_word("CONNECTIVITY")) != "connectivity") fault("no CONNECTIVITY in " + what);
        array(need_word("the type of the connectivity"), ids, 1, "the connectivity of " + what);
        list.cells = offsets - 1;
        list.ids = ids;
      }
    } else {
      const std::uint64_t cells = count("the number of " + what);
      const std::uint64_t size = count("the size of " + what);
      add_bytes(saturating_times(size, 8));
      std::uint64_t in_cell = 0;  // ids still to come in the current cell
      ints(size, what, [&](std::int64_t value) {
        if (in_cell > 0) {
          --in_cell;
          return;
        }
        if (value < 0) fault("a cell of a negative size in " + what);
        in_cell = static_cast<std::uint64_t>(value);
        list.ids += in_cell;
        ++list.cells;
      });
      if (in_cell > 0) fault("a cell running past the end of " + what);
      if (list.cells != cells)
        fault(what + " declares " + counted(cells, "cells") + " and holds " + std::to_string(list.cells));
    }
    const auto same = std::find_if(layout_.cell_lists.begin(), layout_.cell_lists.end(),
                                   [&](const LegacyCellList& other) { return other.keyword == keyword; });
    if (same != layout_.cell_lists.end()) layout_.cell_lists.erase(same);
    layout_.cell_lists.push_back(list);
    layout_.cells = 0;
    for (const LegacyCellList& each : layout_.cell_lists) layout_.cells += each.cells;
  }

  void cell_types() {
    const std::uint64_t n = count("the number of cell types");
    add_bytes(n);
    ints(n, "the cell types", [](std::int64_t) {});
    cell_types_ = n;
  }

  // FIELD name count, then per array: name, components, tuples, type and values ("NULL_ARRAY" stands alone).
  // Inside point or cell data each array must hold `tuples` tuples.
  void field(std::optional<std::uint64_t> tuples) {
    need_word("the name of a FIELD");
    const std::uint64_t arrays = small_count("the number of arrays of a FIELD");
    for (std::uint64_t i = 0; i < arrays; ++i) {
      const std::string name = need_word("a FIELD array");
      if (name == "NULL_ARRAY") continue;
      const std::string what = "the FIELD array " + name;
      const std::uint64_t components = small_count("the components of " + what);
      const std::uint64_t n = count("the tuples of " + what);
      if (tuples && n != *tuples)
        fault(what + " holds " + counted(n, "tuples") + " among data of " + std::to_string(*tuples));
      array(need_word("the type of " + what), n, components, what);
    }
  }

  void geometry() {
    while (const std::optional<std::string> found = word()) {
      const std::string keyword = lowered(*found);
      if (starts(keyword, "field")) {
        field(std::nullopt);
      } else if (starts(keyword, "point_data")) {
        return attributes(true);
      } else if (starts(keyword, "cell_data")) {
        return attributes(false);
      } else if (!dataset_part(keyword)) {
        fault("an unknown keyword: " + *found);
      }
    }
    finish_structure();
  }

  // The parts of the geometry that differ between dataset types; false for a keyword the type has not.
  bool dataset_part(const std::string& keyword) {
    const std::string& type = layout_.dataset;
    if (type == "polydata") {
      if (starts(keyword, "points")) return points("points"), true;
      for (const char* list : {"vertices", "lines", "polygons", "triangle_strips"}) {
        if (starts(keyword, list)) return cell_list(list), true;
      }
      return false;
    }
    if (type == "unstructured_grid") {
      if (starts(keyword, "points")) return points("points"), true;
      if (starts(keyword, "cells")) return cell_list("cells"), true;
      if (starts(keyword, "cell_types")) return cell_types(), true;
      return false;
    }
    if (starts(keyword, "dimensions")) {
      for (std::int64_t& d : dimensions_) d = integer("the dimensions");
      has_dimensions_ = true;
      return true;
    }
    if (type == "structured_grid") {
      if (starts(keyword, "points")) return points("points"), true;
      if (starts(keyword, "blanking")) {
        const std::uint64_t n = count("the blanking");
        return array(need_word("the type of the blanking"), n, 1, "the blanking"), true;
      }
      return false;
    }
    if (type == "rectilinear_grid") {
      const char* axes[] = {"x_coordinates", "y_coordinates", "z_coordinates"};
      for (std::size_t axis = 0; axis < 3; ++axis) {
        if (!starts(keyword, axes[axis])) continue;
        const std::uint64_t n = count(std::string("the ") + axes[axis]);
        array(need_word(std::string("the type of the ") + axes[axis]), n, 1,
              std::string("the ") + axes[axis]);
        coordinates_[axis] = n;
        return true;
      }
      return false;
    }
    for (const char* vector : {"spacing", "aspect_ratio", "origin"}) {
      if (!starts(keyword, vector)) continue;
      for (int k = 0; k < 3; ++k) number(true, std::string("the ") + vector);
      return true;
    }
    return false;
  }

  // Where the geometry ends: the counts of a dataset type that must agree, and the points and cells that
  // structured dimensions give.
  void finish_structure() {
    const std::string& type = layout_.dataset;
    if (type == "unstructured_grid") {
      const bool has_cells = !layout_.cell_lists.empty();
      if (has_cells != cell_types_.has_value() || (cell_types_ && *cell_types_ != layout_.cells)) {
        fault("its CELLS and CELL_TYPES disagree");
      }
    }
    if (type == "polydata" || type == "unstructured_grid") return;
    std::uint64_t points = 1;
    std::uint64_t cells = 1;
    for (std::int64_t d : dimensions_) {
      const std::uint64_t n = d > 0 ? static_cast<std::uint64_t>(d) : 0;
      points = saturating_times(points, n);
      cells = saturating_times(cells, std::max<std::uint64_t>(n, 2) - 1);
    }
    if (points == 0) cells = 0;
    if (type == "structured_grid" && layout_.points != points) {
      fault("its DIMENSIONS give " + counted(points, "points") + " and its POINTS " +
            std::to_string(layout_.points));
    }
    if (type == "rectilinear_grid") {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        if (coordinates_[axis].value_or(0) !=
            static_cast<std::uint64_t>(std::max<std::int64_t>(dimensions_[axis], 0))) {
          fault("its coordinates disagree with its DIMENSIONS");
        }
      }
    }
    if (type != "structured_grid") add_bytes(saturating_times(points, 24));  // points made from the structure
    layout_.points = points;
    layout_.cells = cells;
  }

  // POINT_DATA or CELL_DATA and everything after it: the attribute arrays, each of the section's count.
  void attributes(bool on_points) {
    finish_structure();
    int switches = 0;
    std::uint64_t n = section(on_points);
    while (const std::optional<std::string> found = word()) {
      const std::string keyword = lowered(*found);
      const std::string where = on_points ? "the point data" : "the cell data";
      if (starts(keyword, "scalars")) {
        scalars(n);
      } else if (starts(keyword, "vectors") || starts(keyword, "normals")) {
        named_array(n, 3, keyword);
      } else if (starts(keyword, "tensors6")) {
        named_array(n, 6, keyword);
      } else if (starts(keyword, "tensors")) {
        named_array(n, 9, keyword);
      } else if (starts(keyword, "texture_coordinates")) {
        const std::string name = need_word("the name of texture coordinates");
        const std::uint64_t dimension = small_count("the dimension of texture coordinates " + name);
        if (dimension < 1 || dimension > 3)
          fault("texture coordinates of dimension " + std::to_string(dimension));
        array(need_word("the type of texture coordinates " + name), n, dimension,
              "texture coordinates " + name);
      } else if (starts(keyword, "global_ids") || starts(keyword, "pedigree_ids") ||
                 starts(keyword, "edge_flags")) {
        named_array(n, 1, keyword);
      } else if (starts(keyword, "color_scalars")) {
        const std::string name = need_word("the name of color scalars");
        const std::uint64_t components = small_count("the components of color scalars " + name);
        array(binary_ ? "unsigned_char" : "float", n, components, "color scalars " + name);
      } else if (starts(keyword, "lookup_table")) {
        lookup_table();
      } else if (starts(keyword, "field")) {
        field(n);
      } else if (starts(keyword, on_points ? "cell_data" : "point_data")) {
        if (++switches > kMaxSwitches) fault("it switches between point and cell data too often");
        on_points = !on_points;
        n = section(on_points);
      } else {
        fault("an unknown keyword in " + where + ": " + *found);
      }
    }
  }

  // The count after POINT_DATA or CELL_DATA, which must be the dataset's.
  std::uint64_t section(bool on_points) {
    const std::uint64_t n = count(on_points ? "the point data" : "the cell data");
    const std::uint64_t expected = on_points ? layout_.points : layout_.cells;
    if (n != expected) {
      fault(std::string(on_points ? "POINT_DATA" : "CELL_DATA") + " declares " + std::to_string(n) +
            " values for " + counted(expected, on_points ? "points" : "cells"));
    }
    return n;
  }

  // KEYWORD name type, then `n` tuples of `components`.
  void named_array(std::uint64_t n, std::uint64_t components, const std::string& keyword) {
    const std::string name = need_word("the name of " + keyword);
    array(need_word("the type of " + keyword + " " + name), n, components, keyword + " " + name);
  }

  // SCALARS name type [components] LOOKUP_TABLE table.
  void scalars(std::uint64_t n) {
    const std::string name = need_word("the name of scalars");
    const std::string type = need_word("the type of scalars " + name);
    std::string key = lowered(need_word("the header of scalars " + name));
    std::uint64_t components = 1;
    if (key != "lookup_table") {
      const int parsed = std::atoi(key.c_str());
      if (parsed < 1) fault("scalars " + name + " with no components");
      components = static_cast<std::uint64_t>(parsed);
      key = lowered(need_word("the header of scalars " + name));
    }
    if (key != "lookup_table") fault("scalars " + name + " without LOOKUP_TABLE");
    need_word("the lookup table of scalars " + name);
    array(type, n, components, "scalars " + name);
  }

  // LOOKUP_TABLE name size, then size RGBA colours: reals in ASCII, bytes in BINARY.
  void lookup_table() {
    need_word("the name of a lookup table");
    const std::uint64_t size = count("the size of a lookup table");
    const std::uint64_t values = saturating_times(size, 4);
    add_bytes(values);
    if (binary_) {
      binary_start("a lookup table");
      skip_bytes(values, "a lookup table");
    } else {
      for (std::uint64_t i = 0; i < values; ++i) number(true, "a lookup table");
    }
  }
};

}  // namespace

std::optional<std::string> legacy_dataset_type(std::streambuf& file) {
  Walker walker(file);
  try {
    return walker.dataset_type();
  } catch (const Fault&) {
    return std::nullopt;
  }
}

LegacyWalk walk_legacy(std::streambuf& file) {
  Walker walker(file);
  try {
    return {walker.walk(), std::nullopt};
  } catch (const Fault& found) {
    return {LegacyLayout{}, found.what};
  }
}

}  // namespace qp::core
