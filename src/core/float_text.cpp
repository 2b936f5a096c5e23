/*
 * Formats a double by letting std::to_chars produce the shortest round-trip scientific text,
 * splitting that into its bare digits and decimal exponent, and then laying them out again.
 * Exponents from -4 to 15 are written positionally and all others as d.ddde±XX.
 */
#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qp::core {

std::size_t format_double(double value, char* out) {
  char* p = out;
  if (std::isnan(value)) {
    std::memcpy(out, "nan", 3);
    return 3;
  }
  if (std::signbit(value)) *p++ = '-';
  if (std::isinf(value)) {
    std::memcpy(p, "inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  // Shortest round-trip digits from the standard library, then Python's layout.
  char sci[max_double_text];
  auto result = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  char digits[20];
  int ndigits = 0;
  const char* s = sci;
  for (; s < result.ptr && *s != 'e'; ++s) {
    if (*s != '.') digits[ndigits++] = *s;
  }
  int exponent = 0;
  // The exponent starts one past the 'e'. A '+' is skipped as well, because std::from_chars
  // accepts '-' but no leading '+'.
  std::from_chars(s + 1 + (s[1] == '+'), result.ptr, exponent);

  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      *p++ = '0';
      *p++ = '.';
      // Writes one zero fewer than the exponent's magnitude: 0.001 comes in as digits "1" with
      // exponent -3 and becomes "0.", "00", "1".
      for (int i = -1; i > exponent; --i) *p++ = '0';
      std::memcpy(p, digits, static_cast<std::size_t>(ndigits));
      p += ndigits;
    } else {
      // For 1234.5 (digits "12345", exponent 3), four digits go before the point and "5" after.
      // For 100.0 (digits "1"), the missing integral digits are padded with '0' and ".0" is added.
      const int integral = exponent + 1;
      for (int i = 0; i < integral; ++i) *p++ = i < ndigits ? digits[i] : '0';
      *p++ = '.';
      if (ndigits > integral) {
        std::memcpy(p, digits + integral, static_cast<std::size_t>(ndigits - integral));
        p += ndigits - integral;
      } else {
        *p++ = '0';
      }
    }
    return static_cast<std::size_t>(p - out);
  }
  *p++ = digits[0];
  if (ndigits > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(ndigits - 1));
    p += ndigits - 1;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // Exponents are at least two digits wide, so 1e-5 becomes "1e-05".
  if (magnitude < 10) *p++ = '0';
  p = std::to_chars(p, out + max_double_text, magnitude).ptr;
  return static_cast<std::size_t>(p - out);
}

}  // namespace qp::core
