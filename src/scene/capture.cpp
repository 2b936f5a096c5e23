#include "scene/capture.hpp"

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/file_path.hpp"

namespace qp::scene {

py::object save_render_window_png(const py::object& render_window, const py::object& output_file) {
  py::object png_writer = import_from("vtkmodules.vtkIOImage", "vtkPNGWriter");
  py::object png_reader = import_from("vtkmodules.vtkIOImage", "vtkPNGReader");
  py::object extract_components = import_from("vtkmodules.vtkImagingCore", "vtkImageExtractComponents");
  py::object window_to_image_filter = import_from("vtkmodules.vtkRenderingCore", "vtkWindowToImageFilter");
  refuse_nul_path(output_file);

  py::object window_to_image = window_to_image_filter();
  window_to_image.attr("SetInput")(render_window);
  window_to_image.attr("SetScale")(1);
  window_to_image.attr("SetInputBufferTypeToRGBA")();
  window_to_image.attr("ReadFrontBufferOff")();
  window_to_image.attr("Update")();

  py::object extract_rgb = extract_components();
  extract_rgb.attr("SetInputConnection")(window_to_image.attr("GetOutputPort")());
  extract_rgb.attr("SetComponents")(0, 1, 2);
  extract_rgb.attr("Update")();

  // A path of a file that was never written must not reach the caller's list of images. The writer
  // reports a failed write (no directory, no permission) in its error code; without a name it would
  // write a stray ".0" in the working directory, so None is refused before writing.
  const auto refuse = [&] {
    raise_with_path(PyExc_RuntimeError, "Could not write the PNG image: ", output_file);
  };
  if (output_file.is_none()) refuse();
  py::object writer = png_writer();
  writer.attr("SetFileName")(output_file);
  writer.attr("SetInputConnection")(extract_rgb.attr("GetOutputPort")());
  writer.attr("Write")();
  if (py::cast<long>(writer.attr("GetErrorCode")()) != 0) refuse();

  // An image of another size than the window's is not the image its caller rendered.
  py::object written = png_reader();
  written.attr("SetFileName")(output_file);
  written.attr("UpdateInformation")();
  py::object extent = written.attr("GetDataExtent")();
  py::object size = render_window.attr("GetSize")();
  const auto side = [&](int axis) {
    return extent[py::int_(2 * axis + 1)].cast<long>() + 1 - extent[py::int_(2 * axis)].cast<long>();
  };
  if (side(0) != size[py::int_(0)].cast<long>() || side(1) != size[py::int_(1)].cast<long>()) {
    raise_formatted(PyExc_RuntimeError, "The PNG image {} is {} x {} pixels instead of the window's {} x {}.",
                    output_file, side(0), side(1), size[py::int_(0)], size[py::int_(1)]);
  }
  return output_file;
}

}  // namespace qp::scene
