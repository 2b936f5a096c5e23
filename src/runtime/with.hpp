// `with manager as entered: body` from C++, for trame's layouts, containers and state.
//
//   with(layout, [&](py::handle) {
//     with(layout.attr("toolbar"), [&](py::handle) { vuetify3.attr("VDivider")(...); });
//   });
//
// __enter__ runs first; __exit__(None, None, None) runs when the body returns, and when it throws,
// __exit__ gets the exception (type, value, traceback) and the exception goes on unless __exit__
// returns a true value. Widgets made inside a trame container become its children in creation order.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

#include "runtime/exception_translation.hpp"

namespace qp {

namespace py = pybind11;

template <class Body>
void with(py::handle manager, Body&& body) {
  py::handle type = py::type::handle_of(manager);
  py::object exit = type.attr("__exit__");
  py::object entered = type.attr("__enter__")(manager);
  try {
    body(py::handle(entered));
  } catch (...) {
    py::error_already_set error = python_error(std::current_exception());
    py::handle trace = error.trace() ? error.trace() : py::none();
    if (!py::bool_(exit(manager, error.type(), error.value(), trace))) throw error;
    return;
  }
  exit(manager, py::none(), py::none(), py::none());
}

}  // namespace qp
