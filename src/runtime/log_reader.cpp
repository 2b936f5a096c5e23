#include "runtime/log_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/imports.hpp"

namespace qp {

namespace {

class FileSource : public core::ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {
    struct stat status{};
    // Other files (pipes, /proc) may answer short reads, so they are read as the interpreter
    // reads them: one 8192-byte read per decode.
    whole_blocks_ = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
  }

  std::size_t read(char* destination, std::size_t capacity) override {
    if (!whole_blocks_) capacity = std::min(capacity, core::text_read_size);
    for (;;) {
      ssize_t n = 0;
      int error = 0;
      {
        // A pipe may be fed by another thread of this interpreter.
        py::gil_scoped_release unlocked;
        n = ::read(fd_, destination, capacity);
        error = errno;
      }
      if (n >= 0) return static_cast<std::size_t>(n);
      errno = error;
      if (error != EINTR) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
      }
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

 private:
  int fd_;
  bool whole_blocks_ = false;
};

class InterpreterFallback : public core::LogFallback {
 public:
  // The decoder behind text mode's incremental UTF-8 decoding.
  InterpreterFallback() : utf_8_decode_(import("codecs").attr("utf_8_decode")) {}

  std::size_t decode(std::string_view data, bool final) override {
    py::object result = utf_8_decode_(py::bytes(data.data(), data.size()), "strict", py::bool_(final));
    return result[py::int_(1)].cast<std::size_t>();
  }

  double to_float(std::string_view token) override {
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(token.data(), static_cast<Py_ssize_t>(token.size()), "strict"));
    if (!text) throw py::error_already_set();
    py::object number = py::reinterpret_steal<py::object>(PyFloat_FromString(text.ptr()));
    if (!number) throw py::error_already_set();
    return PyFloat_AS_DOUBLE(number.ptr());
  }

 private:
  py::object utf_8_decode_;
};

void close_quietly(const py::object& file) {
  try {
    file.attr("close")();
  } catch (py::error_already_set&) {
  }
}

}  // namespace

std::vector<std::vector<double>> read_log_values(py::handle path, std::span<const core::LogRule> rules) {
  // Opening through the interpreter gives its own errors for missing files, directories and bad paths.
  py::object file = import("io").attr("open")(path, "rb", py::arg("buffering") = 0);
  std::vector<std::vector<double>> values;
  try {
    FileSource source(file.attr("fileno")().cast<int>());
    InterpreterFallback fallback;
    values = core::scan_log(source, rules, fallback);
  } catch (core::MissingToken& e) {
    close_quietly(file);
    throw py::index_error(e.what());
  } catch (...) {
    close_quietly(file);
    throw;
  }
  file.attr("close")();
  return values;
}

py::list make_float_list(const std::vector<double>& values, std::size_t limit) {
  const std::size_t count = std::min(values.size(), limit);
  py::list list(count);
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* number = PyFloat_FromDouble(values[i]);
    if (number == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), number);
  }
  return list;
}

}  // namespace qp
