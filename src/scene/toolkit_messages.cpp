#include "scene/toolkit_messages.hpp"

#include <regex>
#include <vector>

#include "runtime/imports.hpp"

namespace qp::scene {

namespace {

struct Message {
  bool error;
  std::string text;  // empty when VTK's text was not UTF-8
};

}  // namespace

// A string window with observers keeping what it is shown.
struct ToolkitMessages::Window {
  py::module_ core = import("vtkmodules.vtkCommonCore");
  py::object window = core.attr("vtkStringOutputWindow")();
  std::shared_ptr<std::vector<Message>> kept = std::make_shared<std::vector<Message>>();

  Window() {
    py::object partial = import("functools").attr("partial");
    for (const bool error : {true, false}) {
      // VTK hands a message to a Python observer only when the callable says it takes one as text.
      py::object observer = partial(py::cpp_function([kept = kept, error](py::handle, py::handle,
                                                                          py::handle text) {
        kept->push_back({error, py::isinstance<py::str>(text) ? text.cast<std::string>() : std::string()});
      }));
      observer.attr("CallDataType") = core.attr("VTK_STRING");
      window.attr("AddObserver")(error ? "ErrorEvent" : "WarningEvent", observer);
    }
  }
};

namespace {

// Windows that were shown nothing are kept for the next read rather than made for each: VTK's Python wrapping
// keeps a slot for every observer a Python callable ever had, left behind when the observer goes, and walks
// them all at each removal, so observers made per read slow every read after them. A window that was shown
// something is let go, as its text cannot be emptied from Python. Reads that overlap take one window each.
// Never freed, as the interpreter may be gone when statics are.
std::vector<std::unique_ptr<ToolkitMessages::Window>>& idle_windows() {
  static auto* idle = new std::vector<std::unique_ptr<ToolkitMessages::Window>>();
  return *idle;
}

}  // namespace

ToolkitMessages::ToolkitMessages() {
  std::vector<std::unique_ptr<Window>>& idle = idle_windows();
  if (idle.empty()) {
    window_ = std::make_unique<Window>();
  } else {
    window_ = std::move(idle.back());
    idle.pop_back();
  }
  py::object output_window = window_->core.attr("vtkOutputWindow");
  previous_window_ = output_window.attr("GetInstance")();
  output_window.attr("SetInstance")(window_->window);
  // The logger prints beside any window; its stderr verbosity has no getter, and the cut-off is that
  // verbosity unless a log file or callback asks for more.
  py::object logger = window_->core.attr("vtkLogger");
  previous_verbosity_ = logger.attr("GetCurrentVerbosityCutoff")();
  logger.attr("SetStderrVerbosity")(logger.attr("VERBOSITY_OFF"));
  py::object object = window_->core.attr("vtkObject");
  previous_display_ = object.attr("GetGlobalWarningDisplay")();
  object.attr("SetGlobalWarningDisplay")(1);
}

ToolkitMessages::~ToolkitMessages() {
  try {
    py::module_& core = window_->core;
    core.attr("vtkObject").attr("SetGlobalWarningDisplay")(previous_display_);
    core.attr("vtkLogger").attr("SetStderrVerbosity")(previous_verbosity_);
    core.attr("vtkOutputWindow").attr("SetInstance")(previous_window_);
    if (window_->kept->empty() && py::len(window_->window.attr("GetOutput")()) == 0) {
      idle_windows().push_back(std::move(window_));
    }
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(__func__);
  }
}

bool ToolkitMessages::error_seen() const {
  for (const Message& message : *window_->kept) {
    if (message.error) return true;
  }
  return false;
}

std::optional<std::string> ToolkitMessages::first() const {
  if (window_->kept->empty()) return std::nullopt;
  // The window holds every message in order; it gives bytes for a text that is not UTF-8 (a name read from
  // a damaged file), and the observers then get no text at all.
  py::object output = window_->window.attr("GetOutput")();
  if (py::isinstance<py::bytes>(output)) output = output.attr("decode")("utf-8", "replace");
  // "ERROR: In vtkDataReader.cxx, line 703\nvtkPolyDataReader (0x55d1...): Unable to open file: x.vtk\n\n"
  static const std::regex located(R"(^[^\n]*\bIn [^\n]*, line \d+\n)");
  static const std::regex object(R"(^\w+ \(0x[0-9a-fA-F]+\): )");
  std::string text =
      std::regex_replace(output.cast<std::string>(), located, "", std::regex_constants::format_first_only);
  text = std::regex_replace(text, object, "", std::regex_constants::format_first_only);
  text = text.substr(0, text.find('\n'));
  return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

void ToolkitMessages::pass_on() const {
  for (const Message& message : *window_->kept) {
    if (!message.text.empty()) {
      previous_window_.attr(message.error ? "DisplayErrorText" : "DisplayWarningText")(message.text);
    }
  }
}

}  // namespace qp::scene
