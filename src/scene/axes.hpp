// Small Matplotlib axes settings shared by the chart pieces.
#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

inline void hide_spines(const py::object& axes, std::initializer_list<const char*> sides) {
  for (const char* side : sides) axes.attr("spines")[py::str(side)].attr("set_visible")(false);
}

}  // namespace qp::scene
