#include "runtime/coroutine.hpp"

#include "runtime/exception_translation.hpp"
#include "runtime/raise.hpp"

#include <stdexcept>

namespace qp {

namespace {

// The coroutine body this thread runs now, to which the Locals it makes belong.
thread_local Async::promise_type* running_body = nullptr;

}  // namespace

py::object Async::promise_type::Awaiter::await_resume() const {
  Resumption r = std::move(promise.resumption);
  promise.resumption = {};
  if (r.error) throw std::move(*r.error);
  return std::move(r.value);
}

Async::promise_type::~promise_type() {
  for (Local* local = locals; local != nullptr; local = local->older_) local->frame_ = nullptr;
}

int Async::promise_type::traverse(visitproc visit, void* arg) const {
  if (const int result = traverse_call(*call, visit, arg)) return result;
  for (const Local* local = locals; local != nullptr; local = local->older_) Py_VISIT(local->ptr());
  Py_VISIT(awaited.ptr());
  Py_VISIT(resumption.value.ptr());
  return 0;
}

Local::Local(py::object value) : py::object(std::move(value)), frame_(running_body) {
  if (frame_ == nullptr) throw std::logic_error("a Local is made while a coroutine body runs");
  older_ = frame_->locals;
  if (older_ != nullptr) older_->newer_ = this;
  frame_->locals = this;
}

Local::~Local() {
  if (frame_ == nullptr) return;
  if (newer_ != nullptr) {
    newer_->older_ = older_;
  } else {
    frame_->locals = older_;
  }
  if (older_ != nullptr) older_->newer_ = newer_;
}

py::object next_or_null(py::handle iterator) {
  PyObject* item = PyIter_Next(iterator.ptr());
  if (item == nullptr && PyErr_Occurred()) fail();
  return py::reinterpret_steal<py::object>(item);
}

namespace {

struct CoroutineObject {
  PyObject_HEAD Async::Handle frame;  // null before it is set and once the body has finished
  PyObject* function;                 // keeps the definition and the closure alive while the frame lives
  PyObject* name;
  PyObject* qualname;
  PyObject* delegate;  // iterator of the awaited object while the body waits in a co_await
  bool started;
  bool running;
};

struct WrapperObject {
  PyObject_HEAD PyObject* coroutine;
};

extern PyTypeObject coroutine_type;
extern PyTypeObject wrapper_type;

CoroutineObject* as_coroutine(PyObject* self) {
  return reinterpret_cast<CoroutineObject*>(self);
}

PyObject* wrapper_coroutine(PyObject* self) {
  return reinterpret_cast<WrapperObject*>(self)->coroutine;
}

// The runtime coroutine that `o` is, or that it drives as the iterator its __await__() made; null for
// any other object.
CoroutineObject* runtime_coroutine(PyObject* o) {
  if (Py_IS_TYPE(o, &coroutine_type)) return as_coroutine(o);
  if (Py_IS_TYPE(o, &wrapper_type)) return as_coroutine(wrapper_coroutine(o));
  return nullptr;
}

// What the coroutine waits on while it is suspended in an await, which cr_await shows: the interpreter's
// yield-from target. Null before it starts, while it runs and once it has finished.
PyObject* awaiting_on(const CoroutineObject* c) {
  return c->running ? nullptr : c->delegate;
}

// Whether a coroutine of the interpreter's own is suspended in an await (its cr_await is set).
bool python_coroutine_awaits(PyObject* o) {
  PyObject* target = PyObject_GetAttrString(o, "cr_await");
  if (target == nullptr) fail();
  const bool awaits = target != Py_None;
  Py_DECREF(target);
  return awaits;
}

// An await of a coroutine that already waits in an await, for whoever drives it, is refused before
// anything reaches that coroutine, as the interpreter's await refuses it.
void refuse_second_awaiter() {
  PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
  fail();
}

// getattr(o, name, None) without the None: null when the attribute is missing.
PyObject* optional_attribute(PyObject* o, const char* name) {
  PyObject* value = PyObject_GetAttrString(o, name);
  if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
  return value;
}

// The value a StopIteration carries, clearing it; false when another error is set.
bool take_stop_value(py::object& value) {
  if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return false;
  py::error_already_set stop;
  value = stop.value().attr("value");
  return true;
}

// x.__await__() as the interpreter's await takes it: a coroutine is its own iterator, and one that
// already waits in an await is refused.
py::object awaitable_iterator(const py::object& awaitable) {
  PyObject* o = awaitable.ptr();
  if (Py_IS_TYPE(o, &coroutine_type)) {
    if (awaiting_on(as_coroutine(o)) != nullptr) refuse_second_awaiter();
    return awaitable;
  }
  if (PyCoro_CheckExact(o)) {
    if (python_coroutine_awaits(o)) refuse_second_awaiter();
    return awaitable;
  }
  PyAsyncMethods* am = Py_TYPE(o)->tp_as_async;
  if (am == nullptr || am->am_await == nullptr) {
    PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression", Py_TYPE(o)->tp_name);
    fail();
  }
  PyObject* iterator = am->am_await(o);
  if (iterator == nullptr) fail();
  if (PyCoro_CheckExact(iterator) || Py_IS_TYPE(iterator, &coroutine_type)) {
    Py_DECREF(iterator);
    PyErr_SetString(PyExc_TypeError, "__await__() returned a coroutine");
    fail();
  }
  if (!PyIter_Check(iterator)) {
    PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'",
                 Py_TYPE(iterator)->tp_name);
    Py_DECREF(iterator);
    fail();
  }
  return py::reinterpret_steal<py::object>(iterator);
}

// What one step of the coroutine gives its caller: a value yielded to the event loop, or none when
// the body has finished: the error state then holds the body's exception, or nothing when it returned.
using Step = std::optional<py::object>;

void finish(CoroutineObject* c) {
  Async::Handle frame = std::exchange(c->frame, {});
  std::exception_ptr escaped = frame.promise().escaped;
  frame.destroy();
  if (!escaped) return;
  set_python_error(escaped);
  if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
    py::error_already_set stop;
    py::raise_from(stop, PyExc_RuntimeError, "coroutine raised StopIteration");
  }
}

