#include "runtime/log_reader.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"

namespace qp {

namespace {

class FileSource : public core::ByteSource {
 public:
  // Other files (pipes, /proc) may answer short reads, so they are read as the interpreter reads
  // them: one 8192-byte read per decode.
  FileSource(int fd, bool whole_blocks) : fd_(fd), whole_blocks_(whole_blocks) {}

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
        fail();
      }
      if (PyErr_CheckSignals() != 0) fail();
    }
  }

 private:
  int fd_;
  bool whole_blocks_;
};

// A regular file read at offsets by the chunk threads, which never touch the interpreter.
class FileRegion : public core::FileBytes {
 public:
  explicit FileRegion(int fd) : fd_(fd) {}

  std::size_t read_at(std::uint64_t offset, char* destination, std::size_t capacity) const override {
    for (;;) {
      const ssize_t n = ::pread(fd_, destination, capacity, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
  }

 private:
  int fd_;
};

class InterpreterFallback : public core::LogFallback {
 public:
  // The decoder behind text mode's incremental UTF-8 decoding.
  InterpreterFallback() : utf_8_decode_(import("codecs").attr("utf_8_decode")) {}

  std::size_t decode(std::string_view data, bool final) override {
    py::object result = utf_8_decode_(py::bytes(data.data(), data.size()), "strict", py::bool_(final));
    return result[py::int_(1)].cast<std::size_t>();
  }

  double to_float(std::string_view token) override { return float_of_text(token); }

 private:
  py::object utf_8_decode_;
};

// Chunks of at least this size are worth a thread; a large file is cut into chunks of about the
// target size, several per thread, so that threads slowed by other work take fewer of them.
constexpr std::uint64_t min_chunk = std::uint64_t{1} << 20;
constexpr std::uint64_t target_chunk = std::uint64_t{8} << 20;

// The cores this process may run on.
std::size_t available_cores() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<std::size_t>(CPU_COUNT(&cpus)) : 1;
}

// Split points of a file of `size` bytes scanned by `threads` threads; none for a small file.
std::vector<std::uint64_t> chunk_splits(std::uint64_t size, std::size_t threads) {
  const std::uint64_t chunks =
      std::min(std::max<std::uint64_t>(threads, size / target_chunk), size / min_chunk);
  std::vector<std::uint64_t> splits;
  for (std::uint64_t k = 1; k < chunks; ++k) splits.push_back(k * (size / chunks));
  return splits;
}

// Appends the values to `list`.
void extend(const py::list& list, const std::vector<double>& values) {
  const py::list more = make_float_list(values);
  if (PyList_SetSlice(list.ptr(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, more.ptr()) != 0)
    fail();
}

// A large regular file is scanned in chunks on the available cores, the lists growing from each
// chunk while later ones are scanned; the streaming scan takes whatever the chunks leave, and
// every other file.
std::vector<py::list> scan_file(int fd, std::span<const core::LogRule> rules) {
  InterpreterFallback fallback;
  struct stat status{};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (regular) {
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::size_t threads = available_cores();
    const std::vector<std::uint64_t> splits = chunk_splits(size, threads);
    if (threads > 1 && !splits.empty()) {
      std::vector<py::list> lists(rules.size());
      bool settled = false;
      {
        py::gil_scoped_release unlocked;
        settled = core::scan_log_chunks(
            FileRegion(fd), size, rules, splits, threads, [&](core::ChunkValues& chunk) {
              py::gil_scoped_acquire locked;
              for (const core::DeferredToken& token : chunk.deferred) {
                chunk.values[token.rule][token.index] = fallback.to_float(token.text);
              }
              for (std::size_t i = 0; i < rules.size(); ++i) extend(lists[i], chunk.values[i]);
            });
      }
      if (settled) return lists;
    }
  }
  FileSource source(fd, regular && status.st_size > 0);
  std::vector<py::list> lists;
  for (const std::vector<double>& values : core::scan_log(source, rules, fallback)) {
    lists.push_back(make_float_list(values));
  }
  return lists;
}

void close_quietly(const py::object& file) {
  try {
    file.attr("close")();
  } catch (py::error_already_set&) {
  }
}

}  // namespace

std::vector<py::list> read_log_lists(py::handle path, std::span<const core::LogRule> rules) {
  // Opening through the interpreter gives its own errors for missing files, directories and bad paths.
  py::object file = import("io").attr("open")(path, "rb", py::arg("buffering") = 0);
  std::vector<py::list> lists;
  try {
    lists = scan_file(file.attr("fileno")().cast<int>(), rules);
  } catch (core::MissingToken& e) {
    close_quietly(file);
    throw py::index_error(e.what());
  } catch (...) {
    close_quietly(file);
    throw;
  }
  file.attr("close")();
  return lists;
}

void keep_first(const py::list& list, std::size_t count) {
  if (PyList_SetSlice(list.ptr(), static_cast<Py_ssize_t>(std::min(count, py::len(list))), PY_SSIZE_T_MAX,
                      nullptr) != 0) {
    fail();
  }
}

double float_of_text(std::string_view text) {
  py::object decoded = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  if (!decoded) fail();
  py::object number = py::reinterpret_steal<py::object>(PyFloat_FromString(decoded.ptr()));
  if (!number) fail();
  return PyFloat_AS_DOUBLE(number.ptr());
}

py::list make_float_list(const std::vector<double>& values) {
  const std::size_t count = values.size();
  py::list list(count);
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* number = PyFloat_FromDouble(values[i]);
    if (number == nullptr) fail();
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), number);
  }
  return list;
}

}  // namespace qp
