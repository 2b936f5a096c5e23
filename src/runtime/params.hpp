// Parameter kinds and their conversion on entry, before a function body runs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

namespace py = pybind11;

enum class Kind {
  text,    // exactly str or None, kept as the object passed
  dict,    // exactly dict, kept as the object passed
  int32,   // int, bool, __index__ objects, floats truncated toward zero
  real,    // any real number (__float__ or __index__)
  flag,    // any object, by its truth value
  object,  // anything, unchanged
};

// A parameter's default: absent (required) or a Python value fixed at definition.
class Default {
 public:
  Default() = default;
  Default(const char* text);
  Default(int value);
  Default(double value);
  Default(bool value);
  Default(std::nullptr_t);  // None

  bool present() const { return value_.has_value(); }
  const py::object& value() const { return *value_; }

 private:
  std::optional<py::object> value_;
};

struct Param {
  std::string name;
  Kind kind;
  Default default_value;
};

inline Param text(const char* name, Default d = {}) {
  return {name, Kind::text, std::move(d)};
}
inline Param exact_dict(const char* name) {
  return {name, Kind::dict, {}};
}
inline Param int32(const char* name, Default d = {}) {
  return {name, Kind::int32, std::move(d)};
}
inline Param real(const char* name, Default d = {}) {
  return {name, Kind::real, std::move(d)};
}
inline Param flag(const char* name, Default d = {}) {
  return {name, Kind::flag, std::move(d)};
}
inline Param object(const char* name, Default d = {}) {
  return {name, Kind::object, std::move(d)};
}

// One converted argument. `obj` always holds the object the function sees
// (the converted value for numbers and flags).
struct Value {
  py::object obj;
  std::int32_t i32 = 0;
  double f64 = 0.0;
  bool on = false;
};

// Conversions as the binding layer applies them; exposed for the few places that
// convert a value the same way outside a call (defaults read at definition).
std::int32_t to_int32(py::handle value);
bool to_flag(py::handle value);  // the truth value, with the errors of __bool__ and __len__

// Two ways to a double that differ only in text: to_real takes a real number (__float__ or __index__)
// and refuses text, as a `real` parameter does; to_real_parsing_text is float(value), numeric text
// included, with float()'s own errors, and python_float the float object itself.
double to_real(py::handle value);
py::object python_float(py::handle value);
inline double to_real_parsing_text(py::handle value) {
  return PyFloat_AS_DOUBLE(python_float(value).ptr());
}
// The TypeError a text parameter named `name` raises for a value that is neither exactly str nor None.
void check_text(const std::string& name, py::handle value);

// Converts `raw` (one object per parameter) in place: numbers and flags in
// parameter order, then the text and dict checks in parameter order.
std::vector<Value> convert_arguments(const std::vector<Param>& params, std::vector<py::object>& raw);

}  // namespace qp
