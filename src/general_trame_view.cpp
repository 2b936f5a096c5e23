#include "units.hpp"

namespace qp {

void define_general_trame_view(const Module&) {}

}  // namespace qp
