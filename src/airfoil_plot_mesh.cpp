// The airfoil mesh images, and the registration of the render-window capture.
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/airfoil_camera.hpp"
#include "scene/capture.hpp"
#include "scene/case_dir.hpp"
#include "scene/image_size.hpp"
#include "scene/module_calls.hpp"
#include "scene/surface.hpp"
#include "units.hpp"

namespace qp {

namespace {

// One fixed camera placement for the plot_all_views images, each written to plots/ under its own
// file name.
struct FixedView {
  double x;  // the chord station looked at, at z = 0
  // VTK's parallel scale, half of the visible height: 0.1 shows a window 0.2 units tall around the
  // edge.
  double parallel_scale;
  const char* file;
};

// Overview, leading edge and trailing edge of a unit chord.
constexpr FixedView fixed_views[] = {
    {0.5, 0.5, "airfoil_mesh_overview.png"},
    {0.0, 0.1, "airfoil_mesh_le.png"},
    {1.0, 0.1, "airfoil_mesh_te.png"},
};

// Reads the VTP mesh, draws it light grey with cell edges off screen, and saves either one image
// from the side camera or the three fixed views. The first case returns the single path, the
// second a list of paths.
py::object airfoil_plot_mesh(Call& c) {
  // Checked before VTK is imported, so a bad size fails first.
  scene::require_drawable_image_size(c.int32("image_width"), c.int32("image_height"));
  import("os");
  // The VTK classes, all filled inside guarded_import so that a missing module raises with the
  // given message.
  struct {
    py::object reader, actor, mapper, render_window, interactor, renderer, trackball_style;
  } vtk;
  guarded_import("VTK modules are required to plot the airfoil mesh.", [&] {
    vtk.reader = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
    const char* core = "vtkmodules.vtkRenderingCore";
    vtk.actor = import_from(core, "vtkActor");
    vtk.mapper = import_from(core, "vtkDataSetMapper");
    vtk.render_window = import_from(core, "vtkRenderWindow");
    vtk.interactor = import_from(core, "vtkRenderWindowInteractor");
    vtk.renderer = import_from(core, "vtkRenderer");
    vtk.trackball_style = import_from("vtkmodules.vtkInteractionStyle", "vtkInteractorStyleTrackballCamera");
    import("vtkmodules.vtkRenderingOpenGL2");  // registers the OpenGL back end
  });

  const scene::CaseDir case_dir(c.text("case_dir"));
  const py::object mesh_path = case_dir.join(c.text("mesh_file"));
  case_dir.require_file(mesh_path, "Missing VTK mesh file: ");
  const py::object& plot_dir = case_dir.make_plots();
  py::object join = import("os").attr("path").attr("join");

  py::object mesh_reader = vtk.reader();
  // The same message serves both a failed read and a read that yields no cells.
  const char* refusal = "Could not read a non-empty VTP surface: ";
  if (!scene::read_file(mesh_reader, mesh_path)) raise_with_path(PyExc_RuntimeError, refusal, mesh_path);
  scene::require_cells(mesh_reader.attr("GetOutput")(), refusal, mesh_path);
  py::object mesh_mapper = vtk.mapper();
  // Connected to the reader's output port rather than given the dataset itself.
  mesh_mapper.attr("SetInputConnection")(mesh_reader.attr("GetOutputPort")());
  py::object mesh_actor = vtk.actor();
  mesh_actor.attr("SetMapper")(mesh_mapper);
  py::object mesh_property = mesh_actor.attr("GetProperty")();
  // Edges on, so each mesh cell is outlined over the grey fill.
  mesh_property.attr("EdgeVisibilityOn")();
  mesh_property.attr("SetColor")(0.85, 0.85, 0.85);

  py::object renderer = vtk.renderer();
  renderer.attr("AddActor")(mesh_actor);
  renderer.attr("SetBackground")(1.0, 1.0, 1.0);
  // An opaque white background behind the mesh.
  renderer.attr("SetBackgroundAlpha")(1.0);
  py::object render_window = vtk.render_window();
  render_window.attr("AddRenderer")(renderer);
  // Rendered off screen, so no window opens.
  render_window.attr("OffScreenRenderingOn")();
  render_window.attr("SetSize")(c.int32("image_width"), c.int32("image_height"));
  py::object interactor = vtk.interactor();  // attached, never started
  interactor.attr("SetRenderWindow")(render_window);
  interactor.attr("SetInteractorStyle")(vtk.trackball_style());

  // The camera returned here is moved in place for the fixed views below.
  py::object camera = scene::apply_airfoil_side_camera(renderer, render_window, c.real("x_location"),
                                                       c.real("z_location"), c.real("zoom_in_scale"));
  // Without plot_all_views the only image is plots/airfoil_mesh.png.
  if (!c.flag("plot_all_views")) {
    return scene::calls::save_render_window_png(c.module(), render_window,
                                                join(plot_dir, "airfoil_mesh.png"));
  }
  // The fixed views keep the main view's projection, view-up and clipping range.
  py::list output_files;
  for (const FixedView& view : fixed_views) {
    // Each view looks along +y from y = -10 at (x, 0, 0): for the leading edge, from (0, -10, 0)
    // towards the origin with a scale of 0.1.
    camera.attr("SetPosition")(view.x, -10.0, 0.0);
    camera.attr("SetFocalPoint")(view.x, 0.0, 0.0);
    camera.attr("SetParallelScale")(view.parallel_scale);
    // Renders with the moved camera before that view's capture.
    render_window.attr("Render")();
    output_files.append(
        scene::calls::save_render_window_png(c.module(), render_window, join(plot_dir, view.file)));
  }
  // The three paths in table order: overview, leading edge, trailing edge.
  return output_files;
}

}  // namespace

// Registers the render-window capture, which takes a window object and an output path, along with
// the mesh driver.
void define_airfoil_plot_mesh(const Module& m) {
  m.def("save_render_window_png", {object("render_window"), text("output_file")}, std::nullopt,
        [](Call& c) { return scene::save_render_window_png(c.arg("render_window"), c.text("output_file")); });
  m.def("airfoil_plot_mesh",
        {text("case_dir", "."), text("mesh_file", "VTK/boundary.vtp"), real("x_location", 0.5),
         real("z_location", 0.0), real("zoom_in_scale", 0.5), flag("plot_all_views", false),
         int32("image_width", 1200), int32("image_height", 1000)},
        std::nullopt, airfoil_plot_mesh);
}

}  // namespace qp