// Ends the coroutine without running any more of its body, as the interpreter clears a frame that it
// cannot enter: the frame is destroyed (its locals released, no handler run) and the awaited iterator
// let go. The error set stays set.
void abandon(CoroutineObject* c) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  c->started = true;
  if (c->frame) std::exchange(c->frame, {}).destroy();
  Py_CLEAR(c->delegate);
  PyErr_Restore(type, value, traceback);
}

// One level of the interpreter's recursion count, held while a send, throw or close runs the coroutine
// (the awaited iterator's work included), as the interpreter counts a frame it enters. Past the limit the
// coroutine is abandoned, as such a frame is, and RecursionError is raised: a chain of coroutines awaiting
// one another ends there instead of overflowing the C stack.
class Level {
 public:
  explicit Level(CoroutineObject* c) {
    if (Py_EnterRecursiveCall("") == 0) return;
    abandon(c);
    fail();
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() { Py_LeaveRecursiveCall(); }
};

// The body that runs on this thread while it is alive, for the Locals the body makes.
class BodyRuns {
 public:
  explicit BodyRuns(Async::promise_type& body) : outer_(std::exchange(running_body, &body)) {}
  BodyRuns(const BodyRuns&) = delete;
  BodyRuns& operator=(const BodyRuns&) = delete;
  ~BodyRuns() { running_body = outer_; }

