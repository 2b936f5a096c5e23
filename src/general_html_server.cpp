// The self-contained image page and the file servers of a directory.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/html_page.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "runtime/text_file.hpp"
#include "scene/case_dir.hpp"
#include "units.hpp"

namespace qp {

namespace {

// An image that resolved to an existing file; its content is read when its section is written.
struct PageImage {
  py::object path;
  const char* mime;
  std::string caption;  // the listed name, UTF-8
};

// None lists nothing, a text lists itself, anything else is iterated and each item taken as str().
std::vector<py::object> image_names(py::handle image_files) {
  std::vector<py::object> names;
  if (image_files.is_none()) return names;
  if (PyUnicode_Check(image_files.ptr())) {
    names.push_back(py::reinterpret_borrow<py::object>(image_files));
    return names;
  }
  for (py::handle item : image_files) names.push_back(py::str(item));
  return names;
}

// Streams one file's content as Base64 into the page, a piece at a time.
void write_base64(TextFile& page, py::handle path) {
  constexpr std::size_t piece = 3 << 18;  // a multiple of three bytes: no group spans two pieces
  std::vector<unsigned char> bytes(piece);
  py::memoryview view = py::memoryview::from_memory(bytes.data(), static_cast<py::ssize_t>(piece), false);
  py::object file = import("io").attr("open")(path, "rb", py::arg("buffering") = 0);
  core::Base64Encoder encoder;
  std::string text;
  try {
    while (true) {
      const std::size_t count = file.attr("readinto")(view).cast<std::size_t>();
      if (count == 0) break;
      encoder.append(text, bytes.data(), count);
      page.write(text);
      text.clear();
    }
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  encoder.finish(text);
  page.write(text);
}

void write_page(TextFile& page, const std::vector<PageImage>& images) {
  page.write(core::html_page_head);
  std::string text;
  for (const PageImage& image : images) {
    text.clear();
    core::append_html_section_start(text, image.mime);
    page.write(text);
    write_base64(page, image.path);
    text.clear();
    core::append_html_section_end(text, image.caption);
    page.write(text);
  }
  page.write(core::html_page_tail);
}

py::object general_create_image_html(Call& c) {
  // base64 stays among the imports although the encoding is native, so a host without it fails alike.
  import("base64");
  py::object path = import("os").attr("path");
  const scene::CaseDir case_dir(c.text("case_dir"));

  std::vector<PageImage> images;
  for (const py::object& name : image_names(c.arg("image_files"))) {
    py::object resolved = case_dir.join(name);
    if (!case_dir.is_file(resolved)) continue;
    // Opening each image now makes an unreadable one fail the call before anything is created.
    import("io").attr("open")(resolved, "rb").attr("close")();
    py::object extension = path.attr("splitext")(resolved)[py::int_(1)].attr("lower")();
    const char* mime = extension.equal(py::str(".png")) ? "image/png" : "image/jpeg";
    PageImage& image = images.emplace_back(PageImage{resolved, mime, {}});
    append_str(image.caption, name);
  }
  if (images.empty()) throw py::value_error("No valid image files were provided for HTML generation.");

  py::object page_path = path.attr("join")(case_dir.plots(), c.text("html_filename"));
  import("os").attr("makedirs")(path.attr("dirname")(page_path), py::arg("exist_ok") = true);
  // Streamed a section at a time, so memory stays near one piece of one image, not the whole page.
  TextFile page(page_path);
  try {
    write_page(page, images);
    page.close();
  } catch (...) {
    page.discard();
    throw;
  }
  return page_path;
}

// The servers listen on the loopback interface only, and their URL names it.
constexpr const char* server_host = "127.0.0.1";

py::dict server_status(bool running, py::handle root, py::handle port) {
  py::dict status;
  status["status"] = running ? "running" : "stopped";
  status["url"] = running ? py::object(py::str("http://" + std::string(server_host) + ":") + py::str(port))
                          : py::object(py::none());
  status["root_dir"] = root;
  status["port"] = port;
  return status;
}

// The absolute root; ValueError when it is not an existing directory.
py::object server_root(const Call& c, const py::module_& os) {
  py::object path = os.attr("path");
  py::object root = path.attr("abspath")(c.text("root_dir"));
  if (!path.attr("isdir")(root).cast<bool>()) {
    raise_with_path(PyExc_ValueError, "HTML server root directory does not exist: ", root);
  }
  return root;
}

struct HttpClasses {
  py::object request_handler;
  py::object server;
};

HttpClasses import_http_classes() {
  py::object request_handler = import_from("http.server", "SimpleHTTPRequestHandler");
  return {request_handler, import_from("http.server", "ThreadingHTTPServer")};
}

// A new static-file handler class whose log_message drops every request line.
py::object quiet_handler_class(const Module& m, const std::string& outer, py::handle base) {
  const std::string qualname = outer + ".<locals>.QuietHandler";
  Flags flags;
  flags.extra_positionals = true;
  FunctionDefinition method{
      "log_message", qualname + ".log_message",       {object("self"), object("format")}, std::nullopt,
      flags,         [](Call&) { return py::none(); }};
  py::object log_message = make_function(std::move(method), m.dict());
  py::dict body;
  body["__module__"] = m.get("__name__");
  body["__qualname__"] = qualname;
  body["log_message"] = log_message;
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "QuietHandler", py::make_tuple(base), body);
}

// A threading server of `root` on the loopback port; bound and listening when it returns.
py::object make_server(const Module& m, const std::string& outer, const HttpClasses& http, py::handle partial,
                       py::handle root, py::handle port) {
  py::object handler_class = quiet_handler_class(m, outer, http.request_handler);
  py::object handler = partial(handler_class, py::arg("directory") = root);
  py::object server =
      http.server(py::make_tuple(server_host, port), handler, py::arg("bind_and_activate") = false);
  // The standard backlog of 5 drops and resets connections when many requests arrive together.
  server.attr("request_queue_size") = SOMAXCONN;
  try {
    server.attr("server_bind")();
    server.attr("server_activate")();
  } catch (...) {
    server.attr("server_close")();
    throw;
  }
  server.attr("daemon_threads") = true;
  return server;
}

// Whether a recorded server's loop still runs, the checks in the order their values allow.
bool recorded_loop_alive(const Module& m) {
  if (m.get("_html_server").is_none()) return false;
  py::object thread = m.get("_html_server_thread");
  return !thread.is_none() && thread.attr("is_alive")().cast<bool>();
}

constexpr const char* server_variables[] = {"_html_server", "_html_server_thread", "_html_server_root_dir",
                                            "_html_server_port"};

py::object general_start_html_server(Call& c) {
  const Module& m = c.module();
  py::object partial = import("functools").attr("partial");
  py::module_ os = import("os");
  py::object thread_class = import("threading").attr("Thread");
  const HttpClasses http = import_http_classes();
  py::object root = server_root(c, os);
  const py::object& port = c.arg("port");

  if (recorded_loop_alive(m) && m.get("_html_server_root_dir").equal(root) &&
      m.get("_html_server_port").equal(port)) {
    return server_status(true, root, port);
  }
  py::object old = m.get("_html_server");
  if (!old.is_none()) {
    try {
      old.attr("shutdown")();
      old.attr("server_close")();
    } catch (py::error_already_set& e) {
      // A server that fails to stop cleanly is dropped all the same; interrupts still leave.
      if (!e.matches(PyExc_Exception)) throw;
    }
    for (const char* name : server_variables) m.set(name, py::none());
  }

  py::object server = make_server(m, "general_start_html_server", http, partial, root, port);
  py::object thread =
      thread_class(py::arg("target") = server.attr("serve_forever"), py::arg("daemon") = true);
  try {
    thread.attr("start")();
  } catch (...) {
    // No loop will ever serve this socket: release the port rather than leave it bound.
    server.attr("server_close")();
    throw;
  }
  m.set("_html_server", server);
  m.set("_html_server_thread", thread);
  m.set("_html_server_root_dir", root);
  m.set("_html_server_port", port);
  return server_status(true, root, port);
}

py::object general_html_server_status(Call& c) {
  const Module& m = c.module();
  const bool alive = recorded_loop_alive(m);
  py::object root = m.get("_html_server_root_dir");
  py::object port = m.get("_html_server_port");
  return server_status(alive && !root.is_none() && !port.is_none(), root, port);
}

py::object general_html_view(Call& c) {
  py::object partial = import("functools").attr("partial");
  py::module_ os = import("os");
  const HttpClasses http = import_http_classes();
  py::object root = server_root(c, os);
  py::object server = make_server(c.module(), "general_html_view", http, partial, root, c.arg("port"));
  // The port is released however the loop ends, so it can be bound again at once.
  try {
    server.attr("serve_forever")();
  } catch (...) {
    server.attr("server_close")();
    throw;
  }
  server.attr("server_close")();
  return py::none();
}

}  // namespace

void define_general_html_server(const Module& m) {
  // The server state lives in the namespace, where the host can read or rebind it.
  for (const char* name : server_variables) m.set(name, py::none());
  m.def("general_create_image_html",
        {text("case_dir", "."), object("image_files", nullptr), text("html_filename", "results.html")},
        docstring({"Create one HTML page under `plots/` that embeds the selected images directly."}),
        general_create_image_html);
  m.def("general_start_html_server", {text("root_dir", "."), int32("port", 8000)},
        docstring({"Start or reuse one background HTML file server for the given root directory."}),
        general_start_html_server);
  m.def_no_arguments(
      "general_html_server_status",
      docstring({"Return the current in-process HTML server status without starting or modifying it."}),
      general_html_server_status);
  m.def("general_html_view", {text("root_dir", "."), int32("port", 8000)},
        docstring({"Start one blocking HTML file server for the given root directory."}), general_html_view);
}

}  // namespace qp
