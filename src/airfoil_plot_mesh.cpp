#include "units.hpp"

namespace qp {

void define_airfoil_plot_mesh(const Module&) {}

}  // namespace qp
