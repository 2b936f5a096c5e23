#include "units.hpp"

namespace qp {

void define_aircraft_plot_pressure_profile(const Module&) {}

}  // namespace qp
