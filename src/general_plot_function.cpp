#include "units.hpp"

namespace qp {

void define_general_plot_function(const Module&) {}

}  // namespace qp
