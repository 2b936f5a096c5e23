#include "units.hpp"

namespace qp {

void define_airfoil_plot_flow_field(const Module&) {}

}  // namespace qp
