// The one function-object type behind every module-level and nested function.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/module.hpp"
#include "runtime/params.hpp"

namespace qp {

// The converted arguments of one call, read by parameter name.
class Call {
 public:
  Call(const std::vector<Param>& params, std::vector<Value> values, py::tuple extra_positionals,
       py::dict extra_keywords, Module module);

  const py::object& arg(std::string_view name) const;                        // the object the function sees
  const py::object& text(std::string_view name) const { return arg(name); }  // str or None
  std::int32_t int32(std::string_view name) const;
  double real(std::string_view name) const;
  bool flag(std::string_view name) const;
  bool is_none(std::string_view name) const { return arg(name).is_none(); }
  // UTF-8 of a text argument; None raises TypeError naming the parameter.
  std::string utf8(std::string_view name) const;

  const py::tuple& extra_positionals() const { return extra_positionals_; }
  const py::dict& extra_keywords() const { return extra_keywords_; }
  const Module& module() const { return module_; }

 private:
  const Value& value(std::string_view name) const;

  const std::vector<Param>& params_;
  std::vector<Value> values_;
  py::tuple extra_positionals_;
  py::dict extra_keywords_;
  Module module_;
};

struct Flags {
  bool extra_positionals = false;  // accepts *args, collected in Call::extra_positionals
  bool extra_keywords = false;     // accepts **kwargs, collected in Call::extra_keywords
  bool no_arguments = false;       // accepts no argument at all
};

struct FunctionDefinition {
  std::string name;
  std::string qualname;
  std::vector<Param> params = {};
  std::optional<std::string> doc = std::nullopt;  // no docstring
  Flags flags = {};
  Body body;
};

// A docstring laid out as in source: each line on its own, indented by four blanks,
// closed by a line break and four blanks; an empty line stays empty.
std::string docstring(std::initializer_list<std::string_view> lines);

// Creates a function object whose calls look module functions up in `namespace_`.
py::object make_function(FunctionDefinition definition, py::dict namespace_);

// Readies the function type; called once by the module's exec step.
void ready_function_type();

}  // namespace qp
