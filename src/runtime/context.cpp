/*
 * Implements the collectable Python wrapper for contexts. Each wrapper object owns one Context
 * pointer, and the garbage collector reaches the context's Python references through two Members
 * visitors: one reports each reference and the other drops them all. ready_context_type must
 * succeed before wrap_context makes any object. Deallocation untracks the object before deleting
 * the context, so the collector never walks a freed context.
 */
#include "runtime/context.hpp"

#include "runtime/raise.hpp"

namespace qp {

namespace {

struct ContextObject {
  PyObject_HEAD Context* context;
};

class Traverse final : public Members {
 public:
  Traverse(visitproc visit, void* arg) : visit_(visit), arg_(arg) {}
  int result() const { return result_; }

 private:
  void one(py::object& reference) override {
    // Skips null references and stops at the first non-zero visit result, as Py_VISIT does.
    if (result_ == 0 && reference) result_ = visit_(reference.ptr(), arg_);
  }
  visitproc visit_;
  void* arg_;
  int result_ = 0;
};

class Clear final : public Members {
  // Moving out nulls the member before its reference is dropped, as Py_CLEAR does.
  void one(py::object& reference) override { py::object dropped = std::move(reference); }
};

int context_traverse(PyObject* self, visitproc visit, void* arg) {
  Traverse traverse(visit, arg);
  reinterpret_cast<ContextObject*>(self)->context->members(traverse);
  return traverse.result();
}

int context_clear(PyObject* self) {
  Clear clear;
  reinterpret_cast<ContextObject*>(self)->context->members(clear);
  return 0;
}

void context_dealloc(PyObject* self) {
  // Untracked first, so the collector cannot traverse the context while it is being deleted.
  PyObject_GC_UnTrack(self);
  delete reinterpret_cast<ContextObject*>(self)->context;
  PyObject_GC_Del(self);
}

PyTypeObject context_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "quorvex_plot.context",
    .tp_basicsize = sizeof(ContextObject),
    .tp_dealloc = context_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = context_traverse,
    .tp_clear = context_clear,
};

}  // namespace

void ready_context_type() {
  if (PyType_Ready(&context_type) < 0) fail();
}

py::object wrap_context(Context* context) {
  // When allocation fails the context is deleted here, so the caller never owns it after passing
  // it in.
  auto* object = PyObject_GC_New(ContextObject, &context_type);
  if (object == nullptr) {
    delete context;
    fail();
  }
  object->context = context;
  // Tracked only once the context pointer is set, since traverse dereferences it.
  PyObject_GC_Track(object);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(object));
}

Context& context_of(py::handle object) {
  // The type check comes first, because the cast below assumes a ContextObject.
  if (!PyObject_TypeCheck(object.ptr(), &context_type)) throw py::type_error("closure holds no context");
  return *reinterpret_cast<ContextObject*>(object.ptr())->context;
}

}  // namespace qp
