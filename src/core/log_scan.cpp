#include "core/log_scan.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf8_text.hpp"

namespace qp::core {

namespace {

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_break(char c) {
  return c == '\n' || c == '\r';
}

// Vector loads may run up to this many bytes past the end of what is searched; the scanner's
// buffer is padded for them and hits beyond the end are masked off.
constexpr std::size_t overread = 16;

// First \n or \r in [p, end), or null.
const char* find_break(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    if (end - p < 16) mask &= (1u << (end - p)) - 1;
    if (mask != 0) return p + __builtin_ctz(mask);
  }
  return nullptr;
#else
  for (; p < end; ++p) {
    if (is_break(*p)) return p;
  }
  return nullptr;
#endif
}

// Last \n or \r in [begin, end), or null.
const char* find_last_break(const char* begin, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; end - begin >= 16; end -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    if (mask != 0) return end - 16 + (31 - __builtin_clz(static_cast<unsigned>(mask)));
  }
#endif
  while (end > begin) {
    if (is_break(*--end)) return end;
  }
  return nullptr;
}

#if defined(__SSE2__)
// Token `index` of a line of at most 64 plain ASCII bytes, from bit masks of its white space; the
// line may be read up to `overread` bytes past its end. False when the line needs the full rules
// (other bytes, other control characters, or longer).
bool ascii_token(std::string_view line, std::size_t index, Token& token) {
  const std::size_t n = line.size();
  if (n > 64) return false;
  std::uint64_t spaces = 0, others = 0;
  for (std::size_t at = 0; at < n; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
    // Signed compares: bytes from 0x80 are negative and land in `others` through the low test.
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));
    const __m128i space = _mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
        _mm_or_si128(
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x08)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x0E))),
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1B)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))));
    spaces |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(space))) << at;
    others |=
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(space, low))))
        << at;
  }
  const std::uint64_t in_line = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  if ((others & in_line) != 0) return false;
  spaces = (spaces & in_line) | ~in_line;  // past the end counts as white space
  std::uint64_t starts = ~spaces & ((spaces << 1) | 1);
  for (std::size_t k = 0; k < index && starts != 0; ++k) starts &= starts - 1;
  if (starts == 0) {
    token = {{}, false};
    return true;
  }
  const int start = std::countr_zero(starts);
  const int length = std::countr_zero(spaces >> start);
  token = {line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)), true};
  return true;
}
#endif

// Markers are found by their last two bytes: the scan compares two bytes per position with the
// few distinct end pairs instead of testing every marker on every line.
class Markers {
 public:
  explicit Markers(std::span<const LogRule> rules) : rules_(rules) {
    for (const LogRule& rule : rules) {
      const std::string_view m = rule.marker;
      const char first = m[m.size() - 2], last = m[m.size() - 1];
      auto group =
          std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.last == last; });
      if (group == groups_.end()) group = groups_.insert(groups_.end(), Group{last, {}});
      if (std::find(group->firsts.begin(), group->firsts.end(), first) == group->firsts.end()) {
        group->firsts.push_back(first);
      }
    }
#if defined(__SSE2__)
    // Unused slots repeat used ones, which changes no result.
    vectors_ = !groups_.empty() && groups_.size() <= vector_groups;
    for (const Group& group : groups_) vectors_ = vectors_ && group.firsts.size() <= vector_firsts;
    for (std::size_t g = 0; vectors_ && g < vector_groups; ++g) {
      const Group& group = groups_[g < groups_.size() ? g : 0];
      last_[g] = _mm_set1_epi8(group.last);
      for (std::size_t f = 0; f < vector_firsts; ++f) {
        first_[g][f] = _mm_set1_epi8(group.firsts[f < group.firsts.size() ? f : 0]);
      }
    }
