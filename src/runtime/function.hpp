// The one function-object type behind every module-level and nested function.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/context.hpp"
#include "runtime/coroutine.hpp"
#include "runtime/module.hpp"
#include "runtime/params.hpp"

namespace qp {

// The converted arguments of one call, read by parameter name.
class Call {
 public:
  Call(const std::vector<Param>& params, std::vector<Value> values, py::tuple extra_positionals,
       py::dict extra_keywords, Module module, py::object closure);

  const py::object& arg(std::string_view name) const;                        // the object the function sees
  const py::object& text(std::string_view name) const { return arg(name); }  // str or None
  std::int32_t int32(std::string_view name) const;
  double real(std::string_view name) const;
  bool flag(std::string_view name) const;
  bool is_none(std::string_view name) const { return arg(name).is_none(); }
  // UTF-8 of a text argument; None raises TypeError naming the parameter.
  std::string utf8(std::string_view name) const;

  const py::tuple& extra_positionals() const { return extra_positionals_; }
  // Visits the objects the call keeps (arguments, closure, namespace), for a coroutine frame that keeps it.
  int traverse(visitproc visit, void* arg) const;
  const py::dict& extra_keywords() const { return extra_keywords_; }
  const Module& module() const { return module_; }
  // What a nested function closes over (None for module-level functions), and the context in it.
  py::handle closure() const { return closure_; }
  template <class T>
  T& context() const {
    return context_cast<T>(closure_);
  }

 private:
  const Value& value(std::string_view name) const;

  const std::vector<Param>& params_;
  std::vector<Value> values_;
  py::tuple extra_positionals_;
  py::dict extra_keywords_;
  Module module_;
  py::object closure_;
};

struct Flags {
  bool extra_positionals = false;  // accepts *args, collected in Call::extra_positionals
  // The name of the ** parameter that collects further keywords in Call::extra_keywords; none: refused.
  const char* extra_keywords = nullptr;
  bool no_arguments = false;  // accepts no argument at all
};

struct FunctionDefinition {
  std::string name;
  std::string qualname;
  std::vector<Param> params = {};
  std::optional<std::string> doc = std::nullopt;  // no docstring
  Flags flags = {};
  Body body = {};
  AsyncBody async_body = nullptr;  // set instead of `body` for a coroutine function
};

// A docstring laid out as in source: each line on its own, indented by four blanks,
// closed by a line break and four blanks; an empty line stays empty.
std::string docstring(std::initializer_list<std::string_view> lines);

// Creates a function object whose calls look module functions up in `namespace_`; a nested function
// keeps `closure` (seen by the collector) for its body to read through Call::closure().
py::object make_function(FunctionDefinition definition, py::dict namespace_, py::object closure = py::none());

// Readies the function type and the context and coroutine types of nested functions; called once by
// the module's exec step.
void ready_function_type();

}  // namespace qp
