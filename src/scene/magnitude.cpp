/*
 * Computes per-tuple magnitudes of a VTK data array as a float64 VTK array together with its
 * range. magnitudes_of tries a native pass over the array's buffer first. native_magnitudes
 * declines by returning nothing when the component count is out of range, the array exposes no
 * usable buffer, the values are not float or double, the size does not match, or a magnitude is
 * not finite. numpy_magnitudes then does the same work through the NumPy bridge.
 */
#include "scene/magnitude.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/vector_magnitude.hpp"
#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"
#include "runtime/params.hpp"

namespace qp::scene {

namespace {

std::optional<Magnitudes> native_magnitudes(const py::object& array) {
  const std::size_t components = array.attr("GetNumberOfComponents")().cast<std::size_t>();
  // Rows longer than the native routine handles go to NumPy.
  if (components < 1 || components > core::max_magnitude_components) return std::nullopt;
  std::optional<py::buffer_info> values;
  try {
    values = request_buffer(array, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT);
  } catch (py::error_already_set& e) {
    // Only BufferError and TypeError mean the array has no usable buffer; any other error
    // propagates.
    if (!e.matches(PyExc_BufferError) && !e.matches(PyExc_TypeError)) throw;
    return std::nullopt;
  }
  const py::buffer_info& info = *values;
  std::string_view format = info.format;
  // Only native-order prefixes are stripped; a '>' prefix leaves the format unmatched and the
  // array goes to NumPy.
  if (!format.empty() && (format[0] == '<' || format[0] == '=' || format[0] == '@')) format.remove_prefix(1);
  const std::size_t tuples = array.attr("GetNumberOfTuples")().cast<std::size_t>();
  const std::size_t count = static_cast<std::size_t>(info.size);
  // Example: 10 tuples of 3 components must expose exactly 30 float or double values, or the
  // buffer is not trusted to match the array.
  if ((format != "f" && format != "d") || count != tuples * components) return std::nullopt;

  py::object magnitudes = import_from("vtkmodules.vtkCommonCore", "vtkTypeFloat64Array")();
  magnitudes.attr("SetNumberOfComponents")(1);
  magnitudes.attr("SetNumberOfTuples")(tuples);
  // With zero tuples the span is empty and no storage pointer is taken.
  std::span<double> out(tuples == 0 ? nullptr : float64_storage(magnitudes), tuples);
  const core::MagnitudeRange range =
      format == "f" ? core::tuple_magnitudes({static_cast<const float*>(info.ptr), count}, components, out)
                    : core::tuple_magnitudes({static_cast<const double*>(info.ptr), count}, components, out);
  // NaN or overflow is left to NumPy, which keeps its own warnings and its own min and max.
  if (!range.finite) return std::nullopt;
  return Magnitudes{magnitudes, range.min, range.max};
}

Magnitudes numpy_magnitudes(const py::object& array, const NumpyBridge& numpy) {
  py::object np_vec = numpy.vtk_to_numpy(array);
  // A one-dimensional array has one component, so its magnitude is its absolute value; otherwise
  // each row's Euclidean norm is taken.
  py::object mag = np_vec.attr("ndim").cast<long>() == 1
                       ? numpy.np.attr("abs")(np_vec)
                       : numpy.np.attr("linalg").attr("norm")(np_vec, py::arg("axis") = 1);
  py::object magnitudes =
      numpy.numpy_to_vtk(mag.attr("astype")(numpy.np.attr("float64")), py::arg("deep") = 1);
  // NumPy's min and max raise on an empty array, so an empty result reports (0, 0).
  if (py::len(mag) == 0) return {magnitudes, 0.0, 0.0};
  return {magnitudes, to_real_parsing_text(mag.attr("min")()), to_real_parsing_text(mag.attr("max")())};
}

}  // namespace

NumpyBridge import_numpy_bridge() {
  py::module_ np = import("numpy");
  py::object vtk_to_numpy = import_from("vtkmodules.util.numpy_support", "vtk_to_numpy");
  return {np, vtk_to_numpy, import_from("vtkmodules.util.numpy_support", "numpy_to_vtk")};
}

Magnitudes magnitudes_of(const py::object& array, const NumpyBridge& numpy) {
  std::optional<Magnitudes> native = native_magnitudes(array);
  return native ? *native : numpy_magnitudes(array, numpy);
}

}  // namespace qp::scene
