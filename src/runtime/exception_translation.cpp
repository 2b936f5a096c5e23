/*
 * Turns any C++ exception into the interpreter's error indicator by rethrowing it against handlers
 * ordered from most to least specific; python_error then fetches that indicator into an object.
 */
#include "runtime/exception_translation.hpp"

#include <new>

namespace qp {

void set_python_error(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (py::builtin_exception& e) {
    e.set_error();
  } catch (std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

py::error_already_set python_error(std::exception_ptr error) {
  set_python_error(error);
  // Built right after set_python_error, it fetches the error just set.
  return py::error_already_set();
}

}  // namespace qp
