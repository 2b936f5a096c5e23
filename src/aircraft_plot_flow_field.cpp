#include "units.hpp"

namespace qp {

void define_aircraft_plot_flow_field(const Module&) {}

}  // namespace qp
