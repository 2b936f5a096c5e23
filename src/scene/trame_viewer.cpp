#include "scene/trame_viewer.hpp"

#include <string>

namespace qp::scene {

void rewrite_argv_for_trame(py::handle sys, std::int32_t port) {
  py::list argv;
  argv.append(sys.attr("argv")[py::int_(0)]);
  argv.append("--server");
  argv.append("--port");
  argv.append(std::to_string(port));
  sys.attr("argv") = argv;
}

py::object black_scalar_bar(py::handle scalar_bar_type) {
  py::object bar = scalar_bar_type();
  bar.attr("SetNumberOfLabels")(5);
  bar.attr("GetLabelTextProperty")().attr("SetColor")(0, 0, 0);
  bar.attr("GetTitleTextProperty")().attr("SetColor")(0, 0, 0);
  return bar;
}

void start_on_loopback(py::handle server, std::int32_t port) {
  server.attr("start")(py::arg("host") = "127.0.0.1", py::arg("port") = port);
}

}  // namespace qp::scene
