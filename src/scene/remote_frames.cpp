#include "scene/remote_frames.hpp"

#include <chrono>
#include <thread>

#include "runtime/context.hpp"
#include "runtime/function.hpp"
#include "runtime/imports.hpp"

namespace qp::scene {

namespace {

struct RemoteFrames final : Context {
  py::object server, render_window, push;
  bool push_asked = false;

  void members(Members& m) override { m(server, render_window, push); }
};

// trame's own update renders and publishes in one go, but the web application encodes pictures on a thread
// of its own and answers with the last one it has finished: right after a change, the picture from before
// it, the new one following only when the delivery polls again half a second later. So the picture is
// rendered and its encoding awaited here (a few milliseconds), and the delivery then publishes it.
py::object push_frame(Call& c) {
  RemoteFrames& f = c.context<RemoteFrames>();
  f.push_asked = false;
  py::object delivery = f.server.attr("protocol").attr("getRPCMethod")("viewport.image.push")[py::int_(0)];
  py::object app = delivery.attr("app");
  const py::object& window = f.render_window;
  // As trame's push does: a bar widget switched on does not render the window by itself.
  window.attr("GetInteractor")().attr("EnableRenderOff")();
  app.attr("InvalidateCache")(window);
  app.attr("StillRenderToBuffer")(window);
  while (to_flag(app.attr("GetHasImagesBeingProcessed")(window))) {
    {
      py::gil_scoped_release unlocked;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.attr("StillRenderToBuffer")(window);  // takes the encoder's latest output, rendering nothing
  }
  delivery.attr("push_render")(py::str(app.attr("GetObjectIdMap")().attr("GetGlobalId")(window)));
  return py::none();
}

// The frame is taken by a callback of the event loop, so it shows the state after every handler of the
// batch, and its picture goes out after the state they changed (the step label).
py::object view_update(Call& c) {
  RemoteFrames& f = c.context<RemoteFrames>();
  if (f.push_asked || f.server.attr("protocol").is_none()) return py::none();
  import("asyncio").attr("get_running_loop")().attr("call_soon")(f.push);
  f.push_asked = true;
  return py::none();
}

}  // namespace

py::object remote_view_update(const Module& m, const char* outer, py::handle server,
                              py::handle render_window) {
  py::object context = new_context<RemoteFrames>();
  RemoteFrames& f = context_cast<RemoteFrames>(context);
  f.server = py::reinterpret_borrow<py::object>(server);
  f.render_window = py::reinterpret_borrow<py::object>(render_window);
  f.push = m.nested(outer, "push_frame", {}, push_frame, {.closure = context});
  return m.nested(outer, "view_update", {}, view_update, {.closure = context, .extra_keywords = "_kwargs"});
}

}  // namespace qp::scene
