/*
 * Implements the function type behind every function this module defines. make_function builds the
 * object: it owns a heap FunctionDefinition and holds references to name, qualname, module name,
 * docstring, defaults, namespace and closure. Each call goes through function_vectorcall, which
 * binds arguments in CPython's manner, converts them and wraps them in a Call. It then runs the
 * synchronous body, or wraps the async body in a coroutine. Getters expose the attributes,
 * including an inspect.Signature. ready_function_type must run before the first make_function.
 */
#include "runtime/function.hpp"

#include <exception>

#include "runtime/exception_translation.hpp"
#include "runtime/raise.hpp"

namespace qp {

namespace {

// The vectorcall slot is found through tp_vectorcall_offset. Each PyObject* is a strong reference.
// name, qualname and module_name are released only in dealloc, not by function_clear, so repr and
// binding errors can still read them after a collector clear.
struct FunctionObject {
  PyObject_HEAD vectorcallfunc vectorcall;
  FunctionDefinition* definition;
  PyObject* name;
  PyObject* qualname;
  PyObject* module_name;
  PyObject* doc;
  PyObject* defaults;  // tuple, or None when no parameter has a default
  // The module namespace dict, read by each call through Module.
  PyObject* ns;
  // Py_None for a module-level function; null only after function_clear.
  PyObject* closure;
};

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as CPython lists missing arguments.
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first: " and " only between exactly two, ", and
    // " before the last of three or more.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

// CPython's binding errors, word for word.

[[noreturn]] void takes_no_arguments(const FunctionObject* f, std::size_t nargs) {
  // Each helper sets the TypeError, then calls fail, which the [[noreturn]] declaration requires
  // never to return.
  PyErr_Format(PyExc_TypeError, "%U() takes no arguments (%zd given)", f->qualname,
               static_cast<Py_ssize_t>(nargs));
  fail();
}

[[noreturn]] void takes_no_keywords(const FunctionObject* f) {
  PyErr_Format(PyExc_TypeError, "%U() takes no keyword arguments", f->qualname);
  fail();
}

[[noreturn]] void keywords_must_be_strings(const FunctionObject* f) {
  PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
  fail();
}

[[noreturn]] void unexpected_keyword(const FunctionObject* f, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, key);
  fail();
}

[[noreturn]] void multiple_values(const FunctionObject* f, PyObject* key) {
  PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, key);
  fail();
}

[[noreturn]] void too_many_positionals(const FunctionObject* f, std::size_t nargs) {
  const std::vector<Param>& params = f->definition->params;
  std::size_t required = 0;
  while (required < params.size() && !params[required].default_value.present()) ++required;
  // required counts only the leading parameters without a default. For (a, b=1, c=2) called with 4
  // arguments this gives "takes from 1 to 3 positional arguments but 4 were given".
  const bool ranged = required < params.size();
  std::string sig = ranged ? "from " + std::to_string(required) + " to " + std::to_string(params.size())
                           : std::to_string(params.size());
  // A range is always plural; a single parameter gives "takes 1 positional argument but 2 were
  // given".
  const bool plural = ranged || params.size() != 1;
  PyErr_Format(PyExc_TypeError, "%U() takes %s positional argument%s but %zd %s given", f->qualname,
               sig.c_str(), plural ? "s" : "", static_cast<Py_ssize_t>(nargs), nargs == 1 ? "was" : "were");
  fail();
}

[[noreturn]] void missing_arguments(const FunctionObject* f, const std::vector<std::string>& missing) {
  PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %s", f->qualname,
               static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "" : "s",
               name_list(missing).c_str());
  fail();
}

