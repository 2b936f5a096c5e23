// VTK's own messages held back while a read runs. VTK prints each error and warning on stderr twice over,
// through its logger and its output window, ten lines and more for one failed read, before the module
// raises its own error for it; and the errors of a reader's inner objects (a parser, the executive) reach
// no observer of the reader.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

namespace qp::scene {

namespace py = pybind11;

// While one lives, VTK's messages go to a window of its own instead of stderr, and are kept in order; the
// output window, the logger's stderr verbosity and the global warning display are put back when it goes.
// The display is on meanwhile: VTK raises no error event at all while it is off.
class ToolkitMessages {
 public:
  ToolkitMessages();
  ~ToolkitMessages();
  ToolkitMessages(const ToolkitMessages&) = delete;
  ToolkitMessages& operator=(const ToolkitMessages&) = delete;

  // Whether any object reported an error.
  bool error_seen() const;
  // The text of the first message, without where in VTK it was raised and by which object.
  std::optional<std::string> first() const;
  // Hands the messages kept so far to the output window they were kept from, as after a read that worked.
  void pass_on() const;

  struct Window;

 private:
  std::unique_ptr<Window> window_;
  py::object previous_window_;
  py::object previous_verbosity_;
  py::object previous_display_;
};

}  // namespace qp::scene
