#include "units.hpp"

namespace qp {

void define_wing_plot_pressure_profile(const Module&) {}

}  // namespace qp