// Places positional and keyword arguments on the parameter list with CPython's
// checks and messages, in CPython's order: keywords, excess positionals, missing ones.
std::vector<py::object> bind_arguments(const FunctionObject* f, PyObject* const* args, std::size_t nargs,
                                       PyObject* kwnames, py::tuple& extra_positionals, py::dict& extra) {
  const FunctionDefinition& definition = *f->definition;
  // A null kwnames means no keywords were passed; keyword values follow the nargs positional ones
  // in args.
  const std::size_t nkw = kwnames != nullptr ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  // Checked before params, so such a function returns an empty vector and ignores its parameter
  // list.
  if (definition.flags.no_arguments) {
    if (nargs > 0) takes_no_arguments(f, nargs);
    if (nkw > 0) takes_no_keywords(f);
    return {};
  }
  const std::vector<Param>& params = definition.params;
  // Empty py::object slots mark unfilled parameters; the duplicate and missing checks below rely
  // on this.
  std::vector<py::object> raw(params.size());
  // Positionals past the last parameter are not placed here; they go to extra_positionals or raise
  // below.
  for (std::size_t i = 0; i < nargs && i < params.size(); ++i)
    raw[i] = py::reinterpret_borrow<py::object>(args[i]);

  for (std::size_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    PyObject* value = args[nargs + k];
    // Reachable through a call such as f(**{1: 2}).
    if (!PyUnicode_Check(key)) keywords_must_be_strings(f);
    std::size_t index = 0;
    // Linear scan by name; index == params.size() means no parameter has this name.
    while (index < params.size() && PyUnicode_CompareWithASCIIString(key, params[index].name.c_str()) != 0)
      ++index;
    if (index == params.size()) {
      // Unknown keywords go to `extra` only when a ** name is set. Because keywords are checked
      // first, f(1, 2, b=3) on a one-parameter f reports 'b' rather than the excess positional.
      if (!definition.flags.extra_keywords) unexpected_keyword(f, key);
      extra[key] = py::reinterpret_borrow<py::object>(value);
      continue;
    }
    // The slot is already filled by a positional or by an earlier keyword of the same name.
    if (raw[index]) multiple_values(f, key);
    raw[index] = py::reinterpret_borrow<py::object>(value);
  }

  // Without excess, extra_positionals keeps its default, an empty tuple.
  if (nargs > params.size()) {
    if (!definition.flags.extra_positionals) too_many_positionals(f, nargs);
    // With 2 parameters and 5 arguments, this tuple holds args[2], args[3] and args[4].
    extra_positionals =
        py::reinterpret_steal<py::tuple>(PyTuple_New(static_cast<Py_ssize_t>(nargs - params.size())));
    if (!extra_positionals) fail();
    for (std::size_t i = params.size(); i < nargs; ++i) {
      // PyTuple_SET_ITEM steals a reference, so Py_NewRef gives the tuple its own.
      PyTuple_SET_ITEM(extra_positionals.ptr(), static_cast<Py_ssize_t>(i - params.size()),
                       Py_NewRef(args[i]));
    }
  }

  std::vector<std::string> missing;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (raw[i]) continue;
    // Defaults are applied only after keywords, so an explicit keyword always takes precedence.
    if (params[i].default_value.present()) {
      raw[i] = params[i].default_value.value();
    } else {
      missing.push_back(params[i].name);
    }
  }
  // Every missing name is gathered first, so the message lists them all.
  if (!missing.empty()) missing_arguments(f, missing);
  return raw;
}

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  try {
    py::tuple extra_positionals;
    py::dict extra;
    std::vector<py::object> raw =
        bind_arguments(f, args, PyVectorcall_NARGS(nargsf), kwnames, extra_positionals, extra);
    std::vector<Value> values = convert_arguments(f->definition->params, raw);
    Call call(f->definition->params, std::move(values), std::move(extra_positionals), std::move(extra),
              Module(py::reinterpret_borrow<py::dict>(f->ns)),
              py::reinterpret_borrow<py::object>(f->closure != nullptr ? f->closure : Py_None));
    if (f->definition->async_body != nullptr)
      return make_coroutine(self, f->definition->async_body(std::move(call))).release().ptr();
    // release hands the body's new reference to the interpreter.
    return f->definition->body(call).release().ptr();
  } catch (...) {
    // No C++ exception may cross into the interpreter: the error is set here and nullptr signals
    // it.
    set_python_error(std::current_exception());
  }
  return nullptr;
}

