#include "core/optimizer_log.hpp"

#include <algorithm>
#include <span>

#include "core/utf8_text.hpp"

namespace qp::core {

namespace {

constexpr std::size_t none = std::string_view::npos;

// The header expressions: words at a line start after any white space, white space between them.
constexpr std::string_view ipopt_header[] = {"iter", "objective", "inf_pr", "inf_du"};
constexpr std::string_view snopt_header[] = {"Major",    "Minors",  "Step",         "nCon",
                                             "Feasible", "Optimal", "MeritFunction"};

// Each part of the expressions is followed by a part that cannot take its characters (white space
// by digits, a number or a word; digits or a number by white space, or by nothing), so a part
// matches a whole run or the match fails: no backtracking is needed, except to try the optional
// step column of a SNOPT row with and then without.
class Table {
 public:
  Table(std::string_view text, DigitTest is_digit)
      : text_(text),
        begin_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(begin_ + text.size()),
        is_digit_(is_digit) {}

  bool has_header(std::span<const std::string_view> words) const {
    for (std::size_t line = 0; line != none; line = next_line(spaces(line))) {
      if (header_at(spaces(line), words)) return true;
    }
    return false;
  }

  // Each line start is tried in order; after a match the search goes on from its end. A failed
  // start is passed over together with the line starts inside its leading white space, which
  // reach the same first character and fail alike.
  std::vector<ProgressRow> rows(bool ipopt) const {
    std::vector<ProgressRow> found;
    ProgressRow row;
    for (std::size_t line = 0; line != none;) {
      const std::size_t at = spaces(line);
      const std::size_t end = ipopt ? ipopt_row(at, row) : snopt_row(at, row);
      if (end != none) found.push_back(row);
      line = next_line(end != none ? end : at);
    }
    return found;
  }

 private:
  enum Kind { digit, number };  // \d and [\d.eE+\-]

  std::size_t next_line(std::size_t at) const {
    const std::size_t line_feed = text_.find('\n', at);
    return line_feed == none ? none : line_feed + 1;
  }

  // Bytes of the character at `at` if it is of `kind`, else 0.
  std::size_t length_of(std::size_t at, Kind kind) const {
    const unsigned char c = begin_[at];
    if (c < 0x80) {
      return (c >= '0' && c <= '9') ||
                     (kind == number && (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
                 ? 1
                 : 0;
    }
    std::size_t length = 0;
    const char32_t point = code_point(begin_ + at, length);
    return is_digit_(point) ? length : 0;
  }

  // End of the white space from `at`.
  std::size_t spaces(std::size_t at) const {
    while (at < text_.size()) {
      const std::size_t length = white_space_length(begin_ + at, end_);
      if (length == 0) break;
      at += length;
    }
    return at;
  }

  // A run of `kind` from `at`, kept in `taken` when given: its end, or none for an empty run.
  std::size_t run(std::size_t at, Kind kind, std::string_view* taken) const {
    if (at == none) return none;
    std::size_t end = at;
    while (end < text_.size()) {
      const std::size_t length = length_of(end, kind);
      if (length == 0) break;
      end += length;
    }
    if (end == at) return none;
    if (taken != nullptr) *taken = text_.substr(at, end - at);
    return end;
  }

  // A column: a run of `kind`, then white space; the end of that, or none when either is empty.
  std::size_t column(std::size_t at, Kind kind, std::string_view* taken) const {
    at = run(at, kind, taken);
    if (at == none) return none;
    const std::size_t end = spaces(at);
    return end > at ? end : none;
  }

  bool header_at(std::size_t at, std::span<const std::string_view> words) const {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) {
        const std::size_t end = spaces(at);
        if (end == at) return false;
        at = end;
      }
      if (text_.substr(at, words[i].size()) != words[i]) return false;
      at += words[i].size();
    }
    return true;
  }

  // (\d+)\s+[\d.eE+\-]+\s+([\d.eE+\-]+)\s+([\d.eE+\-]+) from `at`: its end, or none.
  std::size_t ipopt_row(std::size_t at, ProgressRow& row) const {
    at = column(at, digit, &row.iteration);
    at = column(at, number, nullptr);  // objective
    at = column(at, number, &row.feasibility);
    return run(at, number, &row.optimality);
  }

  // (\d+)\s+\d+\s+(?:[\d.eE+\-]+\s+)?\d+\s+([\d.eE+\-]+)\s+([\d.eE+\-]+)\s+[\d.eE+\-]+ from `at`.
  std::size_t snopt_row(std::size_t at, ProgressRow& row) const {
    at = column(at, digit, &row.iteration);
    at = column(at, digit, nullptr);  // minor iterations
    const std::size_t with_step = snopt_tail(column(at, number, nullptr), row);
    return with_step != none ? with_step : snopt_tail(at, row);
  }

  // \d+\s+([\d.eE+\-]+)\s+([\d.eE+\-]+)\s+[\d.eE+\-]+: nCon, feasibility, optimality, merit.
  std::size_t snopt_tail(std::size_t at, ProgressRow& row) const {
    at = column(at, digit, nullptr);
    at = column(at, number, &row.feasibility);
    at = column(at, number, &row.optimality);
    return run(at, number, nullptr);
  }

  std::string_view text_;
  const unsigned char* begin_;
  const unsigned char* end_;
  DigitTest is_digit_;
};

}  // namespace

std::string_view readable_text(std::string_view bytes, std::string& storage) {
  bool incomplete_tail = false;
  if (valid_utf8_prefix(bytes, incomplete_tail) == bytes.size() &&
      bytes.find('\r') == std::string_view::npos) {
    return bytes;
  }
  std::string valid;
  valid.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = valid_utf8_prefix(bytes.substr(at), incomplete_tail);
    valid.append(bytes.substr(at, length));
    at += length + 1;  // past a byte that begins no valid sequence
  }
  // Line ends are translated after decoding, so dropped bytes between \r and \n leave one \n.
  storage.clear();
  storage.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const std::size_t carriage_return = std::min(valid.find('\r', at), valid.size());
    storage.append(valid, at, carriage_return - at);
    if (carriage_return == valid.size()) break;
    storage += '\n';
    at = carriage_return + (valid.compare(carriage_return, 2, "\r\n") == 0 ? 2 : 1);
  }
  return storage;
}

std::vector<ProgressRow> optimizer_rows(std::string_view text, DigitTest is_digit) {
  const Table table(text, is_digit);
  if (table.has_header(ipopt_header)) return table.rows(true);
  if (table.has_header(snopt_header)) return table.rows(false);
  return {};
}

}  // namespace qp::core
