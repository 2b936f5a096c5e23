// Streaming scan of a solver log for marker lines, with the interpreter's text-mode rules:
// strict UTF-8 decoded in the interpreter's 8192-byte reads, lines ended by \n, \r\n or \r,
// tokens split at Unicode white space, numbers read as float() reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp::core {

// A line containing `marker` anywhere yields its `token`-th token (counted from 1).
struct LogRule {
  std::string_view marker;  // at least two bytes, no line break
  std::size_t token;
};

// Bytes of the log, in reads as large as the source likes, up to `capacity`; 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(char* destination, std::size_t capacity) = 0;
};

// What the scanner leaves to the interpreter: the rare forms it does not settle itself.
class LogFallback {
 public:
  virtual ~LogFallback() = default;
  // Decodes `data` as the incremental strict UTF-8 decoder does (`final` at the end of the
  // file) and returns the bytes consumed; throws the decoder's error.
  virtual std::size_t decode(std::string_view data, bool final) = 0;
  // float() of a token that is not a plain ASCII decimal number; throws float()'s error.
  virtual double to_float(std::string_view token) = 0;
};

// A matching line with fewer tokens than its rule takes.
struct MissingToken : std::exception {
  const char* what() const noexcept override { return "list index out of range"; }
};

// The interpreter's text mode decodes the file in reads of this size.
inline constexpr std::size_t text_read_size = 8192;
// What the scanner asks its source for at a time, unless told otherwise.
inline constexpr std::size_t scan_block_size = 32 * text_read_size;

// Reads `source` to its end and returns, per rule, the values of its token on every line
// containing its marker, in line order; the rules are tested in order on each line.
// Errors come in the order the interpreter's line loop would raise them.
std::vector<std::vector<double>> scan_log(ByteSource& source, std::span<const LogRule> rules,
                                          LogFallback& fallback, std::size_t block_size = scan_block_size);

// Bytes of a file read at any offset, by several threads at once; 0 at the end. Throws when a
// read fails.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  virtual std::size_t read_at(std::uint64_t offset, char* destination, std::size_t capacity) const = 0;
};

// A token the chunked scan leaves to the interpreter's float(): value `index` of rule `rule` in
// its chunk.
struct DeferredToken {
  std::size_t rule;
  std::size_t index;
  std::string text;
};

// What a chunk holds: per rule, the values of its lines in order.
struct ChunkValues {
  std::vector<std::vector<double>> values;  // 0 at each deferred token until it is settled
  std::vector<DeferredToken> deferred;      // in line order
};

// What `scan_log` finds in a file of `size` bytes, scanned in chunks by up to `threads` threads;
// a chunk begins at the first line start at or after its split (`splits` ascending). Each
// chunk's values go to `take` in file order, on the calling thread, while the threads go on with
// later chunks, once the chunks reaching into the interpreter's read of its last byte are settled
// as well (a bad number `take` finds is then the first error). False when a chunk holds what only the
// streaming scan settles, in the interpreter's order of errors: bytes that are not UTF-8, a line with too few
// tokens, a failed read; `take` has then had only the chunks before it. Each of these ends that scan with an
// error, so a file without them needs no streaming scan. What `take` throws ends the scan.
bool scan_log_chunks(const FileBytes& file, std::uint64_t size, std::span<const LogRule> rules,
                     std::span<const std::uint64_t> splits, std::size_t threads,
                     const std::function<void(ChunkValues&)>& take);

// Pieces the scanner is built from, exposed for their tests.

// The token at `index` (from 0) of `line` split at runs of white space as str.split() does;
// `found` false when the line has fewer tokens.
struct Token {
  std::string_view text;
  bool found;
};
Token nth_token(std::string_view line, std::size_t index);

// float() of a plain decimal ("-1.5e-3", ".5", "7."); false for any other spelling and for
// results float() gives but the native conversion does not (overflow and underflow).
bool parse_decimal(std::string_view text, double& value);

}  // namespace qp::core
