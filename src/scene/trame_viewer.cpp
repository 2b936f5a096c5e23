#include "scene/trame_viewer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"

namespace qp::scene {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// 127.0.0.1, localhost or [::1], with or without ":port".
bool names_loopback(std::string_view host) {
  constexpr std::array<std::string_view, 3> loopback{"127.0.0.1", "localhost", "[::1]"};
  for (std::string_view name : loopback) {
    if (host.size() < name.size() || !equal_ignoring_case(host.substr(0, name.size()), name)) continue;
    std::string_view port = host.substr(name.size());
    return port.empty() || (port.size() > 1 && port[0] == ':' &&
                            std::ranges::all_of(port.substr(1), [](char c) { return c >= '0' && c <= '9'; }));
  }
  return false;
}

// The only value of a header, if it is sent once and is ASCII (a host name or origin always is).
std::optional<std::string> single_ascii(const py::list& values) {
  if (values.size() != 1 || !py::bool_(values[0].attr("isascii")())) return std::nullopt;
  return values[0].cast<std::string>();
}

bool from_own_page(py::handle headers) {
  py::object getall = headers.attr("getall");
  const std::optional<std::string> host = single_ascii(getall("Host", py::list()));
  if (!host || !names_loopback(*host)) return false;
  py::list origins = getall("Origin", py::list());
  if (origins.empty()) return true;  // not a browser: no other site's page can be behind it
  const std::optional<std::string> origin = single_ascii(origins);
  return origin && equal_ignoring_case(*origin, "http://" + *host);
}

// An aiohttp middleware refusing any upgrade request (the only way to a websocket) not from the own page.
py::object own_page_guard() {
  py::object forbidden = import_from("aiohttp.web", "HTTPForbidden");
  py::cpp_function guard(
      [forbidden](py::handle request, py::handle handler) -> py::object {
        py::object headers = request.attr("headers");
        if (headers.contains("Upgrade") && !from_own_page(headers)) {
          PyErr_SetObject(forbidden.ptr(), forbidden().ptr());
          fail();
        }
        return handler(request);
      },
      py::arg("request"), py::arg("handler"));
  // A builtin function takes no attributes; the partial carries aiohttp's mark of a middleware.
  return import_from("aiohttp.web", "middleware")(import_from("functools", "partial")(guard));
}

}  // namespace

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
  py::object guard = own_page_guard();
  // The web server exists only once the start has begun: the guard joins its application before it runs.
  server.attr("controller").attr("on_server_bind").attr("add")(py::cpp_function(
      [guard](py::handle web_server) { web_server.attr("app").attr("middlewares").attr("append")(guard); }));
  server.attr("start")(py::arg("host") = "127.0.0.1", py::arg("port") = port, py::arg("timeout") = 0,
                       py::arg("backend") = "aiohttp");
}

}  // namespace qp::scene