 private:
  Async::promise_type* outer_;
};

// Sends into the awaited iterator; gives the frame's resumption when the iterator is done.
Step send_to_delegate(CoroutineObject* c, const py::object& value, Async::Resumption& next) {
  PyObject* result = nullptr;
  const PySendResult sent = PyIter_Send(c->delegate, value.ptr(), &result);
  if (sent == PYGEN_NEXT) return py::reinterpret_steal<py::object>(result);
  Py_CLEAR(c->delegate);
  if (sent == PYGEN_RETURN) {
    next.value = py::reinterpret_steal<py::object>(result);
  } else {
    next.error = py::error_already_set();
  }
  return std::nullopt;
}

// Runs the frame from `next` until it awaits something that yields, or until it finishes.
Step resume(CoroutineObject* c, Async::Resumption next) {
  for (;;) {
    Async::promise_type& promise = c->frame.promise();
    promise.resumption = std::move(next);
    next = {};
    c->started = true;
    {
      const BodyRuns body(promise);
      c->frame.resume();
    }
    promise.resumption = {};  // the start's None, never read
    if (c->frame.done()) {
      finish(c);
      return std::nullopt;
    }
    py::object awaitable = std::move(promise.awaited);
    try {
      c->delegate = awaitable_iterator(awaitable).release().ptr();
    } catch (py::error_already_set& e) {
      next.error = e;
      continue;
    }
    Step yielded = send_to_delegate(c, py::none(), next);
    if (yielded) return yielded;
  }
}

void check_not_running(CoroutineObject* c) {
  if (!c->running) return;
  PyErr_SetString(PyExc_ValueError, "coroutine already executing");
  fail();
}

void check_not_finished(CoroutineObject* c) {
  if (c->frame) return;
  PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
  fail();
}

// Running from the moment send, throw or close takes the coroutine until that call returns, the
// awaited iterator's work included: whatever that iterator calls on the coroutine meanwhile is
// refused before it touches the frame or the iterator.
class Running {
 public:
  explicit Running(CoroutineObject* c) : c_(c) { c_->running = true; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() { c_->running = false; }

 private:
  CoroutineObject* c_;
};

Step send(CoroutineObject* c, const py::object& value) {
  check_not_running(c);
  check_not_finished(c);
  if (!c->started && !value.is_none()) {
    PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started coroutine");
    fail();
  }
  const Level level(c);
  const Running running(c);
  Async::Resumption next;
  if (c->delegate != nullptr) {
    Step yielded = send_to_delegate(c, value, next);
    if (yielded) return yielded;
  } else {
    next.value = value;
  }
  return resume(c, std::move(next));
}

PyObject* coroutine_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* coroutine_close(PyObject* self, PyObject*);

// Closes the awaited iterator, as `yield from` does on GeneratorExit; false with the error set when
// its close() fails. A runtime coroutine is closed directly, one level deeper like a send.
bool close_delegate(CoroutineObject* c) {
  py::object delegate = py::reinterpret_steal<py::object>(std::exchange(c->delegate, nullptr));
  if (CoroutineObject* inner = runtime_coroutine(delegate.ptr())) {
    PyObject* result = coroutine_close(reinterpret_cast<PyObject*>(inner), nullptr);
    Py_XDECREF(result);
    return result != nullptr;
  }
  PyObject* close = optional_attribute(delegate.ptr(), "close");
  if (close == nullptr) {
    if (PyErr_Occurred()) PyErr_WriteUnraisable(delegate.ptr());
    return true;
  }
  PyObject* result = PyObject_CallNoArgs(close);
  Py_DECREF(close);
  Py_XDECREF(result);
  return result != nullptr;
}

// The exception that throw(type[, value[, traceback]]) names, checked as the interpreter does.
py::error_already_set thrown_exception(PyObject* type, PyObject* value, PyObject* traceback) {
  if (traceback == Py_None) traceback = nullptr;
  if (traceback != nullptr && !PyTraceBack_Check(traceback)) {
    PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
    fail();
  }
  Py_INCREF(type);
  Py_XINCREF(value);
  Py_XINCREF(traceback);
  if (PyExceptionClass_Check(type)) {
    PyErr_NormalizeException(&type, &value, &traceback);
  } else if (PyExceptionInstance_Check(type)) {
    if (value != nullptr && value != Py_None) {
      Py_DECREF(type);
      Py_DECREF(value);
      Py_XDECREF(traceback);
      PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
      fail();
    }
    Py_XDECREF(value);
    value = type;
    type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value)));
    if (traceback == nullptr) traceback = PyException_GetTraceback(value);
  } else {
    PyErr_Format(PyExc_TypeError,
                 "exceptions must be classes or instances deriving from BaseException, not %s",
                 Py_TYPE(type)->tp_name);
    Py_DECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    fail();
  }
  PyErr_Restore(type, value, traceback);
  return py::error_already_set();
}

