/*
 * Encodes bytes as Base64 in pieces. Whole three-byte groups become four characters through a
 * table of 12-bit pairs, and up to two leftover bytes wait in the encoder. Callers append any
 * number of times, then call finish once to write the padded tail.
 */
#include "core/base64.hpp"

#include <array>
#include <cstring>

namespace qp::core {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that three bytes take two look-ups.
constexpr std::array<char, 2 * 4096> pairs = [] {
  // Filled at compile time. Entry v holds alphabet[v >> 6] and alphabet[v & 63]; for example, v =
  // 4095 gives "//".
  std::array<char, 2 * 4096> table{};
  for (int v = 0; v < 4096; ++v) {
    table[2 * v] = alphabet[v >> 6];
    table[2 * v + 1] = alphabet[v & 63];
  }
  return table;
}();

void encode_groups(char* out, const unsigned char* in, std::size_t groups) {
  for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    // "Man" is 0x4D616E: its high 12 bits, 0x4D6, give "TW" and its low 12 bits, 0x16E, give "Fu".
    const unsigned v = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    std::memcpy(out, &pairs[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &pairs[2 * (v & 0xfff)], 2);
  }
}

}  // namespace

void Base64Encoder::append(std::string& out, const unsigned char* data, std::size_t size) {
  // First complete the group that the previous call left open.
  while (pending_size_ > 0 && pending_size_ < 3 && size > 0) {
    pending_[pending_size_++] = *data++;
    --size;
  }
  const std::size_t groups = size / 3;
  const std::size_t at = out.size();
  // The completed pending group is written first, because it comes before data in the byte order.
  if (pending_size_ == 3) {
    out.resize(at + 4 + 4 * groups);
    encode_groups(out.data() + at, pending_, 1);
    encode_groups(out.data() + at + 4, data, groups);
    pending_size_ = 0;
  } else {
    out.resize(at + 4 * groups);
    encode_groups(out.data() + at, data, groups);
  }
  // Keeps the 0 to 2 bytes that do not fill a group.
  for (std::size_t i = 3 * groups; i < size; ++i) pending_[pending_size_++] = data[i];
}

void Base64Encoder::finish(std::string& out) {
  if (pending_size_ == 0) return;
  // A single waiting "M" gives v = 0x4D0000 and so "TQ==".
  const unsigned v = (unsigned{pending_[0]} << 16) | (pending_size_ == 2 ? unsigned{pending_[1]} << 8 : 0u);
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  out += pending_size_ == 2 ? alphabet[(v >> 6) & 63] : '=';
  out += '=';
  pending_size_ = 0;
}

}  // namespace qp::core
