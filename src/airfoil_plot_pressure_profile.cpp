#include "units.hpp"

namespace qp {

void define_airfoil_plot_pressure_profile(const Module&) {}

}  // namespace qp
