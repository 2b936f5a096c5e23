#include "scene/toolkit_messages.hpp"

#include <regex>

#include "runtime/imports.hpp"

namespace qp::scene {

ToolkitMessages::ToolkitMessages() : kept_(std::make_shared<std::vector<Message>>()) {
  py::module_ core = import("vtkmodules.vtkCommonCore");
  py::object output_window = core.attr("vtkOutputWindow");
  py::object partial = import("functools").attr("partial");
  window_ = core.attr("vtkStringOutputWindow")();
  for (const bool error : {true, false}) {
    // VTK hands a message to a Python observer only when the callable says it takes one as text.
    py::object observer = partial(py::cpp_function([kept = kept_, error](py::handle, py::handle, py::handle text) {
      kept->push_back({error, py::isinstance<py::str>(text) ? text.cast<std::string>() : std::string()});
    }));
    observer.attr("CallDataType") = core.attr("VTK_STRING");
    window_.attr("AddObserver")(error ? "ErrorEvent" : "WarningEvent", observer);
  }
  previous_window_ = output_window.attr("GetInstance")();
  output_window.attr("SetInstance")(window_);
  // The logger prints beside any window; its stderr verbosity has no getter, and the cut-off is that
  // verbosity unless a log file or callback asks for more.
  logger_ = core.attr("vtkLogger");
  previous_verbosity_ = logger_.attr("GetCurrentVerbosityCutoff")();
  logger_.attr("SetStderrVerbosity")(logger_.attr("VERBOSITY_OFF"));
  py::object object = core.attr("vtkObject");
  previous_display_ = object.attr("GetGlobalWarningDisplay")();
  object.attr("SetGlobalWarningDisplay")(1);
}

ToolkitMessages::~ToolkitMessages() {
  try {
    py::module_ core = import("vtkmodules.vtkCommonCore");
    core.attr("vtkObject").attr("SetGlobalWarningDisplay")(previous_display_);
    logger_.attr("SetStderrVerbosity")(previous_verbosity_);
    core.attr("vtkOutputWindow").attr("SetInstance")(previous_window_);
    window_.attr("RemoveAllObservers")();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable(__func__);
  }
}

bool ToolkitMessages::error_seen() const {
  for (const Message& message : *kept_) {
    if (message.error) return true;
  }
  return false;
}

std::optional<std::string> ToolkitMessages::first() const {
  if (kept_->empty()) return std::nullopt;
  // The window holds every message in order; it gives bytes for a text that is not UTF-8 (a name read from
  // a damaged file), and the observers then get no text at all.
  py::object output = window_.attr("GetOutput")();
  if (py::isinstance<py::bytes>(output)) output = output.attr("decode")("utf-8", "replace");
  // "ERROR: In vtkDataReader.cxx, line 703\nvtkPolyDataReader (0x55d1...): Unable to open file: x.vtk\n\n"
  static const std::regex located(R"(^[^\n]*\bIn [^\n]*, line \d+\n)");
  static const std::regex object(R"(^\w+ \(0x[0-9a-fA-F]+\): )");
  std::string text = std::regex_replace(output.cast<std::string>(), located, "", std::regex_constants::format_first_only);
  text = std::regex_replace(text, object, "", std::regex_constants::format_first_only);
  text = text.substr(0, text.find('\n'));
  return text.substr(0, text.find_last_not_of(" \t\r") + 1);
}

void ToolkitMessages::pass_on() const {
  for (const Message& message : *kept_) {
    if (!message.text.empty()) {
      previous_window_.attr(message.error ? "DisplayErrorText" : "DisplayWarningText")(message.text);
    }
  }
}

}  // namespace qp::scene