// throw(type[, value[, traceback]]) at the point where the coroutine waits: handed to the awaited
// iterator's own throw first, as `yield from` does (GeneratorExit closes it instead).
Step throw_in(CoroutineObject* c, PyObject* const* args, Py_ssize_t nargs) {
  check_not_running(c);
  std::optional<Level> level;
  if (c->frame) level.emplace(c);
  const Running running(c);
  Async::Resumption next;
  if (c->delegate != nullptr && PyErr_GivenExceptionMatches(args[0], PyExc_GeneratorExit)) {
    if (!close_delegate(c)) {
      next.error = py::error_already_set();
      return resume(c, std::move(next));
    }
  } else if (c->delegate != nullptr) {
    // A runtime coroutine takes it directly, one level deeper like a send; another iterator through its
    // own throw method, when it has one.
    CoroutineObject* inner = runtime_coroutine(c->delegate);
    PyObject* throw_method = inner == nullptr ? optional_attribute(c->delegate, "throw") : nullptr;
    if (throw_method == nullptr && PyErr_Occurred()) fail();
    if (inner != nullptr || throw_method != nullptr) {
      PyObject* result = inner != nullptr ? coroutine_throw(reinterpret_cast<PyObject*>(inner), args, nargs)
                                          : PyObject_Vectorcall(throw_method, args,
                                                                static_cast<std::size_t>(nargs), nullptr);
      Py_XDECREF(throw_method);
      if (result != nullptr) return py::reinterpret_steal<py::object>(result);
      Py_CLEAR(c->delegate);
      if (!take_stop_value(next.value)) next.error = py::error_already_set();
      return resume(c, std::move(next));
    }
  }
  // Thrown here: a malformed exception fails the call and leaves the coroutine as it was.
  next.error = thrown_exception(args[0], nargs > 1 ? args[1] : nullptr, nargs > 2 ? args[2] : nullptr);
  check_not_finished(c);
  Py_CLEAR(c->delegate);
  if (!c->started) {
    // Nothing ran yet: the exception comes out at once and the coroutine is done.
    c->started = true;
    std::exchange(c->frame, {}).destroy();
    next.error->restore();
    return std::nullopt;
  }
  return resume(c, std::move(next));
}

// close(): GeneratorExit thrown in; a coroutine that yields again instead of finishing is an error.
void close(CoroutineObject* c) {
  if (!c->frame) return;
  if (!c->started) {
    c->started = true;
    std::exchange(c->frame, {}).destroy();
    return;
  }
  PyObject* generator_exit = PyExc_GeneratorExit;
  Step yielded = throw_in(c, &generator_exit, 1);
  if (yielded) {
    PyErr_SetString(PyExc_RuntimeError, "coroutine ignored GeneratorExit");
    fail();
  }
  if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_GeneratorExit)) fail();
  PyErr_Clear();
}

// ---- the Python face ----

// One step as the interpreter's send reports it (PyIter_Send): PYGEN_NEXT with the value yielded,
// PYGEN_RETURN with the coroutine's value (None), PYGEN_ERROR with the error set.
template <class F>
PySendResult run_step(F&& step, PyObject** result) {
  *result = nullptr;
  try {
    Step yielded = step();
    if (yielded) {
      *result = yielded->release().ptr();
      return PYGEN_NEXT;
    }
  } catch (...) {
    set_python_error(std::current_exception());
    return PYGEN_ERROR;
  }
  if (PyErr_Occurred()) return PYGEN_ERROR;
  *result = Py_NewRef(Py_None);
  return PYGEN_RETURN;
}

// The same as send() and throw() give it: the value yielded, or null with StopIteration or the error set.
PyObject* method_result(PySendResult sent, PyObject* result) {
  if (sent == PYGEN_NEXT) return result;
  if (sent == PYGEN_RETURN) {
    Py_DECREF(result);
    PyErr_SetNone(PyExc_StopIteration);
  }
  return nullptr;
}

template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    set_python_error(std::current_exception());
    return nullptr;
  }
}

PySendResult coroutine_am_send(PyObject* self, PyObject* value, PyObject** result) {
  return run_step([&] { return send(as_coroutine(self), py::reinterpret_borrow<py::object>(value)); },
                  result);
}

