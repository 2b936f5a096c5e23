// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), encoded in pieces
// so that a large file never has to be held whole.
#pragma once

#include <cstddef>
#include <string>

namespace qp::core {

class Base64Encoder {
 public:
  // Appends the text of `size` more bytes; up to two bytes wait for the next call.
  void append(std::string& out, const unsigned char* data, std::size_t size);
  // Appends the text of the waiting bytes with its padding; the encoder is then empty again.
  void finish(std::string& out);

 private:
  unsigned char pending_[3] = {0, 0, 0};
  std::size_t pending_size_ = 0;
};

}  // namespace qp::core
