// Test module: functions built with the viewer runtime alone (nested functions over a context,
// coroutine functions, `with` blocks), so tests can compare them with the same Python code.
#include <pybind11/pybind11.h>

#include "runtime/function.hpp"
#include "runtime/with.hpp"

namespace qp {

namespace {

// A context that keeps one object, enough to close a reference cycle through it.
struct Holder final : Context {
  py::object held;
  std::vector<py::object> more;
  void members(Members& m) override { m(held, more); }
};

// log.append(item) for the list `log`, as the interpreter runs it once warm: without a call counted against
// the recursion limit, so that the log near the limit shows what the coroutines did.
void append(py::handle log, py::handle item) {
  if (PyList_Append(log.ptr(), item.ptr()) < 0) throw py::error_already_set();
}

// async def awaiting(log, awaitables): for each awaitable, log what awaiting it gives or raises.
// What it holds across an await (the log, the iterator, the awaitable) is in Locals, seen by the
// collector as a Python frame's locals are.
Async awaiting(Call c) {
  const Local log = c.arg("log");
  const Local items = py::iter(c.arg("awaitables"));
  while (Local awaitable = next_or_null(items)) {
    try {
      py::object value = co_await awaitable;
      append(log, py::make_tuple("got", value));
    } catch (py::error_already_set& e) {
      append(log, py::make_tuple("raised", e.type().attr("__name__")));
      throw;
    }
  }
  append(log, py::str("done"));
}

// async def sleeper(asyncio, delays): await asyncio.sleep(d) for each d, sleep looked up each time.
// Nothing but the arguments is kept while it waits, so the collector sees everything it holds.
Async sleeper(Call c) {
  for (std::size_t i = 0; i < py::len(c.arg("delays")); ++i) {
    py::object pause = c.arg("asyncio").attr("sleep")(c.arg("delays")[py::int_(i)]);
    co_await std::move(pause);
  }
}

void define(const Module& m) {
  m.def("nested_handler", {object("holder"), object("extra")}, std::nullopt, [](Call& c) -> py::object {
    // Returns handler(value, **kwargs) closing over a context that keeps `holder`; the handler appends
    // its value to holder.values and returns its own qualified name.
    py::object context = new_context<Holder>();
    context_cast<Holder>(context).held = c.arg("holder");
    context_cast<Holder>(context).more = {c.arg("extra")};
    return c.module().nested("nested_handler", "handler", {object("value")},
                             [](Call& h) -> py::object {
                               h.context<Holder>().held.attr("values").attr("append")(h.arg("value"));
                               return h.closure().attr("__class__").attr("__name__");
                             },
                             {.closure = context, .extra_keywords = "kwargs"});
  });
  m.def("coroutine_functions", {}, std::nullopt, [](Call& c) -> py::object {
    const Module& m = c.module();
    return py::make_tuple(
        m.nested_coroutine("coroutine_functions", "awaiting", {object("log"), object("awaitables")},
                           awaiting),
        m.nested_coroutine("coroutine_functions", "sleeper", {object("asyncio"), object("delays")}, sleeper,
                           {.extra_keywords = "kwargs"}));
  });
  m.def("with_block", {object("manager"), object("action")}, std::nullopt, [](Call& c) -> py::object {
    // with manager as entered: action(entered); returns "after" when the block is left normally.
    with(c.arg("manager"), [&](py::handle entered) { c.arg("action")(entered); });
    return py::str("after");
  });
  m.def("with_cpp_error", {object("manager")}, std::nullopt, [](Call& c) -> py::object {
    with(c.arg("manager"), [](py::handle) { throw py::value_error("raised in C++"); });
    return py::str("after");
  });
}

int exec_module(PyObject* module) {
  try {
    ready_function_type();
    define(Module(py::reinterpret_borrow<py::dict>(PyModule_GetDict(module))));
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  }
  return -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_qp_runtime_probe", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace qp

PyMODINIT_FUNC PyInit__qp_runtime_probe() {
  return PyModuleDef_Init(&qp::definition);
}
