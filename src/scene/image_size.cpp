#include "scene/image_size.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "runtime/imports.hpp"

namespace qp::scene {

namespace {

namespace py = pybind11;

// Mesa's software renderers draw at most 16384 pixels a side.
constexpr std::int32_t kMesaLimit = 16384;

constexpr unsigned kMaxRenderbufferSize = 0x84E8;  // GL_MAX_RENDERBUFFER_SIZE
constexpr unsigned kMaxTextureSize = 0x0D33;       // GL_MAX_TEXTURE_SIZE
constexpr unsigned kMaxViewportDims = 0x0D3A;      // GL_MAX_VIEWPORT_DIMS

// The smallest of the sizes that the OpenGL context of an off-screen window reports for its framebuffer,
// its textures and its viewport; 0 when the window is no OpenGL one or reports none.
std::int32_t probe_limit() {
  import("vtkmodules.vtkRenderingOpenGL2");  // registers the OpenGL back end
  py::object window = import_from("vtkmodules.vtkRenderingCore", "vtkRenderWindow")();
  window.attr("OffScreenRenderingOn")();
  window.attr("SetSize")(1, 1);
  window.attr("Initialize")();
  std::int32_t limit = 0;
  if (py::hasattr(window, "GetState")) {
    py::object state = window.attr("GetState")();
    for (unsigned name : {kMaxRenderbufferSize, kMaxTextureSize, kMaxViewportDims}) {
      py::list values;  // two places: the viewport reports width and height
      values.append(0);
      values.append(0);
      state.attr("vtkglGetIntegerv")(name, values);
      for (py::size_t i = 0; i < (name == kMaxViewportDims ? 2 : 1); ++i) {
        const auto value = values[i].cast<std::int32_t>();
        if (value > 0 && (limit == 0 || value < limit)) limit = value;
      }
    }
  }
  window.attr("Finalize")();
  return limit;
}

// Probed once per process: every probe makes a GL context, and each context torn down leaves a little
// memory behind in Mesa. Without VTK's rendering modules (the renderer reports those itself) or an
// answer from the context, Mesa's figure stands in.
std::int32_t drawable_limit() {
  static std::int32_t probed = 0;
  if (probed > 0) return probed;
  try {
    probed = probe_limit();
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    return kMesaLimit;
  }
  if (probed == 0) probed = kMesaLimit;
  return probed;
}

}  // namespace

void require_drawable_image_size(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) {
    throw py::value_error("image_width and image_height must be positive, got " + std::to_string(width) +
                          " x " + std::to_string(height));
  }
  const std::int32_t limit = drawable_limit();
  for (const auto& [name, side] : {std::pair{"image_width", width}, std::pair{"image_height", height}}) {
    if (side > limit) {
      throw py::value_error(std::string(name) + " must be at most " + std::to_string(limit) +
                            ", the largest side the off-screen renderer can draw, got " +
                            std::to_string(side));
    }
  }
}

}  // namespace qp::scene
