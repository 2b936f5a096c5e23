/*
 * Turns mesh files into VTK objects for display. read_bdf reads a Nastran bulk data file through
 * pyNastran and keeps only its shell elements, as polygons over points in sorted node-id order.
 * For quadratic shells, boundary_order gives the node walk. load_trame_actor picks a reader by
 * file extension and wires it to a dataset mapper. For VTP and legacy VTK files a cell-to-point
 * filter sits in between. It returns the actor, the mapper and the dataset.
 */
#include "scene/mesh_loading.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/file_path.hpp"
#include "scene/module_calls.hpp"
#include "scene/surface.hpp"
#include "scene/vtk_array.hpp"

namespace qp::scene {

namespace {

// mid_side lets the caller skip a mid-side node that is absent (None) without accepting a missing
// corner.
struct NodeSlot {
  std::size_t index;  // position in the element's node list
  bool mid_side;
};

// Quadratic shells walk their boundary corner, mid-side, corner, ... (n1 n5 n2 n6 ...) so that the polygon
// does not fold over itself; every other shell keeps its own node order.
std::vector<NodeSlot> boundary_order(const std::string& type, std::size_t n_nodes) {
  // Example: CQUAD8 with 8 nodes gives 0 4 1 5 2 6 3 7, and CTRIA6 with 6 gives 0 3 1 4 2 5. A
  // CQUAD8 listing only 4 nodes fails the count check and keeps its given order.
  const std::size_t corners = type == "CQUAD8" ? 4 : type == "CTRIA6" ? 3 : 0;
  std::vector<NodeSlot> order;
  if (corners == 0 || n_nodes != 2 * corners) {
    for (std::size_t i = 0; i < n_nodes; ++i) order.push_back({i, false});
    return order;
  }
  for (std::size_t i = 0; i < corners; ++i) {
    order.push_back({i, false});
    order.push_back({corners + i, true});
  }
  return order;
}

}  // namespace

py::object read_bdf(const py::object& filename) {
  py::object bdf_type = import_from("pyNastran.bdf.bdf", "BDF");
  py::object points_type = import_from("vtkmodules.vtkCommonCore", "vtkPoints");
  py::object cell_array_type = import_from("vtkmodules.vtkCommonDataModel", "vtkCellArray");
  py::object polydata_type = import_from("vtkmodules.vtkCommonDataModel", "vtkPolyData");

  py::object model = bdf_type(py::arg("debug") = false);
  model.attr("read_bdf")(filename, py::arg("xref") = false);

  py::object nodes = model.attr("nodes");
  // PySequence_List returns null when the keys cannot be listed, which is handled as a failure.
  py::list node_ids = py::reinterpret_steal<py::list>(PySequence_List(nodes.attr("keys")().ptr()));
  if (!node_ids) fail();
  // Sorting fixes the point order: a node's VTK point index is its position among the sorted ids.
  node_ids.attr("sort")();
  py::dict node_id_to_idx;
  std::vector<float> coordinates;  // vtkPoints' default type
  coordinates.reserve(3 * node_ids.size());
  for (py::handle node_id : node_ids) {
    // The dictionary's size before this insertion is the next free index: 0, 1, 2, ...
    node_id_to_idx[node_id] = py::int_(node_id_to_idx.size());
    py::object position = nodes[node_id].attr("get_position")();
    for (int k = 0; k < 3; ++k) {
      const double coordinate = PyFloat_AsDouble(py::object(position[py::int_(k)]).ptr());
      // PyFloat_AsDouble also returns -1.0 for a real coordinate of -1.0, so only a set error
      // counts as failure.
      if (coordinate == -1.0 && PyErr_Occurred()) fail();
      coordinates.push_back(static_cast<float>(coordinate));
    }
  }
  py::object points = points_type();
  points.attr("SetData")(vtk_array<float>("vtkFloatArray", 3, coordinates));

  py::set shell_types;
  // Elements of any other type, solids and bars included, are skipped.
  for (const char* type : {"CQUAD4", "CTRIA3", "CQUAD8", "CTRIA6", "CQUADR", "CTRIAR"}) shell_types.add(type);
  // offsets begins at 0, and each element appends the running connectivity length. A CQUAD4
  // followed by a CTRIA3 gives offsets 0 4 7.
  std::vector<std::int64_t> offsets{0}, connectivity;
  for (py::handle element : model.attr("elements").attr("values")()) {
    py::object type = element.attr("type");
    if (!shell_types.contains(type)) continue;
    py::list element_nodes = py::reinterpret_steal<py::list>(PySequence_List(element.attr("node_ids").ptr()));
    if (!element_nodes) fail();
    const std::string type_name = py::str(type);
    for (const NodeSlot& slot : boundary_order(type_name, element_nodes.size())) {
      py::handle node_id = element_nodes[slot.index];
      // Skipping shortens the polygon; a None corner is not skipped and fails the lookup below
      // with KeyError.
      if (slot.mid_side && node_id.is_none()) continue;  // an omitted mid-side node
      // A node id missing from the dictionary returns null with no error set, which is told apart
      // from a lookup that raised.
      PyObject* point_index = PyDict_GetItemWithError(node_id_to_idx.ptr(), node_id.ptr());
      if (point_index == nullptr) {
        if (PyErr_Occurred()) fail();
        raise(PyExc_KeyError, py::make_tuple(node_id));  // KeyError(node_id), None included
      }
      connectivity.push_back(PyLong_AsLongLong(point_index));
    }
    offsets.push_back(static_cast<std::int64_t>(connectivity.size()));
  }
  py::object cells = cell_array_type();
  cells.attr("SetData")(vtk_array<std::int64_t>("vtkIdTypeArray", 1, offsets),
                        vtk_array<std::int64_t>("vtkIdTypeArray", 1, connectivity));

  py::object polydata = polydata_type();
  polydata.attr("SetPoints")(points);
  polydata.attr("SetPolys")(cells);
  return polydata;
}

py::tuple load_trame_actor(const Module& m, const py::object& input_file) {
  py::module_ os = import("os");
  py::object cell_to_point_type = import_from("vtkmodules.vtkFiltersCore", "vtkCellDataToPointData");
  py::object xml_reader_type = import_from("vtkmodules.vtkIOXML", "vtkXMLPolyDataReader");
  py::object stl_reader_type = import_from("vtkmodules.vtkIOGeometry", "vtkSTLReader");
  import("vtkmodules.vtkIOLegacy");  // the legacy readers, imported before any file is looked at
  py::object actor_type = import_from("vtkmodules.vtkRenderingCore", "vtkActor");
  py::object mapper_type = import_from("vtkmodules.vtkRenderingCore", "vtkDataSetMapper");

  // A NUL would end the name VTK reads at, whatever the extension after it says.
  refuse_nul_path(input_file);
  // The extension is lower-cased, so ".STL" and ".stl" choose the same reader.
  py::object file_ext = os.attr("path").attr("splitext")(input_file)[py::int_(1)].attr("lower")();
  py::object mapper = mapper_type();
  // The message says where the file was looked for and what VTK made of it.
  const auto read_or_refuse = [&](py::handle reader) {
    const Read read = read_file(reader, input_file);
    if (!read) {
      raise_formatted(PyExc_RuntimeError, "Could not read the mesh file {}: {}",
                      os.attr("path").attr("abspath")(input_file), *read.failure);
    }
  };

  // Cell arrays stay on the cells and are averaged onto the points as well.
  auto to_points = [&](py::handle reader) {
    py::object cell_to_point = cell_to_point_type();
    cell_to_point.attr("SetInputConnection")(reader.attr("GetOutputPort")());
    cell_to_point.attr("PassCellDataOn")();
    cell_to_point.attr("Update")();
    mapper.attr("SetInputConnection")(cell_to_point.attr("GetOutputPort")());
    return cell_to_point.attr("GetOutput")();
  };
  py::object dataset;
  // STL surfaces go to the mapper directly, without the cell-to-point filter.
  if (file_ext.equal(py::str(".stl"))) {
    py::object reader = stl_reader_type();
    read_or_refuse(reader);
    mapper.attr("SetInputConnection")(reader.attr("GetOutputPort")());
    dataset = reader.attr("GetOutput")();
  } else if (file_ext.equal(py::str(".vtp"))) {
    py::object reader = xml_reader_type();
    read_or_refuse(reader);
    dataset = to_points(reader);
  } else if (file_ext.equal(py::str(".vtk"))) {
    py::object reader = legacy_reader(input_file);
    // Without these calls the legacy reader loads only the first array of each attribute kind.
    for (const char* read_all :
         {"ReadAllScalarsOn", "ReadAllVectorsOn", "ReadAllNormalsOn", "ReadAllTensorsOn",
          "ReadAllColorScalarsOn", "ReadAllTCoordsOn", "ReadAllFieldsOn"}) {
      reader.attr(read_all)();
    }
    read_or_refuse(reader);
    dataset = to_points(reader);
  } else if (file_ext.equal(py::str(".bdf"))) {
    // The BDF polydata has no producing pipeline, so it is handed to the mapper as data rather
    // than as a connection.
    dataset = calls::read_bdf(m, input_file);
    mapper.attr("SetInputData")(dataset);
  } else {
    // Any other extension, the empty one included, raises ValueError listing the supported
    // formats.
    raise(PyExc_ValueError, py::str("Unsupported file format: ") + file_ext +
                                py::str(". Supported formats: .stl, .vtp, .vtk, .bdf"));
  }

  py::object actor = actor_type();
  actor.attr("SetMapper")(mapper);
  actor.attr("GetProperty")().attr("SetAmbient")(0.0);
  return py::make_tuple(actor, mapper, dataset);
}

}  // namespace qp::scene