PyObject* coroutine_send(PyObject* self, PyObject* value) {
  PyObject* result = nullptr;
  const PySendResult sent = coroutine_am_send(self, value, &result);
  return method_result(sent, result);
}

PyObject* coroutine_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 1 || nargs > 3) {
    PyErr_Format(PyExc_TypeError,
                 nargs < 1 ? "throw expected at least 1 argument, got %zd"
                           : "throw expected at most 3 arguments, got %zd",
                 nargs);
    return nullptr;
  }
  PyObject* result = nullptr;
  const PySendResult sent = run_step([&] { return throw_in(as_coroutine(self), args, nargs); }, &result);
  return method_result(sent, result);
}

PyObject* coroutine_close(PyObject* self, PyObject*) {
  return guarded([&] {
    close(as_coroutine(self));
    return Py_NewRef(Py_None);
  });
}

PyObject* new_wrapper(PyObject* self) {
  auto* wrapper = PyObject_GC_New(WrapperObject, &wrapper_type);
  if (wrapper == nullptr) return nullptr;
  wrapper->coroutine = Py_NewRef(self);
  PyObject_GC_Track(wrapper);
  return reinterpret_cast<PyObject*>(wrapper);
}

// The iterator an await expression drives: refused, as the interpreter's await refuses it, while the
// coroutine already waits in an await for another awaiter.
PyObject* coroutine_await(PyObject* self) {
  return guarded([&] {
    if (awaiting_on(as_coroutine(self)) != nullptr) refuse_second_awaiter();
    return new_wrapper(self);
  });
}

// coroutine.__await__() called by name: the iterator without the await expression's check, as the
// interpreter's coroutines give it.
PyObject* coroutine_await_method(PyObject* self, PyObject*) {
  return new_wrapper(self);
}

// A coroutine dropped while it waits is closed; one never started warns, as the interpreter's do.
void coroutine_finalize(PyObject* self) {
  CoroutineObject* c = as_coroutine(self);
  if (!c->frame) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (!c->started) {
    if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%U' was never awaited", c->qualname) < 0)
      PyErr_WriteUnraisable(self);
  } else {
    try {
      close(c);
    } catch (...) {
      set_python_error(std::current_exception());
      PyErr_WriteUnraisable(self);
    }
  }
  PyErr_Restore(type, value, traceback);
}

int coroutine_traverse(PyObject* self, visitproc visit, void* arg) {
  CoroutineObject* c = as_coroutine(self);
  if (c->frame) {
    if (const int result = c->frame.promise().traverse(visit, arg)) return result;
  }
  Py_VISIT(c->function);
  Py_VISIT(c->delegate);
  return 0;
}

int coroutine_clear(PyObject* self) {
  CoroutineObject* c = as_coroutine(self);
  if (c->frame) std::exchange(c->frame, {}).destroy();  // the frame reads the function's definition
  Py_CLEAR(c->delegate);
  Py_CLEAR(c->function);
  return 0;
}

void coroutine_dealloc(PyObject* self) {
  if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // resurrected
  PyObject_GC_UnTrack(self);
  CoroutineObject* c = as_coroutine(self);
  coroutine_clear(self);
  Py_CLEAR(c->name);
  Py_CLEAR(c->qualname);
  PyObject_GC_Del(self);
}

PyObject* coroutine_repr(PyObject* self) {
  return PyUnicode_FromFormat("<coroutine object %U at %p>", as_coroutine(self)->qualname, self);
}

PyObject* get_name(PyObject* self, void*) {
  return Py_NewRef(as_coroutine(self)->name);
}
PyObject* get_qualname(PyObject* self, void*) {
  return Py_NewRef(as_coroutine(self)->qualname);
}
PyObject* get_running(PyObject* self, void*) {
  return PyBool_FromLong(as_coroutine(self)->running);
}
PyObject* get_await(PyObject* self, void*) {
  PyObject* target = awaiting_on(as_coroutine(self));
  return Py_NewRef(target != nullptr ? target : Py_None);
}

