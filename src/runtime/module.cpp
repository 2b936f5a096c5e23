/*
 * Reads and writes one namespace dict and defines functions that share it, so each lookup at call
 * time sees the current binding. def and def_no_arguments bind module-level functions under their
 * own name. nested and nested_coroutine return a fresh function object without binding it, with
 * qualname "outer.<locals>.name", the given closure and optional ** parameter. Neither nested
 * variant gives a docstring or *args.
 */
#include "runtime/module.hpp"

#include "runtime/function.hpp"
#include "runtime/raise.hpp"

namespace qp {

py::object Module::get(const char* name) const {
  // The lookup returns a borrowed reference, so the result is borrowed, not stolen.
  PyObject* value = PyDict_GetItemString(ns_.ptr(), name);
  if (value == nullptr) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    fail();
  }
  return py::reinterpret_borrow<py::object>(value);
}

void Module::set(const char* name, py::handle value) const {
  if (PyDict_SetItemString(ns_.ptr(), name, value.ptr()) < 0) fail();
}

void Module::def(const char* name, std::vector<Param> params, std::optional<std::string> doc,
                 Body body) const {
  set(name, make_function({.name = name,
                           .qualname = name,
                           .params = std::move(params),
                           .doc = std::move(doc),
                           .body = std::move(body)},
                          ns_));
}

void Module::def_no_arguments(const char* name, std::optional<std::string> doc, Body body) const {
  set(name, make_function({.name = name,
                           .qualname = name,
                           .doc = std::move(doc),
                           .flags = {.no_arguments = true},
                           .body = std::move(body)},
                          ns_));
}

py::object Module::nested(const char* outer, const char* name, std::vector<Param> params, Body body,
                          Nested nested) const {
  // nested("plot", "on_click", ...) yields qualname "plot.<locals>.on_click".
  return make_function({.name = name,
                        .qualname = std::string(outer) + ".<locals>." + name,
                        .params = std::move(params),
                        .flags = {.extra_keywords = nested.extra_keywords},
                        .body = std::move(body)},
                       ns_, std::move(nested.closure));
}

py::object Module::nested_coroutine(const char* outer, const char* name, std::vector<Param> params,
                                    AsyncBody body, Nested nested) const {
  // Only async_body is set and body stays empty, so function_vectorcall takes the coroutine path.
  return make_function({.name = name,
                        .qualname = std::string(outer) + ".<locals>." + name,
                        .params = std::move(params),
                        .flags = {.extra_keywords = nested.extra_keywords},
                        .async_body = body},
                       ns_, std::move(nested.closure));
}

}  // namespace qp
