// UTF-8 text as the interpreter reads it: validity as its strict decoder judges it, white space
// as str.isspace() judges it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qp::core {

namespace utf8_detail {

// Byte classes for white space: most bytes are part of a token; ASCII white space is one
// character; a few lead bytes may begin a multi-byte white-space character.
enum ByteClass : unsigned char { token_byte, ascii_space, maybe_space };

inline constexpr std::array<ByteClass, 256> byte_classes = [] {
  std::array<ByteClass, 256> classes{};
  for (unsigned c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x1Cu, 0x1Du, 0x1Eu, 0x1Fu, 0x20u})
    classes[c] = ascii_space;
  for (unsigned c : {0xC2u, 0xE1u, 0xE2u, 0xE3u}) classes[c] = maybe_space;
  return classes;
}();

}  // namespace utf8_detail

// Bytes of the white-space character at `p` (0: not white space), white space being what
// str.isspace() and the expressions' \s take; the text is valid UTF-8, the bounds are checked
// all the same.
inline std::size_t white_space_length(const unsigned char* p, const unsigned char* end) {
  switch (utf8_detail::byte_classes[*p]) {
    case utf8_detail::token_byte:
      return 0;
    case utf8_detail::ascii_space:
      return 1;
    case utf8_detail::maybe_space:
      break;
  }
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (*p == 0xC2) return left >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (left < 3) return 0;
  switch (*p) {
    case 0xE1:  // U+1680
      return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (p[1] == 0x80) return p[2] <= 0x8A || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
      return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    default:  // 0xE3: U+3000
      return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
  }
}

// Whether the `n` bytes at `p` are all ASCII.
inline bool is_ascii(const char* p, std::size_t n) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    bits |= word;
  }
  for (; i < n; ++i) bits |= static_cast<unsigned char>(p[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

// Length of the longest prefix of whole valid UTF-8 sequences; `incomplete_tail` tells whether
// the rest is the valid start of one more sequence.
std::size_t valid_utf8_prefix(std::string_view data, bool& incomplete_tail);

// The code point of the valid UTF-8 sequence at `p`, and its length in `length`.
char32_t code_point(const unsigned char* p, std::size_t& length);

}  // namespace qp::core
