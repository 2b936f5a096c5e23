#include "units.hpp"

namespace qp {

void define_aircraft_plot_mesh(const Module&) {}

}  // namespace qp
