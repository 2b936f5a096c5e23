// Base64 text against RFC 4648's vectors and a bit-by-bit encoder, however the input is split.
#include <string>
#include <vector>

#include "check.hpp"
#include "core/base64.hpp"

namespace {

std::string encode(const std::vector<unsigned char>& bytes, std::vector<std::size_t> cuts) {
  qp::core::Base64Encoder encoder;
  std::string out;
  std::size_t from = 0;
  cuts.push_back(bytes.size());
  for (std::size_t to : cuts) {
    encoder.append(out, bytes.data() + from, to - from);
    from = to;
  }
  encoder.finish(out);
  return out;
}

// Six bits at a time from the bit string, "=" to a multiple of four characters.
std::string reference(const std::vector<unsigned char>& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const std::size_t bits = 8 * bytes.size();
  for (std::size_t at = 0; at < bits; at += 6) {
    int value = 0;
    for (std::size_t b = at; b < at + 6; ++b) {
      const int bit = b < bits ? (bytes[b / 8] >> (7 - b % 8)) & 1 : 0;
      value = 2 * value + bit;
    }
    out += alphabet[value];
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace

int main() {
  const char* vectors[][2] = {{"", ""},
                              {"f", "Zg=="},
                              {"fo", "Zm8="},
                              {"foo", "Zm9v"},
                              {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="},
                              {"foobar", "Zm9vYmFy"}};
  for (auto& v : vectors) {
    const std::string text = v[0];
    check_equal(encode({text.begin(), text.end()}, {}), v[1], text.c_str());
  }

  std::vector<unsigned char> bytes;
  unsigned state = 12345;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
  for (int i = 0; i < 61; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<unsigned char>(state >> 16));
  }
  const std::string want = reference(bytes);
  check_equal(encode(bytes, {}), want, "whole");
  // Every pair of cut points, including empty pieces, gives the text of the whole.
  for (std::size_t a = 0; a <= 8; ++a) {
    for (std::size_t b = a; b <= bytes.size(); b += 1 + b / 7) {
      check_equal(encode(bytes, {a, a, b}), want, "split");
    }
  }

  return test_result();
}
