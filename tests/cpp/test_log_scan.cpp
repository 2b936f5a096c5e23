// The log scanner's pieces by table, and its results independent of how the source splits its reads.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/log_scan.hpp"
#include "core/utf8_text.hpp"

namespace core = qp::core;

namespace {

// Serves `data` in reads of `step` bytes (at most what the scanner asks for).
class MemorySource : public core::ByteSource {
 public:
  MemorySource(std::string data, std::size_t step) : data_(std::move(data)), step_(step) {}
  std::size_t read(char* destination, std::size_t capacity) override {
    const std::size_t n = std::min({capacity, step_, data_.size() - at_});
    data_.copy(destination, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t step_;
  std::size_t at_ = 0;
};

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stands in for the interpreter: refuses every decode it is asked for, reads "nan" and "inf" only.
class StubFallback : public core::LogFallback {
 public:
  std::size_t decode(std::string_view data, bool final) override {
    throw DecodeError(std::to_string(data.size()) + (final ? " final" : ""));
  }
  double to_float(std::string_view token) override {
    if (token == "inf") return 1e308 * 10;
    throw std::invalid_argument(std::string(token));
  }
};

constexpr core::LogRule rules[] = {{"CD:", 2}, {"CL:", 2}, {"CM:", 2}, {"KSP Residual norm ", 7}};

// The same markers and three more with other ends, more than the vector comparison holds, so that
// markers are found bytewise; the three never occur in the generated logs.
constexpr core::LogRule many_ends[] = {{"CD:", 2},
                                       {"CL:", 2},
                                       {"CM:", 2},
                                       {"KSP Residual norm ", 7},
                                       {"\x01\x02\x03\x04", 2},
                                       {"\x05\x06\x07\x08", 2},
                                       {"\x0e\x0f\x10\x11", 2}};

// The values, or the kind and text of the error, as one comparable string.
std::string scan(const std::string& log, std::size_t step, std::size_t block = 4 * core::text_read_size,
                 std::span<const core::LogRule> rule_set = rules) {
  MemorySource source(log, step);
  StubFallback fallback;
  try {
    std::string out;
    for (const auto& values : core::scan_log(source, rule_set, fallback, block)) {
      for (double v : values) out += std::to_string(v) + ",";
      out += ";";
    }
    return out;
  } catch (core::MissingToken&) {
    return "IndexError";
  } catch (DecodeError& e) {
    return std::string("DecodeError ") + e.what();
  } catch (std::invalid_argument& e) {
    return std::string("ValueError ") + e.what();
  }
}

void tokens() {
  struct Case {
    std::string line;
    std::size_t index;
    bool found;
    std::string text;
  } cases[] = {
      {"CD: 1.5 x", 1, true, "1.5"},
      {"  CD:\t\t-2e-3  ", 1, true, "-2e-3"},
      {"CD:", 1, false, ""},
      {"", 0, false, ""},
      {"a\x0b"
       "b\x1c"
       "c",
       2, true, "c"},
      {"a\xc2\xa0"
       "b",
       1, true, "b"},  // U+00A0
      {"a\xe3\x80\x80"
       "b",
       1, true, "b"},  // U+3000
      {"a\xe2\x80\x8b"
       "b",
       1, false, ""},  // U+200B is not white space
      {"\xe2\x82\xac"
       " 5",
       1, true, "5"},  // a euro sign is a token
      {"a\xe2\x81\x9f\xe2\x80\xa9"
       "b c",
       2, true, "c"},
  };
  for (const Case& c : cases) {
    const core::Token t = core::nth_token(c.line, c.index);
    check(t.found == c.found && (!t.found || t.text == c.text), "token of '" + c.line + "'");
  }
}

void decimals() {
  struct Case {
    const char* text;
    bool native;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},  {"-0", true, -0.0}, {"+.5e+3", true, 500.0}, {"5.", true, 5.0},
      {"1E5", true, 1e5},  {"0.1", true, 0.1}, {"1e", false, 0},        {".", false, 0},
      {"1_0", false, 0},   {"inf", false, 0},  {"0x1", false, 0},       {"--1", false, 0},
      {"1e400", false, 0}, {"", false, 0},     {"1.5 ", false, 0},      {"e5", false, 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    const bool native = core::parse_decimal(c.text, value);
    check(
        native == c.native && (!native || (value == c.value && std::signbit(value) == std::signbit(c.value))),
        std::string("decimal '") + c.text + "'");
  }
}

void utf8() {
  struct Case {
    std::string data;
    std::size_t valid;
    bool incomplete;
  } cases[] = {
      {"abc", 3, false},          {"a\xe2\x82\xac", 4, false},    {"a\xe2\x82", 1, true},
      {"a\xff", 1, false},        {"\xc0\x80", 0, false},         {"\xed\xa0\x80", 0, false},
      {"\xed\x9f\xbf", 3, false}, {"\xf4\x90\x80\x80", 0, false}, {"\xf0\x9f\x98", 0, true},
      {"\xe0\x9f", 0, false},     {"\xf0\x8f", 0, false},         {"\x80", 0, false},
  };
  for (const Case& c : cases) {
    bool incomplete = false;
    const std::size_t valid = core::valid_utf8_prefix(c.data, incomplete);
    check(valid == c.valid && incomplete == c.incomplete,
          "utf-8 prefix of case with " + std::to_string(c.valid));
  }
}

void lines() {
  const std::string lf = "CD: 1\nCL: 2 CM: 3\nKSP Residual norm 1 2 3 4 5\n";
  std::string crlf, cr;
  for (char ch : lf) {
    crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    cr += ch == '\n' ? '\r' : ch;
  }
  for (const std::string& log : {lf, crlf, cr}) {
    check_equal(scan(log, 1 << 20), "1.000000,;2.000000,;2.000000,;4.000000,;", "line ends");
  }
  check_equal(scan("x CD: 1\n", 100), "ValueError CD:", "the marker itself as the value token");
  check_equal(scan("CD:\n", 100), "IndexError", "a marker line with one token");
  for (char control : {'\0', '\x08', '\x0e', '\x1b', '\x7f'}) {  // not white space
    check_equal(scan(std::string("CM:") + control + "5\n", 100), "IndexError", "control character");
  }
  check(scan("CM: inf", 100) == ";;" + std::to_string(1e308 * 10) + ",;;", "last line without a break");
}

// Errors in the order of the line loop: a line complete before a bad read fails first, a line
// needing that read fails with the read.
void error_order() {
  check_equal(scan("CM: x\n" + std::string(8186, '#') + "\xff", 1 << 20), "ValueError x",
              "line before the bad read");
  check_equal(scan(std::string(8190, '#') + "\nCM: x\xff\n", 1 << 20), "DecodeError 6",
              "line ending in the bad read");
  // A \r closing a read waits for the next: it may begin \r\n.
  check_equal(scan(std::string(8185, '#') + "\nCM: x\r\xff", 1 << 20), "DecodeError 1", "held \\r");
  check_equal(scan("CM: 1\n\xe2\x82", 1 << 20), "DecodeError 2 final", "unfinished sequence at the end");
}

// Reads of any multiple of the interpreter's size, and a byte at a time served as the
// interpreter's own reads, give one result.
void split_invariance() {
  std::mt19937 rng(12345);
  const char* pieces[] = {
      "CD:",   "CL:", "CM:", "KSP Residual norm ", "\n",       "\r",   "\r\n",     " ",       "\t", "1.5",
      "-2e-3", "inf", "x",   "\xe2\x82\xac",       "\xc2\xa0", "\xff", "\xed\xa0", "\xe2\x82"};
  for (int round = 0; round < 3000; ++round) {
    std::string log;
    const int n = static_cast<int>(rng() % 4000);
    for (int i = 0; i < n; ++i) {
      if (rng() % 5 == 0) {
        log += static_cast<char>(rng() % 256);
      } else {
        log += pieces[rng() % std::size(pieces)];
        if (rng() % 3 == 0) log += std::string(rng() % 40, 'a');
      }
      if (round % 3 != 0 && static_cast<unsigned char>(log.back()) >= 0x80 && rng() % 4 != 0)
        log.back() = ' ';
    }
    const std::string reference = scan(log, core::text_read_size, core::text_read_size);
    const bool failed = reference.find(';') == std::string::npos;
    check_equal(scan(log, core::text_read_size, core::text_read_size, many_ends),
                failed ? reference : reference + ";;;", "round " + std::to_string(round) + " bytewise");
    for (std::size_t step : {2 * core::text_read_size, 3 * core::text_read_size, std::size_t{1} << 20}) {
      for (std::size_t block : {core::text_read_size, 5 * core::text_read_size}) {
        check(scan(log, step, block) == reference,
              "round " + std::to_string(round) + " step " + std::to_string(step));
      }
    }
  }
}

// A file in memory; reads from `fail_at` on fail.
class MemoryFile : public core::FileBytes {
 public:
  explicit MemoryFile(std::string data, std::uint64_t fail_at = UINT64_MAX)
      : data_(std::move(data)), fail_at_(fail_at) {}
  std::size_t read_at(std::uint64_t offset, char* destination, std::size_t capacity) const override {
    if (offset + capacity > fail_at_) throw std::runtime_error("read failed");
    const std::size_t n = offset < data_.size() ? std::min(capacity, data_.size() - offset) : 0;
    data_.copy(destination, n, offset);
    return n;
  }
  std::uint64_t size() const { return data_.size(); }

 private:
  std::string data_;
  std::uint64_t fail_at_;
};

// The chunked scan with its deferred tokens settled chunk by chunk, in the form of `scan`;
// "unsettled" when it leaves the file to the streaming scan.
std::string scan_chunks(const MemoryFile& file, std::span<const std::uint64_t> splits, std::size_t threads) {
  StubFallback fallback;
  std::vector<std::vector<double>> values(std::size(rules));
  try {
    const bool settled =
        core::scan_log_chunks(file, file.size(), rules, splits, threads, [&](core::ChunkValues& chunk) {
          for (const core::DeferredToken& token : chunk.deferred) {
            chunk.values[token.rule][token.index] = fallback.to_float(token.text);
          }
          for (std::size_t i = 0; i < values.size(); ++i) {
            values[i].insert(values[i].end(), chunk.values[i].begin(), chunk.values[i].end());
          }
        });
    if (!settled) return "unsettled";
  } catch (std::invalid_argument& e) {
    return std::string("ValueError ") + e.what();
  }
  std::string out;
  for (const auto& found : values) {
    for (double v : found) out += std::to_string(v) + ",";
    out += ";";
  }
  return out;
}

// Chunks give the streaming scan's result, or leave a file to it only when that ends in an error
// the chunks cannot order: undecodable bytes or a missing token.
void check_chunks(const std::string& log, std::span<const std::uint64_t> splits, const std::string& what,
                  std::size_t threads = 2) {
  const std::string expected = scan(log, 1 << 20);
  const std::string got = scan_chunks(MemoryFile(log), splits, threads);
  if (got == "unsettled") {
    check(expected.starts_with("IndexError") || expected.starts_with("DecodeError") ||
              expected.starts_with("ValueError"),
          what + ": left a log to the streaming scan that it reads without error");
  } else {
    check_equal(got, expected, what);
  }
}

// A split at every byte of lines with each kind of line end, multi-byte characters and tokens
// that only float() reads; then one to six random splits over generated logs, taken by one to
// three threads.
void chunk_boundaries() {
  const std::string lines[] = {
      "CD: 1.5 \xe2\x82\xac\r\n",
      "CL:\xc2\xa0-2e-3\r",
      "\r\n",
      "CM: inf x\n",
      "\xe3\x80\x80"
      "CM: 4\r",
      "KSP Residual norm 1 2 3 4 5\n",
      "CD: 7",
  };
  std::string log;
  for (const std::string& line : lines) log += line;
  for (std::uint64_t at = 0; at <= log.size() + 1; ++at) {
    const std::uint64_t one[] = {at};
    check_chunks(log, one, "split at " + std::to_string(at));
    const std::uint64_t two[] = {at, at + 1};  // a chunk of at most one byte's line
    check_chunks(log, two, "splits at " + std::to_string(at) + " and the next byte");
  }
  for (const std::string& bad : {std::string("CD:\n"), std::string("CD: \xff\n"), std::string("CM: x\n"),
                                 std::string("CD: 1 \xe2\x82")}) {
    for (std::uint64_t at = 0; at <= log.size() + bad.size(); ++at) {
      const std::uint64_t one[] = {at};
      check_chunks(log + bad, one, "error at the end, split at " + std::to_string(at));
      check_chunks(bad + log, one, "error at the start, split at " + std::to_string(at));
    }
  }

  std::mt19937 rng(777);
  const char* pieces[] = {
      "CD:",   "CL:", "CM:", "KSP Residual norm ", "\n",       "\r",  "\r\n", " ", "\t", "1.5",
      "-2e-3", "inf", "x",   "\xe2\x82\xac",       "\xc2\xa0", "\xff"};
  for (int round = 0; round < 400; ++round) {
    std::string noise;
    const int n = static_cast<int>(rng() % 3000);
    for (int i = 0; i < n; ++i) {
      noise += pieces[rng() % std::size(pieces)];
      if (round % 2 == 0 && noise.back() == '\xff') noise.back() = '\n';  // half the logs decode
    }
    std::vector<std::uint64_t> splits;
    for (std::size_t k = 1 + rng() % 6; k > 0; --k) splits.push_back(rng() % (noise.size() + 1));
    std::sort(splits.begin(), splits.end());
    check_chunks(noise, splits, "generated round " + std::to_string(round), 1 + round % 3);
  }

  const std::uint64_t middle[] = {log.size() / 2};
  check_equal(scan_chunks(MemoryFile(log, log.size() / 2), middle, 2), "unsettled", "a failed read");
}

}  // namespace

void bad_rules() {
  constexpr core::LogRule short_marker[] = {{"C", 2}};
  constexpr core::LogRule token_zero[] = {{"CD:", 0}};
  for (std::span<const core::LogRule> bad :
       {std::span<const core::LogRule>(short_marker), std::span<const core::LogRule>(token_zero)}) {
    bool refused = false;
    MemorySource source("CD: 1\n", 100);
    StubFallback fallback;
    try {
      core::scan_log(source, bad, fallback);
    } catch (std::invalid_argument&) {
      refused = true;
    }
    check(refused, "a rule the scan cannot take is refused");
  }
}

// No rule at all: nothing to look for, nothing returned.
void no_rules() {
  check_equal(scan("CD: 1\nCL: 2\n", 100, 4 * core::text_read_size, {}), "",
              "an empty rule set scans to nothing");
}

int main() {
  bad_rules();
  no_rules();
  tokens();
  decimals();
  utf8();
  lines();
  error_order();
  split_invariance();
  chunk_boundaries();
  return test_result();
}
