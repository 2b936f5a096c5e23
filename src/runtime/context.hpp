// Closure contexts: the state that the nested functions of one call share.
//
// A viewer keeps its scene objects in one C++ struct derived from Context, wrapped in a Python
// object that the nested functions close over. trame's state keeps the handlers, the handlers keep
// the context and the context keeps the state, so the wrapper takes part in garbage collection:
// the struct lists its Python references in members() and the collector traverses and clears them.
//
//   struct Scene final : Context {
//     py::object renderer, state;
//     std::vector<py::object> actors;
//     void members(Members& m) override { m(renderer, state, actors); }
//   };
//   py::object scene = new_context<Scene>();
//   Scene& s = context_cast<Scene>(scene);  // or c.context<Scene>() inside a nested function
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <vector>

namespace qp {

namespace py = pybind11;

// Walks the Python references of a context, for the collector's traverse and clear.
class Members {
 public:
  template <class... References>
  void operator()(References&... references) {
    (each(references), ...);
  }

 protected:
  virtual void one(py::object& reference) = 0;
  ~Members() = default;

 private:
  template <class Reference>
  void each(Reference& reference) {
    if constexpr (std::is_base_of_v<py::object, Reference>) {
      one(reference);
    } else {
      for (py::object& element : reference) one(element);
    }
  }
};

class Context {
 public:
  virtual ~Context() = default;
  // Names every Python reference the context holds: m(a, b, vector_of_objects, ...).
  virtual void members(Members& m) = 0;
};

// Wraps a new context in its collectable Python object; the object owns it.
py::object wrap_context(Context* context);

// The context inside `object`; TypeError when it holds no context of type T.
Context& context_of(py::handle object);

template <class T>
py::object new_context() {
  return wrap_context(new T());
}

template <class T>
T& context_cast(py::handle object) {
  T* context = dynamic_cast<T*>(&context_of(object));
  if (context == nullptr) throw py::type_error("closure holds another kind of context");
  return *context;
}

void ready_context_type();

}  // namespace qp