#endif
  }

  // First p in [p, end) where a marker may end at p + 2 (p + 1 < end), or null; reads up to
  // `overread` bytes past `end`.
  const char* find_end(const char* p, const char* end) const {
#if defined(__SSE2__)
    if (vectors_) {
      for (; end - p >= 2; p += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        __m128i hits = _mm_setzero_si128();
        for (std::size_t g = 0; g < vector_groups; ++g) {
          __m128i firsts = _mm_cmpeq_epi8(v0, first_[g][0]);
          for (std::size_t f = 1; f < vector_firsts; ++f)
            firsts = _mm_or_si128(firsts, _mm_cmpeq_epi8(v0, first_[g][f]));
          hits = _mm_or_si128(hits, _mm_and_si128(firsts, _mm_cmpeq_epi8(v1, last_[g])));
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        if (end - p < 17) mask &= (1u << (end - p - 1)) - 1;
        if (mask != 0) return p + __builtin_ctz(mask);
      }
      return nullptr;
    }
#endif
    for (; end - p >= 2; ++p) {
      for (const Group& group : groups_) {
        if (p[1] == group.last &&
            std::find(group.firsts.begin(), group.firsts.end(), p[0]) != group.firsts.end()) {
          return p;
        }
      }
    }
    return nullptr;
  }

  // Bits of the rules whose marker ends at `pair` + 2 and starts at `floor` or later.
  std::uint64_t ending_at(const char* pair, const char* floor) const {
    std::uint64_t found = 0;
    const std::size_t room = static_cast<std::size_t>(pair + 2 - floor);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      const std::string_view m = rules_[i].marker;
      if (m.size() > room) continue;
      const char* start = pair + 2 - m.size();
      std::size_t k = 0;
      while (k < m.size() && start[k] == m[k]) ++k;
      if (k == m.size()) found |= std::uint64_t{1} << i;
    }
    return found;
  }

  // Bits of the rules whose marker ends in [from + 2, end) inside the line starting at `floor`.
  std::uint64_t ending_in(const char* from, const char* end, const char* floor) const {
    std::uint64_t found = 0;
    for (const char* p = from; (p = find_end(p, end)) != nullptr; ++p) found |= ending_at(p, floor);
    return found;
  }

 private:
  struct Group {
    char last;
    std::vector<char> firsts;
  };
  std::span<const LogRule> rules_;
  std::vector<Group> groups_;
#if defined(__SSE2__)
  // The usual rule sets, compared 16 positions at a time with every byte held in a register.
  static constexpr std::size_t vector_groups = 2;
  static constexpr std::size_t vector_firsts = 4;
  bool vectors_ = false;
  __m128i last_[vector_groups];
  __m128i first_[vector_groups][vector_firsts];
#endif
};

class Scanner {
 public:
  // With `deferred`, tokens float() alone reads are listed there instead of handed to `fallback`.
  Scanner(ByteSource& source, std::span<const LogRule> rules, LogFallback& fallback, std::size_t block_size,
          std::vector<DeferredToken>* deferred = nullptr)
      : source_(source),
        rules_(checked(rules)),
        fallback_(fallback),
        deferred_(deferred),
        block_(block_size),
        markers_(rules_),
        values_(rules.size()) {
    if (block_ == 0) throw std::invalid_argument("the read block size must be positive");
  }

  std::vector<std::vector<double>> run() {
    for (;;) {
      make_room();
      const std::size_t n = source_.read(buffer_.get() + (read_end_ - base_), block_);
      if (n == 0) break;
      const std::uint64_t read_start = read_end_;
      read_end_ += std::min(n, block_);
      for (std::uint64_t piece = read_start; piece < read_end_; piece += text_read_size) {
        decode_piece(piece, std::min<std::uint64_t>(piece + text_read_size, read_end_));
      }
      process(available(false), false);
    }
    if (decoded_end_ < read_end_) {
      // An unfinished sequence at the end of the file: the final decode raises.
      decoded_end_ += fallback_.decode(view(decoded_end_, read_end_), true);
    }
    process(decoded_end_, true);
    return std::move(values_);
  }

 private:
  // Before the markers are indexed by their last two bytes.
  static std::span<const LogRule> checked(std::span<const LogRule> rules) {
    if (rules.size() > 64) throw std::invalid_argument("a log scan takes at most 64 rules");
    for (const LogRule& rule : rules) {
      if (rule.marker.size() < 2 || rule.token < 1 ||
          rule.marker.find_first_of("\r\n") != std::string_view::npos) {
        throw std::invalid_argument(
            "a log rule needs a marker of two or more bytes without line breaks and a token from 1");
      }
    }
    return rules;
  }

  const char* at(std::uint64_t offset) const { return buffer_.get() + (offset - base_); }
  std::uint64_t offset_of(const char* p) const {
    return base_ + static_cast<std::uint64_t>(p - buffer_.get());
  }
  std::string_view view(std::uint64_t begin, std::uint64_t end) const {
    return {at(begin), static_cast<std::size_t>(end - begin)};
  }