PyMethodDef coroutine_methods[] = {
    {"send", coroutine_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(coroutine_throw)), METH_FASTCALL,
     nullptr},
    {"close", coroutine_close, METH_NOARGS, nullptr},
    // In place of the slot's own __await__, which would refuse as an await expression does.
    {"__await__", coroutine_await_method, METH_NOARGS | METH_COEXIST, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef coroutine_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"cr_running", get_running, nullptr, nullptr, nullptr},
    {"cr_await", get_await, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// am_send: the interpreter's await and PyIter_Send step the coroutine without a method call, so that a
// chain of coroutines counts one recursion level for each, as the interpreter's own chain does.
PyAsyncMethods coroutine_async = {.am_await = coroutine_await, .am_send = coroutine_am_send};

PyTypeObject coroutine_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "quorvex_plot.coroutine",
    .tp_basicsize = sizeof(CoroutineObject),
    .tp_dealloc = coroutine_dealloc,
    .tp_as_async = &coroutine_async,
    .tp_repr = coroutine_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = coroutine_traverse,
    .tp_clear = coroutine_clear,
    .tp_methods = coroutine_methods,
    .tp_getset = coroutine_getset,
    .tp_finalize = coroutine_finalize,
};

// __await__(): the iterator an await expression drives; each call passes through to the coroutine.

PyObject* wrapper_next(PyObject* self) {
  return coroutine_send(wrapper_coroutine(self), Py_None);
}
PySendResult wrapper_am_send(PyObject* self, PyObject* value, PyObject** result) {
  return coroutine_am_send(wrapper_coroutine(self), value, result);
}
PyObject* wrapper_send(PyObject* self, PyObject* value) {
  return coroutine_send(wrapper_coroutine(self), value);
}
PyObject* wrapper_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return coroutine_throw(wrapper_coroutine(self), args, nargs);
}
PyObject* wrapper_close(PyObject* self, PyObject*) {
  return coroutine_close(wrapper_coroutine(self), nullptr);
}
int wrapper_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(wrapper_coroutine(self));
  return 0;
}
void wrapper_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  Py_CLEAR(reinterpret_cast<WrapperObject*>(self)->coroutine);
  PyObject_GC_Del(self);
}

PyMethodDef wrapper_methods[] = {
    {"send", wrapper_send, METH_O, nullptr},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(wrapper_throw)), METH_FASTCALL,
     nullptr},
    {"close", wrapper_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyAsyncMethods wrapper_async = {.am_send = wrapper_am_send};

PyTypeObject wrapper_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "quorvex_plot.coroutine_wrapper",
    .tp_basicsize = sizeof(WrapperObject),
    .tp_dealloc = wrapper_dealloc,
    .tp_as_async = &wrapper_async,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = wrapper_traverse,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = wrapper_next,
    .tp_methods = wrapper_methods,
};

}  // namespace

void ready_coroutine_types() {
  if (PyType_Ready(&coroutine_type) < 0 || PyType_Ready(&wrapper_type) < 0) fail();
  // pybind11 makes its internals when an error_already_set is first let go; made then, near the
  // recursion limit at the end of a long chain of coroutines, they fail and its error report recurses
  // until the C stack overflows. Made now, at import.
  (void)py::detail::get_internals();
}

py::object make_coroutine(py::handle function, Async body) {
  // asyncio.iscoroutine and the Task accept what collections.abc.Coroutine accepts; registered at the
  // first coroutine rather than at import, which imports nothing.
  static const bool registered = [] {
    py::module_::import("collections.abc")
        .attr("Coroutine")
        .attr("register")(py::handle(reinterpret_cast<PyObject*>(&coroutine_type)));
    return true;
  }();
  (void)registered;
  py::object name = function.attr("__name__");
  py::object qualname = function.attr("__qualname__");
  auto* c = PyObject_GC_New(CoroutineObject, &coroutine_type);
  if (c == nullptr) fail();
  c->frame = body.release();
  c->function = Py_NewRef(function.ptr());
  c->name = name.release().ptr();
  c->qualname = qualname.release().ptr();
  c->delegate = nullptr;
  c->started = false;
  c->running = false;
  PyObject_GC_Track(c);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(c));
}

py::object coroutine_function_mark() {
  return py::module_::import("asyncio.coroutines").attr("_is_coroutine");
}

}  // namespace qp
