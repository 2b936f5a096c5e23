// The VPM viewer's VTK scene: particle arrow glyphs and points, the resampled vorticity volume, the blade
// lofts, three colour bars with their widgets and the off-screen window; and the update that shows one
// loaded step in it. Built once per viewer; every later change is made to these same objects.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

namespace qp::scene {

namespace py = pybind11;

// The VTK classes the viewer builds from, obtained in this order (after trame's modules): the OpenGL2
// back ends are loaded before the volume-mapper and resample-filter choices.
struct VpmClasses {
  py::object piecewise_function, glyph_3d, vertex_glyph_filter, arrow_source, trackball_style,
      scalar_bar_widget, scalar_bar_actor, actor, color_transfer_function, data_set_mapper, poly_data_mapper,
      renderer, render_window, render_window_interactor, volume, volume_property, volume_mapper;
};
VpmClasses import_vpm_classes();

// vtkResampleToImage from vtkFiltersCore, or from vtkImagingCore where the first lacks it.
py::object import_resample_to_image();

struct VpmScene {
  py::object renderer, gamma_color, glyph_particles, mapper_particles, actor_particles, points_filter,
      actor_points;
  py::object resampler, vol_color, vol_opacity, vol_property, vol_mapper, volume_actor;
  py::object geom_color;
  py::list geometry_actors, geometry_mappers;
  py::object scalar_bar_geom, render_window, scalar_bar_widget, scalar_bar_omega_widget,
      scalar_bar_geom_widget;

  // Every object held, for the garbage collector's traversal.
  template <class F>
  void for_each_object(F&& f) {
    for (py::object* o : {&renderer,
                          &gamma_color,
                          &glyph_particles,
                          &mapper_particles,
                          &actor_particles,
                          &points_filter,
                          &actor_points,
                          &resampler,
                          &vol_color,
                          &vol_opacity,
                          &vol_property,
                          &vol_mapper,
                          &volume_actor,
                          &geom_color,
                          static_cast<py::object*>(&geometry_actors),
                          static_cast<py::object*>(&geometry_mappers),
                          &scalar_bar_geom,
                          &render_window,
                          &scalar_bar_widget,
                          &scalar_bar_omega_widget,
                          &scalar_bar_geom_widget})
      f(*o);
  }
};

// The starting values of the scene, from the first loaded step.
struct VpmSceneSeed {
  py::object magGamma_range;  // (lo, hi) of the particle vortex strength
  py::object magW_range;      // (lo, hi) of the vorticity magnitude
  double glyph_scale;
  std::int32_t resample_dim;
  std::size_t blades;  // blade actors, fixed for the viewer's life
};

// The whole scene with nothing shown yet: no filter or mapper has an input, the vortex-strength bar's
// widget is on and the other two are off.
VpmScene build_vpm_scene(const VpmClasses& classes, const VpmSceneSeed& seed);

// Blue at lo, white at the midpoint, red at hi, replacing the function's points; hi not above lo is first
// raised to lo + 1e-12.
void blue_white_red(py::handle color_function, double lo, double hi);

// float(v), or nothing when the conversion refuses v or overflows.
std::optional<double> float_or_nothing(py::handle v);
// int(float(v)) as a double (truncated toward zero), or nothing when either conversion fails or overflows.
std::optional<double> integer_or_nothing(py::handle v);

// Switches a bar widget on and gives its representation the state's cbar_width and cbar_height; a size
// that does not convert or does not apply leaves the bar's size as it was.
void enable_bar_widget(py::handle widget, py::handle state);

// The scene update's stages for one loaded step (a dict with "pfield", "fdom", "geometry",
// "magGamma_range", "magW_range"), each reading the state keys it needs when it runs.
void show_particles(const VpmScene& scene, py::handle loaded, py::handle state);
void show_vorticity(const VpmScene& scene, py::handle loaded, py::handle state, py::handle global_magW_range,
                    std::int32_t default_resample_dim);
void show_blades(const VpmScene& scene, py::handle loaded, py::handle state);

// Fits the camera to the scene from a fixed base orientation (looking along -z, view-up +y) and turns it
// to the oblique view, so that every call gives the same view; then renders the window.
void place_oblique_camera(const VpmScene& scene);

}  // namespace qp::scene
