// VTK data arrays filled from C++ storage in one copy, instead of one Python call per value.
#pragma once

#include <cstring>
#include <span>

#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"

namespace qp::scene {

// A new vtkmodules.vtkCommonCore.<type_name> of `components` per tuple holding `values` (their C type must be
// the array's own: float for vtkFloatArray, std::int64_t for vtkIdTypeArray, ...).
template <class T>
py::object vtk_array(const char* type_name, int components, std::span<const T> values) {
  py::object array = import_from("vtkmodules.vtkCommonCore", type_name)();
  array.attr("SetNumberOfComponents")(components);
  array.attr("SetNumberOfTuples")(values.size() / static_cast<std::size_t>(components));
  if (!values.empty()) {
    py::buffer_info info = request_buffer(array, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE);
    if (static_cast<std::size_t>(info.itemsize) != sizeof(T))
      throw py::type_error("VTK array of another item size");
    std::memcpy(info.ptr, values.data(), values.size() * sizeof(T));
  }
  return array;
}

}  // namespace qp::scene
