/*
 * Builds text natively and hands it in chunks of at least flush_size bytes to a binary file object
 * that io.open created, so opening and writing fail with the interpreter's errors. append_str
 * renders values into a string; write appends and flushes at the threshold; close writes the rest
 * and closes; discard drops the buffer, closes and deletes the file. Both close and discard empty
 * handle_, which tells the destructor whether closing is still due.
 */
#include "runtime/text_file.hpp"

#include <charconv>

#include "core/float_text.hpp"
#include "runtime/raise.hpp"

namespace qp {

namespace {

void append_utf8(std::string& out, PyObject* text) {
  Py_ssize_t size = 0;
  // Fails for a str holding lone surrogates, which have no UTF-8 form.
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) fail();
  out.append(data, static_cast<std::size_t>(size));
}

}  // namespace

void append_str(std::string& out, py::handle value) {
  PyObject* o = value.ptr();
  if (PyUnicode_CheckExact(o)) return append_utf8(out, o);
  if (PyFloat_CheckExact(o)) return core::append_double(out, PyFloat_AS_DOUBLE(o));
  // Only exact ints take this path, so a bool goes through str() and appends "True".
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // An int past long long falls through to str().
    if (overflow == 0) {
      // 24 bytes hold the longest long long, 20 characters with its sign.
      char digits[24];
      out.append(digits,
                 static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
      return;
    }
  }
  py::object text = py::reinterpret_steal<py::object>(PyObject_Str(o));
  if (!text) fail();
  append_utf8(out, text.ptr());
}

TextFile::TextFile(py::handle path)
    : path_(py::reinterpret_borrow<py::object>(path)),
      handle_(py::module_::import("io").attr("open")(path, "wb")) {}

TextFile::~TextFile() {
  // Empty after close or discard, so the destructor acts only when neither ran.
  if (!handle_) return;
  // Error path: keep the completed text, then close; the original error stays the one raised.
  try {
    close();
  } catch (py::error_already_set&) {
  }
}

void TextFile::flush() {
  if (buffer_.empty()) return;
  // The memoryview wraps buffer_ without a copy, so the buffer is cleared only after write
  // returns.
  handle_.attr("write")(
      py::memoryview::from_memory(buffer_.data(), static_cast<py::ssize_t>(buffer_.size())));
  buffer_.clear();
}

void TextFile::close() {
  try {
    flush();
  } catch (...) {
    // The handle is moved out first so that the destructor never closes it again; an error from
    // this close replaces the flush error.
    py::object handle = std::move(handle_);
    handle.attr("close")();
    throw;
  }
  py::object handle = std::move(handle_);
  handle.attr("close")();
}

void TextFile::discard() {
  buffer_.clear();
  try {
    if (handle_) {
      py::object handle = std::move(handle_);
      handle.attr("close")();
    }
  } catch (py::error_already_set&) {
  }
  try {
    // Removes by the stored path; an error, such as the file being gone already, is ignored.
    py::module_::import("os").attr("remove")(path_);
  } catch (py::error_already_set&) {
  }
}

}  // namespace qp
