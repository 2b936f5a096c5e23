// Frames of a server-rendered trame view (VtkRemoteView) that always show the scene as it stands.
#pragma once

#include <pybind11/pybind11.h>

#include "runtime/module.hpp"

namespace qp::scene {

namespace py = pybind11;

// The view update to bind as `ctrl.view_update` of a remote view of `render_window` served by `server`, made
// as the nested function "<outer>.<locals>.view_update". A call asks for one frame, taken once the changes
// under way (the state handlers of one batch and the state they send) are done: the window is rendered, its
// picture encoded, and only then published. Before the server runs it does nothing.
py::object remote_view_update(const Module& m, const char* outer, py::handle server,
                              py::handle render_window);

}  // namespace qp::scene
