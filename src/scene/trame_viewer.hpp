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

// Serves until the server stops, on loopback only, as the file servers: remote users forward the port.
void start_on_loopback(py::handle server, std::int32_t port);

}  // namespace qp::scene