  // Keeps the unfinished line and the undecoded bytes, with room for one more read.
  void make_room() {
    const std::size_t kept = static_cast<std::size_t>(read_end_ - line_start_);
    if (capacity_ < kept + block_) {
      const std::size_t capacity = std::max(kept + block_, 2 * capacity_);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity + overread + 1);
      if (kept > 0) std::memcpy(grown.get(), at(line_start_), kept);
      buffer_ = std::move(grown);
      capacity_ = capacity;
    } else if (kept > 0 && line_start_ != base_) {
      std::memmove(buffer_.get(), at(line_start_), kept);
    }
    base_ = line_start_;
  }

  // One of the interpreter's reads: decoded with what the previous one left unfinished.
  void decode_piece(std::uint64_t begin, std::uint64_t end) {
    if (decoded_end_ == begin && is_ascii(at(begin), static_cast<std::size_t>(end - begin))) {
      decoded_end_ = end;
      return;
    }
    const std::string_view data = view(decoded_end_, end);
    bool incomplete_tail = false;
    const std::size_t valid = valid_utf8_prefix(data, incomplete_tail);
    if (valid == data.size() || incomplete_tail) {
      decoded_end_ += valid;
      return;
    }
    // The interpreter decodes this read only once the lines before it are handled.
    process(available(false), false);
    decoded_end_ += fallback_.decode(data, false);
  }

  // End of the text the lines may use: a trailing \r waits for the next read (it may start \r\n).
  std::uint64_t available(bool final) const {
    if (!final && decoded_end_ > base_ && *at(decoded_end_ - 1) == '\r') return decoded_end_ - 1;
    return decoded_end_;
  }

  // Takes every line that holds a marker and ends before `end` (or at it, at the end of the file).
  void process(std::uint64_t end, bool final) {
    for (;;) {
      if (pending_) {
        const char* line_break = find_break(at(break_from_), at(end));
        if (line_break == nullptr && !final) {
          break_from_ = end;
          return;
        }
        const std::uint64_t line_end = line_break != nullptr ? offset_of(line_break) : end;
        const char* floor = at(line_start_);
        take_line(view(line_start_, line_end),
                  found_ | markers_.ending_in(at(found_until_), at(line_end), floor));
        pending_ = false;
        scan_ = line_start_ = line_end + 1;
        if (line_break == nullptr) return;
        continue;
      }
      std::uint64_t marker_start = 0;
      if (!next_marker(end, marker_start)) return;
      advance_to(marker_start);
      pending_ = true;
      break_from_ = marker_start;
    }
  }

  // Finds the next marker that lies whole before `end`; otherwise moves past what was searched.
  bool next_marker(std::uint64_t end, std::uint64_t& marker_start) {
    const char* limit = at(end);
    // A marker holds no line break, so a whole one lies inside the line of its end.
    const char* line_floor = at(line_start_);
    for (const char* p = at(scan_);; ++p) {
      p = markers_.find_end(p, limit);
      if (p == nullptr) {
        if (end > scan_ + 1) advance_to(end - 1);  // the last byte may begin a marker end
        return false;
      }
      if (const std::uint64_t found = markers_.ending_at(p, line_floor)) {
        // Markers ending later in the line are looked for once its end is known.
        found_ = found;
        found_until_ = offset_of(p + 1);
        marker_start =
            offset_of(p + 2) - rules_[static_cast<std::size_t>(std::countr_zero(found))].marker.size();
        return true;
      }
    }
  }

  // Moves the scan position forward, keeping the start of its line.
  void advance_to(std::uint64_t position) {
    if (position <= scan_) return;
    if (const char* line_break = find_last_break(at(scan_), at(position)))
      line_start_ = offset_of(line_break) + 1;
    scan_ = position;
  }

  // Appends the values of the rules in `found`, in rule order.
  void take_line(std::string_view line, std::uint64_t found) {
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if ((found >> i & 1) == 0) continue;
      Token token{};
#if defined(__SSE2__)
      if (!ascii_token(line, rules_[i].token - 1, token)) token = nth_token(line, rules_[i].token - 1);
#else
      token = nth_token(line, rules_[i].token - 1);
#endif
      if (!token.found) throw MissingToken();
      double value = 0.0;
      if (!parse_decimal(token.text, value)) {
        if (deferred_ != nullptr) {
          deferred_->push_back({i, values_[i].size(), std::string(token.text)});
        } else {
          value = fallback_.to_float(token.text);
        }
      }
      values_[i].push_back(value);
    }
  }

  ByteSource& source_;
  std::span<const LogRule> rules_;
  LogFallback& fallback_;
  std::vector<DeferredToken>* deferred_;
  std::size_t block_;
  Markers markers_;
  std::vector<std::vector<double>> values_;

  // Stream offsets. The buffer holds [base_, read_end_); base_ is the start of the unfinished line.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t read_end_ = 0;
  std::uint64_t decoded_end_ = 0;  // [decoded_end_, read_end_) is an unfinished UTF-8 sequence
  std::uint64_t scan_ = 0;         // markers ending before scan_ + 1 are handled
  std::uint64_t line_start_ = 0;   // start of the line holding scan_ (or the \n of its \r\n)
  bool pending_ = false;           // that line holds a marker and its end is still to come
  std::uint64_t break_from_ = 0;   // where the search for that end resumes
  std::uint64_t found_ = 0;        // bits of the rules whose markers end in it before found_until_ + 2
  std::uint64_t found_until_ = 0;
};

