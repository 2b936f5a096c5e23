// Render-window capture and the airfoil mesh images.
#include "runtime/imports.hpp"
#include "units.hpp"

namespace qp {

namespace {

// ---- render-window PNG capture ----

py::object save_render_window_png(Call& c) {
  py::object png_writer = import_from("vtkmodules.vtkIOImage", "vtkPNGWriter");
  py::object extract_components = import_from("vtkmodules.vtkImagingCore", "vtkImageExtractComponents");
  py::object window_to_image_filter = import_from("vtkmodules.vtkRenderingCore", "vtkWindowToImageFilter");

  py::object window_to_image = window_to_image_filter();
  window_to_image.attr("SetInput")(c.arg("render_window"));
  window_to_image.attr("SetScale")(1);
  window_to_image.attr("SetInputBufferTypeToRGBA")();
  window_to_image.attr("ReadFrontBufferOff")();
  window_to_image.attr("Update")();

  py::object extract_rgb = extract_components();
  extract_rgb.attr("SetInputConnection")(window_to_image.attr("GetOutputPort")());
  extract_rgb.attr("SetComponents")(0, 1, 2);
  extract_rgb.attr("Update")();

  py::object writer = png_writer();
  writer.attr("SetFileName")(c.text("output_file"));
  writer.attr("SetInputConnection")(extract_rgb.attr("GetOutputPort")());
  writer.attr("Write")();
  // The writer only reports a failed write (no directory, no permission); a path of a file that was
  // never written must not reach the caller's list of images.
  if (py::cast<long>(writer.attr("GetErrorCode")()) != 0) {
    PyErr_SetObject(PyExc_RuntimeError, (py::str("Could not write the PNG image: ") + py::str(c.text("output_file"))).ptr());
    throw py::error_already_set();
  }
  return c.text("output_file");
}

}  // namespace

void define_airfoil_plot_mesh(const Module& m) {
  m.def("save_render_window_png", {object("render_window"), text("output_file")}, std::nullopt,
        save_render_window_png);
}

}  // namespace qp
