/*
 * Serves a read-only file to streams through one block buffer filled by pread at explicit offsets.
 * open records the size and leaves an empty get area. underflow moves block_start_ past the block
 * just used and reads the next one. A seek inside the loaded block only moves the get pointer; any
 * other seek empties the area, so the next underflow reads from the target.
 */
#include "core/block_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qp::core {

BlockFile::~BlockFile() {
  if (fd_ >= 0) close(fd_);
}

bool BlockFile::open(const char* name) {
  // O_CLOEXEC keeps the descriptor from passing to child processes.
  fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat status{};
  // If fstat fails, false is returned with fd_ still open; the destructor closes it.
  if (fd_ < 0 || fstat(fd_, &status) != 0) return false;
  size_ = static_cast<std::uint64_t>(status.st_size);
  setg(block_.data(), block_.data(), block_.data());
  return true;
}

BlockFile::int_type BlockFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();
  // Advances by the loaded length. After a far seek the area is empty, so block_start_ stays at
  // the target.
  block_start_ += static_cast<std::uint64_t>(egptr() - eback());
  setg(block_.data(), block_.data(), block_.data());
  // At or past the end, eof is returned without a read.
  if (block_start_ >= size_) return traits_type::eof();
  const ssize_t got = pread(fd_, block_.data(), block_.size(), static_cast<off_t>(block_start_));
  // A failed or zero-byte read leaves an empty area and reports eof.
  setg(block_.data(), block_.data(), block_.data() + (got > 0 ? got : 0));
  return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

BlockFile::pos_type BlockFile::seekoff(off_type offset, std::ios_base::seekdir from,
                                       std::ios_base::openmode mode) {
  // The current position is the block start plus the get pointer's offset in the block.
  const std::uint64_t base = from == std::ios_base::beg ? 0
                             : from == std::ios_base::end
                                 ? size_
                                 : block_start_ + static_cast<std::uint64_t>(gptr() - eback());
  return seekpos(static_cast<off_type>(base) + offset, mode);
}

BlockFile::pos_type BlockFile::seekpos(pos_type position, std::ios_base::openmode) {
  const off_type at = position;
  if (fd_ < 0 || at < 0) return pos_type(off_type(-1));
  const auto target = static_cast<std::uint64_t>(at);
  // The range includes the block's end, so a seek to exactly egptr keeps the block and the next
  // underflow reads on from there.
  if (target >= block_start_ && target - block_start_ <= static_cast<std::uint64_t>(egptr() - eback())) {
    setg(eback(), eback() + (target - block_start_), egptr());
  } else {
    block_start_ = target;  // read from there at the next look
    setg(block_.data(), block_.data(), block_.data());
  }
  return position;
}

}  // namespace qp::core
