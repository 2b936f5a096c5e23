#include "units.hpp"

namespace qp {

void define_wing_plot_wingbox_mesh(const Module&) {}

}  // namespace qp