// Visits exactly the four members that function_clear drops.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_VISIT(f->defaults);
  Py_VISIT(f->ns);
  Py_VISIT(f->doc);
  Py_VISIT(f->closure);
  return 0;
}

int function_clear(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->ns);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->closure);
  return 0;
}

void function_dealloc(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  // Untracked first, so the collector never visits a half-released object.
  PyObject_GC_UnTrack(self);
  function_clear(self);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->module_name);
  // The definition was allocated with new in make_function and is owned by this object.
  delete f->definition;
  PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// On the class (obj null) or on None the function returns itself; on an instance it returns a
// bound method. Together with Py_TPFLAGS_METHOD_DESCRIPTOR, this lets method calls skip creating
// that bound method.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
  if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

PyObject* get_name(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->name);
}
PyObject* get_qualname(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->qualname);
}
PyObject* get_module(PyObject* self, void*) {
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->module_name);
}
// A function the collector has cleared reads as one without docstring or defaults.
PyObject* new_ref_or_none(PyObject* o) {
  return Py_NewRef(o != nullptr ? o : Py_None);
}
PyObject* get_doc(PyObject* self, void*) {
  return new_ref_or_none(reinterpret_cast<FunctionObject*>(self)->doc);
}
PyObject* get_defaults(PyObject* self, void*) {
  return new_ref_or_none(reinterpret_cast<FunctionObject*>(self)->defaults);
}

// asyncio.iscoroutinefunction looks for asyncio's mark here; other functions have no such attribute.
PyObject* get_is_coroutine(PyObject* self, void*) {
  // Raising AttributeError makes hasattr and getattr treat the mark as absent.
  if (reinterpret_cast<FunctionObject*>(self)->definition->async_body == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "_is_coroutine");
    return nullptr;
  }
  try {
    return coroutine_function_mark().release().ptr();
  } catch (...) {
    set_python_error(std::current_exception());
    return nullptr;
  }
}

// inspect.Signature of the parameter list, so inspect and help() show the real signature.
PyObject* get_signature(PyObject* self, void*) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  try {
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    py::list parameters;
    // Every parameter is POSITIONAL_OR_KEYWORD, matching bind_arguments, which accepts each by
    // position or by name.
    for (const Param& p : f->definition->params) {
      if (p.default_value.present()) {
        parameters.append(parameter(p.name, parameter.attr("POSITIONAL_OR_KEYWORD"),
                                    py::arg("default") = p.default_value.value()));
      } else {
        parameters.append(parameter(p.name, parameter.attr("POSITIONAL_OR_KEYWORD")));
      }
    }
    const Flags& flags = f->definition->flags;
    // The *args entry is always named "args"; the ** entry takes the name from
    // flags.extra_keywords.
    if (flags.extra_positionals) parameters.append(parameter("args", parameter.attr("VAR_POSITIONAL")));
    if (flags.extra_keywords)
      parameters.append(parameter(flags.extra_keywords, parameter.attr("VAR_KEYWORD")));
    return inspect.attr("Signature")(parameters).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
}

// No setters, so assigning any of these attributes raises; the all-null entry ends the table.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"_is_coroutine", get_is_coroutine, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// tp_call routes ordinary calls to the vectorcall slot. With no tp_new, Python code cannot create
// instances; HAVE_GC requires the traverse and clear slots and the GC_New allocation.
PyTypeObject function_type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0).tp_name = "quorvex_plot.function",
    .tp_basicsize = sizeof(FunctionObject),
    .tp_dealloc = function_dealloc,
    .tp_vectorcall_offset = offsetof(FunctionObject, vectorcall),
    .tp_repr = function_repr,
    .tp_call = PyVectorcall_Call,
    .tp_flags =
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR,
    .tp_traverse = function_traverse,
    .tp_clear = function_clear,
    .tp_getset = function_getset,
    .tp_descr_get = function_descr_get,
};

}  // namespace

void ready_function_type() {
  if (PyType_Ready(&function_type) < 0) fail();
  ready_context_type();
  ready_coroutine_types();
}