// What a chunk of the file leaves to the streaming scan.
struct Unsettled {};

// The bytes [begin, end) of a file as a stream.
class RangeSource : public ByteSource {
 public:
  RangeSource(const FileBytes& file, std::uint64_t begin, std::uint64_t end)
      : file_(file), at_(begin), end_(end) {}

  std::size_t read(char* destination, std::size_t capacity) override {
    const std::size_t n = file_.read_at(
        at_, destination, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end_ - at_)));
    if (n == 0 && at_ < end_) throw Unsettled();  // the file shrank
    at_ += n;
    return n;
  }

 private:
  const FileBytes& file_;
  std::uint64_t at_;
  std::uint64_t end_;
};

// In a chunk, a decode that is not plain valid UTF-8 is left to the streaming scan; numbers are
// deferred, never converted here.
class RefusingFallback : public LogFallback {
 public:
  std::size_t decode(std::string_view, bool) override { throw Unsettled(); }
  double to_float(std::string_view) override { throw Unsettled(); }
};

// The first line start at or after `at`: the file's start, or just past a \n. A \r marks none,
// as it may be the first half of \r\n; a chunk never starts inside one.
std::uint64_t line_start_from(const FileBytes& file, std::uint64_t at, std::uint64_t size) {
  if (at == 0) return 0;
  char block[4096];
  for (std::uint64_t p = at - 1; p < size;) {
    const std::size_t n =
        file.read_at(p, block, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, size - p)));
    if (n == 0) break;
    if (const void* lf = std::memchr(block, '\n', n)) {
      return p + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block) + 1;
    }
    p += n;
  }
  return size;
}

// Sets `flag` when it goes.
struct SetOnExit {
  std::atomic<bool>& flag;
  ~SetOnExit() { flag = true; }
};

