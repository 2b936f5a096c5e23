// What the two browser viewers do alike on trame.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace qp::scene {

namespace py = pybind11;

// sys.argv becomes [program name, "--server", "--port", port]: trame reads its options from there.
void rewrite_argv_for_trame(py::handle sys, std::int32_t port);

// A new scalar bar (of `scalar_bar_type`) with five labels and black title and label text.
py::object black_scalar_bar(py::handle scalar_bar_type);

// Serves until interrupted, with no idle shutdown, on loopback only as the file servers (remote users forward
// the port). The websocket opens only to the viewer's own page: the upgrade needs a loopback Host and, when
// an Origin is sent, http:// + that Host; anything else gets 403, so no other site's page in the user's
// browser can read or drive the viewer, not even through DNS rebinding.
void start_on_loopback(py::handle server, std::int32_t port);

}  // namespace qp::scene
