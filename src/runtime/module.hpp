// The module namespace: variables and functions found by name at the moment of use,
// so a host that rebinds a name redirects every caller.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/params.hpp"

namespace qp {

struct FunctionDefinition;
class Call;
class Async;
using Body = std::function<py::object(Call&)>;
// The body of a coroutine function: a C++20 coroutine (runtime/coroutine.hpp) capturing nothing.
using AsyncBody = Async (*)(Call);

// How a nested function closes over its caller's state.
struct Nested {
  py::object closure = py::none();  // usually a context (runtime/context.hpp) shared by the call's functions
  // The name of the ** parameter that takes further keywords, which trame's handlers ignore; none: refused.
  const char* extra_keywords = nullptr;
};

class Module {
 public:
  explicit Module(py::dict ns) : ns_(std::move(ns)) {}

  const py::dict& dict() const { return ns_; }

  // NameError "name 'x' is not defined" when the name is not bound.
  py::object get(const char* name) const;
  void set(const char* name, py::handle value) const;
  // A variable read now and converted as an int32 parameter (defaults fixed at definition).
  std::int32_t int32_variable(const char* name) const { return to_int32(get(name)); }

  // Calls the function bound to `name` now; keyword arguments through py::arg("k") = v.
  template <class... Args>
  py::object call(const char* name, Args&&... args) const {
    return get(name)(std::forward<Args>(args)...);
  }

  // Defines a module-level function and binds it under its name.
  void def(const char* name, std::vector<Param> params, std::optional<std::string> doc, Body body) const;
  void def_no_arguments(const char* name, std::optional<std::string> doc, Body body) const;

  // A nested function "outer.<locals>.name", made anew by each call of its outer function. Function
  // objects hash by identity, so trame can keep them in its sets.
  py::object nested(const char* outer, const char* name, std::vector<Param> params, Body body,
                    Nested nested = {}) const;
  // The same for a coroutine function (`async def`), whose body is a C++20 coroutine.
  py::object nested_coroutine(const char* outer, const char* name, std::vector<Param> params, AsyncBody body,
                              Nested nested = {}) const;

 private:
  py::dict ns_;
};

}  // namespace qp
