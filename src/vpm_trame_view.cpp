#include "units.hpp"

namespace qp {

void define_vpm_trame_view(const Module&) {}

}  // namespace qp
