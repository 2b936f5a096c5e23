/*
 * Builds the parts both trame viewers share: trame's server, layout and widget imports, an
 * off-screen render window with a trackball interactor, the page skeleton and toolbar pieces, and
 * the loopback start. The page helpers nest trame objects through `with`, so widgets made inside
 * the `title`, `toolbar`, `view` and `fill` callbacks land in whichever layout slot is open at
 * that moment. start_on_loopback registers a bind callback that appends the own_page_guard
 * middleware to the aiohttp application. That middleware checks every upgrade request's Host and
 * Origin headers before the handler runs.
 */
#include "scene/trame_viewer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/with.hpp"

namespace qp::scene {

namespace {

// ranges::equal with two ranges is false when the lengths differ, and only ASCII A to Z is folded,
// so "LocalHost" matches "localhost" while any other byte must match exactly.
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
    // A name must match as a prefix, ignoring case, and the rest must be empty or a colon followed
    // by at least one digit: "localhost:8080" passes, while "localhost:" and "localhost.example"
    // fail.
    if (host.size() < name.size() || !equal_ignoring_case(host.substr(0, name.size()), name)) continue;
    std::string_view port = host.substr(name.size());
    // The first name that matches as a prefix decides the result without trying the others; none
    // of the three names is a prefix of another, so no other name could match.
    return port.empty() || (port.size() > 1 && port[0] == ':' &&
                            std::ranges::all_of(port.substr(1), [](char c) { return c >= '0' && c <= '9'; }));
  }
  return false;
}

// The only value of a header, if it is sent once and is ASCII (a host name or origin always is).
std::optional<std::string> single_ascii(const py::list& values) {
  // A header that is missing, repeated or not ASCII by its own isascii() gives nothing; only a
  // single ASCII value is cast to a C++ string.
  if (values.size() != 1 || !py::bool_(values[0].attr("isascii")())) return std::nullopt;
  return values[0].cast<std::string>();
}

bool from_own_page(py::handle headers) {
  py::object getall = headers.attr("getall");
  // getall with an empty-list default returns an empty list for an absent Host, which single_ascii
  // turns into nothing, so the request is refused.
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
          // A new HTTPForbidden instance becomes the pending Python error before fail(), so
          // `handler` never runs for the refused upgrade; requests without Upgrade pass unchecked.
          PyErr_SetObject(forbidden.ptr(), forbidden().ptr());
          fail();
        }
        // The handler's result is passed back unchanged.
        return handler(request);
      },
      py::arg("request"), py::arg("handler"));
  // A builtin function takes no attributes; the partial carries aiohttp's mark of a middleware.
  return import_from("aiohttp.web", "middleware")(import_from("functools", "partial")(guard));
}

}  // namespace

TrameFacilities import_trame() {
  TrameFacilities trame;
  trame.get_server = import_from("trame.app", "get_server");
  trame.single_page_layout = import_from("trame.ui.vuetify3", "SinglePageLayout");
  py::list widget_sets;
  widget_sets.append("vtk");
  widget_sets.append("vuetify3");
  import("builtins").attr("__import__")("trame.widgets", py::arg("fromlist") = widget_sets);
  trame.vtk = import_from("trame.widgets", "vtk");
  trame.vuetify3 = import_from("trame.widgets", "vuetify3");
  return trame;
}

// Every argument after argv[0] is dropped. For port 8080, argv becomes [program, "--server",
// "--port", "8080"], with the port as text, as on a command line.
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

ViewerWindow viewer_window(py::handle render_window_type, py::handle interactor_type,
                           py::handle trackball_style_type, py::handle renderer) {
  ViewerWindow window;
  window.render_window = render_window_type();
  window.render_window.attr("AddRenderer")(renderer);
  // Rendering goes to an off-screen buffer, so no desktop window opens. The interactor below is
  // attached to this window but is not started.
  window.render_window.attr("OffScreenRenderingOn")();
  window.interactor = interactor_type();
  window.interactor.attr("SetRenderWindow")(window.render_window);
  window.interactor.attr("SetInteractorStyle")(trackball_style_type());
  return window;
}

void build_viewer_page(const TrameFacilities& trame, py::handle server,
                       const std::function<void(py::handle layout)>& title,
                       const std::function<void()>& toolbar, const std::function<void()>& view) {
  // Each `with` enters a trame object as a context. `title` receives the layout itself; the
  // toolbar and view callbacks receive nothing and only create widgets inside the open slot.
  with(trame.single_page_layout(server), [&](py::handle layout) {
    title(layout);
    with(layout.attr("toolbar"), [&](py::handle) { toolbar(); });
    with(layout.attr("content"), [&](py::handle) {
      with(
          trame.vuetify3.attr("VContainer")(py::arg("fluid") = true, py::arg("classes") = "pa-0 fill-height"),
          [&](py::handle) { view(); });
    });
  });
}

void vertical_divider(const TrameFacilities& trame) {
  trame.vuetify3.attr("VDivider")(py::arg("vertical") = true, py::arg("classes") = "mx-2");
}

void menu(const TrameFacilities& trame, py::handle label, const char* card_min_width,
          const char* card_classes, const std::function<void()>& fill) {
  const py::object& ui = trame.vuetify3;
  // close_on_content_click false keeps the menu open while its card is used. The activator
  // template binds the slot's `props` to the button, so clicking the button opens the menu.
  with(ui.attr("VMenu")(py::arg("close_on_content_click") = false), [&](py::handle) {
    with(ui.attr("Template")(py::arg("v_slot_activator") = "{ props }"),
         [&](py::handle) { ui.attr("VBtn")(label, py::arg("v_bind") = "props"); });
    py::dict card;
    card["min_width"] = card_min_width;
    // A null `card_classes` leaves the classes keyword out entirely.
    if (card_classes != nullptr) card["classes"] = card_classes;
    with(ui.attr("VCard")(**card), [&](py::handle) { fill(); });
  });
}

void toolbar_slider(const TrameFacilities& trame, const ToolbarSlider& slider) {
  trame.vuetify3.attr("VLabel")(slider.label, py::arg("classes") = slider.label_classes);
  py::dict keywords;
  // A (key, initial) tuple as v_model binds the slider to that state key and starts it at
  // `initial`.
  keywords["v_model"] = py::make_tuple(slider.key, slider.initial);
  keywords["min"] = slider.min;
  keywords["max"] = slider.max;
  keywords["step"] = slider.step;
  keywords["hide_details"] = true;
  if (slider.compact) keywords["density"] = "compact";
  keywords["style"] = slider.style;
  trame.vuetify3.attr("VSlider")(**keywords);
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