// A chunk of whole lines scanned as a file of its own: its lines, decoding and tokens are those of
// the same lines in the whole file.
std::optional<ChunkValues> scan_chunk(const FileBytes& file, std::uint64_t begin, std::uint64_t end,
                                      std::span<const LogRule> rules) noexcept {
  try {
    RangeSource source(file, begin, end);
    RefusingFallback fallback;
    ChunkValues chunk;
    chunk.values = Scanner(source, rules, fallback, scan_block_size, &chunk.deferred).run();
    return chunk;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

Token nth_token(std::string_view line, std::size_t index) {
  const auto* p = reinterpret_cast<const unsigned char*>(line.data());
  const auto* end = p + line.size();
  for (std::size_t n = 0;; ++n) {
    while (p < end) {
      const std::size_t space = white_space_length(p, end);
      if (space == 0) break;
      p += space;
    }
    if (p == end) return {{}, false};
    const auto* start = p;
    while (p < end && white_space_length(p, end) == 0) ++p;
    if (n == index)
      return {{reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start)}, true};
  }
}

bool parse_decimal(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* const body = p;
  // Up to 16 significant digits are kept exactly; `scale` is the power of ten they stand at.
  std::uint64_t mantissa = 0;
  int significant = 0;
  std::int64_t scale = 0;
  std::size_t digits = 0;
  const auto take = [&](char c) {
    if (significant == 0 && c == '0') return;
    if (++significant <= 16) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  };
  for (; p < end && is_digit(*p); ++p, ++digits) take(*p);
  if (p < end && *p == '.') {
    for (++p; p < end && is_digit(*p); ++p, ++digits, --scale) take(*p);
  }
  if (digits == 0) return false;
  if (significant > 16) scale = std::numeric_limits<std::int64_t>::max();  // not exact: no fast path
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative_exponent = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const char* const exponent_start = p;
    std::int64_t exponent = 0;
    for (; p < end && is_digit(*p); ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    if (p == exponent_start) return false;
    if (scale != std::numeric_limits<std::int64_t>::max()) scale += negative_exponent ? -exponent : exponent;
  }
  if (p != end) return false;
  // Clinger's exact case: a mantissa below 2^53 and an exactly representable power of ten make
  // one correctly rounded operation, the value float() gives.
  static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
    const double m = static_cast<double>(mantissa);
    value = scale >= 0 ? m * powers[scale] : m / powers[-scale];
  } else {
    const auto [stop, error] = std::from_chars(body, end, value, std::chars_format::general);
    if (error != std::errc() || stop != end) return false;
  }
  if (negative) value = -value;
  return true;
}

std::vector<std::vector<double>> scan_log(ByteSource& source, std::span<const LogRule> rules,
                                          LogFallback& fallback, std::size_t block_size) {
  return Scanner(source, rules, fallback, block_size).run();
}

bool scan_log_chunks(const FileBytes& file, std::uint64_t size, std::span<const LogRule> rules,
                     std::span<const std::uint64_t> splits, std::size_t threads,
                     const std::function<void(ChunkValues&)>& take) {
  std::vector<std::uint64_t> bounds{0};
  try {
    for (std::uint64_t split : splits)
      bounds.push_back(std::max(bounds.back(), line_start_from(file, split, size)));
  } catch (...) {
    return false;  // a failed read, which the streaming scan reports
  }
  bounds.push_back(size);

  const std::size_t chunks = bounds.size() - 1;
  std::vector<std::optional<ChunkValues>> results(chunks);
  std::vector<bool> finished(chunks, false);
  std::mutex mutex;  // guards `results` and `finished`
  std::condition_variable finished_one;
  // Threads take the chunks in turn, so that a thread slowed by other work takes fewer; after
  // a chunk the streaming scan must take over, no later one is started.
  std::atomic<std::size_t> next_chunk{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    for (std::size_t k; !stop && (k = next_chunk++) < chunks;) {
      std::optional<ChunkValues> result = scan_chunk(file, bounds[k], bounds[k + 1], rules);
      if (!result) stop = true;
      {
        const std::lock_guard lock(mutex);
        results[k] = std::move(result);
        finished[k] = true;
      }
      finished_one.notify_all();
    }
  };
  // Declared after what the threads use, so that they are joined before it goes; `stopping`
  // goes first and stops them taking chunks when this returns or `take` throws.
  std::vector<std::jthread> workers;
  const SetOnExit stopping{stop};
  try {
    for (std::size_t t = 0; t < std::min(threads, chunks); ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    if (workers.empty()) return false;  // no thread to be had: the streaming scan does it all
  }
  // Whether chunk `k` is settled, once it is finished. Chunks are taken in order, so every chunk
  // before an unsettled one is finished.
  const auto settled = [&](std::size_t k) {
    std::unique_lock lock(mutex);
    finished_one.wait(lock, [&] { return finished[k]; });
    return results[k].has_value();
  };
  for (std::size_t k = 0; k < chunks; ++k) {
    // The interpreter hands out a line only once it has decoded the read holding its end (for a \r,
    // the byte after it): the chunks reaching into the read that holds this chunk's last byte must
    // be settled before a bad number in this chunk is the first error.
    for (std::size_t j = k; j < chunks && (j == k || bounds[j] < bounds[k + 1] + text_read_size); ++j) {
      if (!settled(j)) return false;
    }
    take(*results[k]);
    results[k].reset();
  }
  return true;
}

}  // namespace qp::core
