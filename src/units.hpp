// The units of the module, each defining its functions into the namespace.
#pragma once

#include "runtime/function.hpp"

namespace qp {

// Each of these functions takes the module by const reference and defines one unit's functions
// into it.
void define_general_helpers(const Module& m);
void define_airfoil_plot_mesh(const Module& m);
void define_aircraft_plot_geometry(const Module& m);
void define_aircraft_plot_mesh(const Module& m);
void define_wing_plot_mesh(const Module& m);
void define_wing_plot_wingbox_mesh(const Module& m);
void define_airfoil_plot_pressure_profile(const Module& m);
void define_airfoil_plot_flow_field(const Module& m);
void define_aircraft_plot_flow_field(const Module& m);
void define_aircraft_plot_pressure_profile(const Module& m);
void define_wing_plot_flow_field(const Module& m);
void define_wing_plot_pressure_profile(const Module& m);
void define_general_plot_function(const Module& m);
void define_general_plot_optimization_history(const Module& m);
void define_general_plot_residual(const Module& m);
void define_general_trame_view(const Module& m);
void define_general_html_server(const Module& m);
// Defines five underscore-named step helpers and vpm_trame_view, whose parameters default to
// case_dir ".", port 8002, cache_size 20, glyph scale 75.0, resample dim 64 and 10 fps.
void define_vpm_trame_view(const Module& m);

}  // namespace qp
