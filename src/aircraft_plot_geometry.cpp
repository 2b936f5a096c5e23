#include "units.hpp"

namespace qp {

void define_aircraft_plot_geometry(const Module&) {}

}  // namespace qp