// {"Plot.", "", "More."} gives "\n    Plot.\n\n    More.\n    ", and an empty list gives "\n    ".
std::string docstring(std::initializer_list<std::string_view> lines) {
  std::string doc;
  for (std::string_view line : lines) {
    doc += '\n';
    if (!line.empty()) (doc += "    ") += line;
  }
  return doc + "\n    ";
}

py::object make_function(FunctionDefinition definition, py::dict namespace_, py::object closure) {
  py::tuple defaults;
  bool any_default = false;
  {
    py::list items;
    // The defaults are taken in parameter order, skipping parameters without one; any_default
    // chooses between the tuple and None.
    for (const Param& p : definition.params) {
      if (p.default_value.present()) {
        items.append(p.default_value.value());
        any_default = true;
      }
    }
    defaults = py::tuple(items);
  }
  py::object name = py::str(definition.name);
  py::object qualname = py::str(definition.qualname);
  // Read once here; rebinding __name__ later does not change __module__.
  py::object module_name =
      namespace_.contains("__name__") ? py::object(namespace_["__name__"]) : py::str("quorvex_plot");
  py::object doc = definition.doc ? py::object(py::str(*definition.doc)) : py::none();

  // Every Python object is built before allocation, so a failure among them leaves no half-built
  // function.
  auto* f = PyObject_GC_New(FunctionObject, &function_type);
  if (f == nullptr) fail();
  f->vectorcall = function_vectorcall;
  f->definition = new FunctionDefinition(std::move(definition));
  f->name = name.release().ptr();
  f->qualname = qualname.release().ptr();
  f->module_name = module_name.release().ptr();
  f->doc = doc.release().ptr();
  // With no defaults, __defaults__ is None, as for a Python function.
  f->defaults = any_default ? defaults.release().ptr() : Py_NewRef(Py_None);
  f->ns = namespace_.release().ptr();
  f->closure = closure.release().ptr();
  // Tracked only after every field is set, so traversal never meets an uninitialized pointer.
  PyObject_GC_Track(f);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

Call::Call(const std::vector<Param>& params, std::vector<Value> values, py::tuple extra_positionals,
           py::dict extra_keywords, Module module, py::object closure)
    : params_(params),
      values_(std::move(values)),
      extra_positionals_(std::move(extra_positionals)),
      extra_keywords_(std::move(extra_keywords)),
      module_(module),
      closure_(std::move(closure)) {}

int Call::traverse(visitproc visit, void* arg) const {
  // values_ holds one Value per parameter, so each converted argument is visited along with the
  // containers.
  for (const Value& v : values_) Py_VISIT(v.obj.ptr());
  Py_VISIT(extra_positionals_.ptr());
  Py_VISIT(extra_keywords_.ptr());
  Py_VISIT(closure_.ptr());
  Py_VISIT(module_.dict().ptr());
  return 0;
}

int traverse_call(const Call& call, visitproc visit, void* arg) {
  return call.traverse(visit, arg);
}

const Value& Call::value(std::string_view name) const {
  // values_ is indexed in parallel with params_. An unknown name throws std::logic_error, which
  // vectorcall turns into RuntimeError.
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].name == name) return values_[i];
  }
  throw std::logic_error("no parameter named " + std::string(name));
}

const py::object& Call::arg(std::string_view name) const {
  return value(name).obj;
}
std::int32_t Call::int32(std::string_view name) const {
  return value(name).i32;
}
double Call::real(std::string_view name) const {
  return value(name).f64;
}
bool Call::flag(std::string_view name) const {
  return value(name).on;
}

std::string Call::utf8(std::string_view name) const {
  const py::object& o = arg(name);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_Check(o.ptr()) ? PyUnicode_AsUTF8AndSize(o.ptr(), &size) : nullptr;
  if (data == nullptr) {
    // A str that cannot be encoded already carries its own error, which is kept. Passing None for
    // "title" gives "expected str for 'title', got NoneType".
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_TypeError, "expected str for '%s', got %.200s", std::string(name).c_str(),
                   Py_TYPE(o.ptr())->tp_name);
    }
    fail();
  }
  // The explicit size keeps embedded NUL characters.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace qp
