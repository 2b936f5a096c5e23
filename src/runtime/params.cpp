/*
 * Converts the Python objects passed for a function's parameters according to each parameter's
 * Kind, raising the interpreter's own TypeError or OverflowError through fail(). convert_arguments
 * makes two passes over the same indices. The first turns int32, real and flag arguments into a
 * native field plus a new Python object. The second checks text and dict arguments and moves the
 * caller's object into the Value. `raw` must hold one object per parameter. Default holds a
 * definition-time constant as a Python object.
 */
#include "runtime/params.hpp"

#include <climits>

#include "runtime/raise.hpp"

namespace qp {

Default::Default(const char* text) : value_(py::str(text)) {}
Default::Default(int value) : value_(py::int_(value)) {}
Default::Default(double value) : value_(py::float_(value)) {}
Default::Default(bool value) : value_(py::bool_(value)) {}
Default::Default(std::nullptr_t) : value_(py::none()) {}

namespace {

// Sets a TypeError naming the parameter, the expected type and the actual type's name, each cut to
// 200 characters by %.200s, then throws it.
[[noreturn]] void wrong_type(const std::string& name, const char* expected, py::handle value) {
  PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
               name.c_str(), expected, Py_TYPE(value.ptr())->tp_name);
  fail();
}

// The integer an object stands for: __index__ first, then a float-like __int__
// (which truncates toward zero); text is never parsed.
py::object integer_of(py::handle value) {
  PyObject* o = value.ptr();
  // An int or any int subclass, bool included, is returned as the same object without calling
  // __index__.
  if (PyLong_Check(o)) return py::reinterpret_borrow<py::object>(o);
  PyNumberMethods* nb = Py_TYPE(o)->tp_as_number;
  PyObject* result = nullptr;
  // __index__ is tried before __int__, so an object with both converts exactly; a float has only
  // nb_int, so 2.9 gives 2 and -2.9 gives -2.
  if (nb != nullptr && nb->nb_index != nullptr) {
    result = PyNumber_Index(o);
  } else if (nb != nullptr && nb->nb_int != nullptr) {
    result = nb->nb_int(o);
    // Calling nb_int directly skips the interpreter's own result check, so a non-int result is
    // refused here.
    if (result != nullptr && !PyLong_Check(result)) {
      PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(result)->tp_name);
      Py_CLEAR(result);
    }
  } else {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
  }
  // Every failing branch above leaves an error set, which fail() raises.
  if (result == nullptr) fail();
  return py::reinterpret_steal<py::object>(result);
}

}  // namespace

std::int32_t to_int32(py::handle value) {
  py::object integer = integer_of(value);
  int overflow = 0;
  // On overflow v is -1 and the flag is set with no error pending, so overflow is told apart from
  // a failure by the flag.
  long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
  // -1 with a pending error is a failure; -1 without one is the value -1.
  if (v == -1 && PyErr_Occurred()) fail();
  // 2**31 fits a long long but exceeds INT32_MAX, so it gets the same OverflowError as a value
  // past long long.
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
    fail();
  }
  return static_cast<std::int32_t>(v);
}

bool to_flag(py::handle value) {
  // PyObject_IsTrue returns -1 when __bool__ or __len__ raises.
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) fail();
  return truth != 0;
}

double to_real(py::handle value) {
  // -1.0 is also a valid result, so only a pending error marks failure.
  double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) fail();
  return v;
}

py::object python_float(py::handle value) {
  // An exact float is returned as the same object; float subclasses and everything else go through
  // float().
  if (PyFloat_CheckExact(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  PyObject* number = PyNumber_Float(value.ptr());
  if (number == nullptr) fail();
  return py::reinterpret_steal<py::object>(number);
}

std::vector<Value> convert_arguments(const std::vector<Param>& params, std::vector<py::object>& raw) {
  std::vector<Value> values(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    Value& v = values[i];
    switch (params[i].kind) {
      case Kind::int32:
        v.i32 = to_int32(raw[i]);
        // obj is rebuilt from the native value, so True passed to an int32 parameter is seen as 1
        // and 2.7 as 2.
        v.obj = py::int_(v.i32);
        break;
      case Kind::real:
        v.f64 = to_real(raw[i]);
        v.obj = py::float_(v.f64);
        break;
      case Kind::flag:
        v.on = to_flag(raw[i]);
        v.obj = py::bool_(v.on);
        break;
      case Kind::text:
      case Kind::dict:
      case Kind::object:
        // Left to the second pass, so every numeric conversion error is raised before any text or
        // dict type error, whatever the parameter order.
        break;
    }
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Kind kind = params[i].kind;
    if (kind != Kind::text && kind != Kind::dict && kind != Kind::object) continue;
    // A str subclass is refused; None passes.
    if (kind == Kind::text) check_text(params[i].name, raw[i]);
    if (kind == Kind::dict && !PyDict_CheckExact(raw[i].ptr())) wrong_type(params[i].name, "dict", raw[i]);
    // The Value takes the caller's object itself, leaving raw[i] empty.
    values[i].obj = std::move(raw[i]);
  }
  return values;
}

void check_text(const std::string& name, py::handle value) {
  if (!value.is_none() && !PyUnicode_CheckExact(value.ptr())) wrong_type(name, "str", value);
}

}  // namespace qp
