// Text built natively and written through a file the interpreter opened, so opening
// fails with the interpreter's own errors and a failure keeps what was written before it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace qp {

namespace py = pybind11;

// Appends str(value) as UTF-8: floats, ints and str natively, anything else through str().
void append_str(std::string& out, py::handle value);

class TextFile {
 public:
  // Opens `path` for writing (created when missing, emptied when present).
  explicit TextFile(py::handle path);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Takes whole lines only, so that a failure leaves exactly the completed ones.
  void write(std::string_view lines) {
    buffer_.append(lines);
    if (buffer_.size() >= flush_size) flush();
  }
  // Writes what is buffered and closes; the destructor does the same on the error path.
  void close();
  // Closes and removes the file, for output that failed part-way and must not look complete;
  // errors of both are ignored so that the original error stays the one raised.
  void discard();

 private:
  void flush();

  static constexpr std::size_t flush_size = 1 << 20;
  py::object path_;
  py::object handle_;
  std::string buffer_;
};

}  // namespace qp
