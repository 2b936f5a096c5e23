#include "units.hpp"

namespace qp {

void define_general_plot_residual(const Module&) {}

}  // namespace qp
