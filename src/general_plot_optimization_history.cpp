#include "units.hpp"

namespace qp {

void define_general_plot_optimization_history(const Module&) {}

}  // namespace qp
