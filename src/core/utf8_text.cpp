/*
 * Checks UTF-8 by the strict rules, which refuse overlong forms, surrogates and code points above
 * U+10FFFF, and decodes one sequence at a time. valid_utf8_prefix stops at the first byte that
 * breaks these rules, while code_point expects a sequence that has already been checked.
 */
#include "core/utf8_text.hpp"

namespace qp::core {

std::size_t valid_utf8_prefix(std::string_view data, bool& incomplete_tail) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  incomplete_tail = false;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && is_ascii(data.data() + i, 8)) {  // mostly ASCII text goes by in words
      i += 8;
      continue;
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const unsigned lead = s[i];
    std::size_t continuation = 0;
    unsigned low = 0x80, high = 0xBF;  // range of the first continuation byte
    // C0 and C1 can only begin overlong two-byte forms, so they are left out; F5 and above, and
    // stray continuation bytes, reach the else branch and end the prefix.
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      return i;
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
      // When the data ends inside a sequence whose bytes so far are valid, this is reported as an
      // incomplete tail, and the prefix ends before its lead byte.
      if (i + k == n) {
        incomplete_tail = true;
        return i;
      }
      const unsigned byte = s[i + k];
      if (k == 1 ? byte < low || byte > high : byte < 0x80 || byte > 0xBF) return i;
    }
    i += continuation + 1;
  }
  return n;
}

char32_t code_point(const unsigned char* p, std::size_t& length) {
  if (p[0] < 0x80) {
    length = 1;
    return p[0];
  }
  // The lead byte alone picks the length, and the following bytes are read unchecked, so p must
  // start a valid sequence with all its bytes present.
  if (p[0] < 0xE0) {
    length = 2;
    return static_cast<char32_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
  }
  if (p[0] < 0xF0) {
    length = 3;
    return static_cast<char32_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
  }
  length = 4;
  return static_cast<char32_t>((p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                               (p[3] & 0x3F));
}

}  // namespace qp::core
