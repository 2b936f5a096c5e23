// The case viewer's unit. The mesh-file loading registered here is shared with the overview images
// and lives in scene/mesh_loading.
#include "scene/mesh_loading.hpp"
#include "units.hpp"

namespace qp {

void define_general_trame_view(const Module& m) {
  m.def("read_bdf", {text("filename")},
        docstring({"Read a Nastran BDF file using pyNastran and return a vtkPolyData."}),
        [](Call& c) { return scene::read_bdf(c.text("filename")); });
  m.def("load_trame_actor", {text("input_file")},
        docstring({"Load one mesh file and return (actor, mapper, dataset)."}),
        [](Call& c) { return scene::load_trame_actor(c.module(), c.text("input_file")); });
}

}  // namespace qp
