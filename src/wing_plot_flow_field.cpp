#include "units.hpp"

namespace qp {

void define_wing_plot_flow_field(const Module&) {}

}  // namespace qp
