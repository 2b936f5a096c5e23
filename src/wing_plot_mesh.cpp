#include "units.hpp"

namespace qp {

void define_wing_plot_mesh(const Module&) {}

}  // namespace qp
