// A file read through a buffer of its own blocks. The walks before a read look ahead and step back (a legacy
// file's METADATA, its BINARY data skipped): std::filebuf asks the system for its position at every such
// step and reads its whole buffer again after it, where here a step within the block at hand is free.
#pragma once

#include <array>
#include <cstdint>
#include <streambuf>

namespace qp::core {

class BlockFile : public std::streambuf {
 public:
  BlockFile() = default;
  ~BlockFile() override;
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  // Opens `name` for reading; false when it does not open.
  bool open(const char* name);

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode) override;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t block_start_ = 0;  // where in the file the block at hand starts
  std::array<char, 1 << 16> block_;
};

}  // namespace qp::core
