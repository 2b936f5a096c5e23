#include "scene/surface.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/block_file.hpp"
#include "core/cell_array.hpp"
#include "core/legacy_layout.hpp"
#include "core/memory_budget.hpp"
#include "core/xml_piece_sizes.hpp"
#include "runtime/buffer.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/file_path.hpp"
#include "scene/toolkit_messages.hpp"

namespace qp::scene {

namespace {

// Calls f(std::span<const T>) with the ids of a cell array's offsets or connectivity, in their own storage.
template <class F>
void visit_ids(py::handle array, F&& f) {
  visit_buffer(array, [&](const auto* data, std::size_t count) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
    if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      f(std::span<const T>(data, count));
    } else {
      throw py::type_error("cell ids stored as another type than signed integers");
    }
  });
}

// The cell lists of poly data and of an unstructured grid, under the keywords of a legacy file.
constexpr std::array<std::pair<const char*, const char*>, 4> kPolyLists{{{"GetVerts", "vertices"},
                                                                         {"GetLines", "lines"},
                                                                         {"GetPolys", "polygons"},
                                                                         {"GetStrips", "triangle_strips"}}};

template <class F>
void for_each_cell_list(py::handle dataset, F&& f) {
  if (dataset.attr("IsA")("vtkPolyData").cast<bool>()) {
    for (const auto& [getter, keyword] : kPolyLists) f(dataset.attr(getter)(), keyword);
  } else if (dataset.attr("IsA")("vtkUnstructuredGrid").cast<bool>()) {
    py::object cells = dataset.attr("GetCells")();  // none for a grid without cells
    if (!cells.is_none()) f(cells, "cells");
  }
}

// A cell list of a read's output.
struct CellListSize {
  const char* keyword;
  std::uint64_t cells;  // its offsets but the first, a 0 that VTK keeps in every cell array
  std::uint64_t ids;
};

struct CellLists {
  std::vector<CellListSize> sizes;
  std::optional<std::string> fault;  // the first cell naming a point the dataset has not
};

// The cell lists of poly data (verts, lines, polys, strips) or of an unstructured grid, each read once for
// its cells' point ids and its sizes, up to the first fault. The cells of other datasets follow from their
// dimensions.
CellLists cell_lists(py::handle dataset, std::int64_t n_points) {
  CellLists found;
  for_each_cell_list(dataset, [&](py::handle cells, const char* keyword) {
    if (found.fault) return;
    std::optional<core::CellFault> fault;
    visit_ids(cells.attr("GetOffsetsArray")(), [&](auto offsets) {
      visit_ids(cells.attr("GetConnectivityArray")(), [&](auto connectivity) {
        fault = core::first_cell_fault(offsets, connectivity, n_points);
        found.sizes.push_back({keyword, offsets.size() - 1, connectivity.size()});
      });
    });
    if (!fault) return;
    const std::string cell = std::string(keyword) + " " + std::to_string(fault->cell);
    found.fault = fault->kind == core::CellFault::Kind::point_id
                      ? cell + " names point " + std::to_string(fault->id) + " of " + std::to_string(n_points)
                      : cell + " runs outside its connectivity";
  });
  return found;
}

std::string of_declared(const std::string& what, std::uint64_t read, std::uint64_t declared) {
  return "the read gave " + std::to_string(read) + " " + what + " of the " + std::to_string(declared) +
         " the file declares";
}

// Where the output of a legacy read differs from what the file declares: its points, each cell list's
// cells and ids, the tuples of every point and cell array.
std::optional<std::string> differs_from(py::handle dataset, std::uint64_t points,
                                        const std::vector<CellListSize>& lists,
                                        const core::LegacyLayout& layout) {
  if (points != layout.points) return of_declared("points", points, layout.points);
  const auto cells = dataset.attr("GetNumberOfCells")().cast<std::uint64_t>();
  if (cells != layout.cells) return of_declared("cells", cells, layout.cells);
  for (const auto& [keyword, n, ids] : lists) {
    core::LegacyCellList declared{keyword, 0, 0};
    for (const core::LegacyCellList& each : layout.cell_lists) {
      if (each.keyword == keyword) declared = each;
    }
    if (n != declared.cells) return of_declared(std::string(keyword) + " cells", n, declared.cells);
    if (ids != declared.ids)
      return of_declared("point ids of the " + std::string(keyword), ids, declared.ids);
  }
  for (const auto& [getter, tuples, kind] : {std::tuple{"GetPointData", points, "a point array"},
                                             std::tuple{"GetCellData", cells, "a cell array"}}) {
    py::object data = dataset.attr(getter)();
    const long arrays = data.attr("GetNumberOfArrays")().cast<long>();
    for (long i = 0; i < arrays; ++i) {
      const auto n = data.attr("GetAbstractArray")(i).attr("GetNumberOfTuples")().cast<std::uint64_t>();
      if (n != tuples) return of_declared(std::string("tuples of ") + kind, n, tuples);
    }
  }
  return std::nullopt;
}

// What is wrong with a read's output: a cell naming a point it has not, or for a legacy file what differs
// from the file's layout.
std::optional<std::string> output_fault(py::handle output, const std::optional<core::LegacyLayout>& layout) {
  if (output.is_none()) return std::nullopt;
  const auto points = output.attr("GetNumberOfPoints")().cast<std::int64_t>();
  CellLists lists = cell_lists(output, points);
  if (lists.fault || !layout) return std::move(lists.fault);
  return differs_from(output, static_cast<std::uint64_t>(points), lists.sizes, *layout);
}

// The name of a path on the file system (str, bytes or os.PathLike), none for anything else.
std::optional<std::string> file_system_name(py::handle path) {
  PyObject* name = PyOS_FSPath(path.ptr());
  if (name == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  py::object encoded = import("os").attr("fsencode")(py::reinterpret_steal<py::object>(name));
  return encoded.cast<std::string>();
}

// Opens `file` on `path` for a look before the read, when `path` names a regular file: anything else
// cannot be read twice.
bool open_regular_file(py::handle path, core::BlockFile& file) {
  const std::optional<std::string> name = file_system_name(path);
  struct stat status{};
  if (!name || stat(name->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return file.open(name->c_str());
}

// What a file declares, held against what it holds and what this process can allocate before a reader
// sees it: why it must not be read, if so. A legacy file's layout is kept for the check after the read.
std::optional<std::string> refusal_before_reading(py::handle reader, py::handle path,
                                                  std::optional<core::LegacyLayout>& layout) {
  const bool legacy = reader.attr("IsA")("vtkDataReader").cast<bool>();
  if (!legacy && !reader.attr("IsA")("vtkXMLReader").cast<bool>()) return std::nullopt;
  core::BlockFile file;
  if (!open_regular_file(path, file)) return std::nullopt;
  std::uint64_t bytes = 0;
  if (legacy) {
    core::LegacyWalk walk = core::walk_legacy(file);
    if (walk.fault) return std::move(walk.fault);
    bytes = walk.layout.bytes;
    layout = std::move(walk.layout);
  } else {
    core::XmlPieces pieces = core::walk_xml_pieces(file);
    if (pieces.fault) return std::move(pieces.fault);
    bytes = pieces.bytes;
  }
  if (bytes == UINT64_MAX) return "it declares sizes past any memory";
  if (bytes > core::allocatable_bytes()) {
    return "it declares " + std::to_string(bytes) + " bytes of data, more than this process can allocate";
  }
  return std::nullopt;
}

// VTK's message without the file's name at its end, which the caller's own message gives.
std::string without_path(std::string message, py::handle path) {
  const std::string name = py::str(path).cast<std::string>();
  for (const std::string& tail : {" for file: " + name, ": " + name, " " + name}) {
    if (message.size() >= tail.size() &&
        message.compare(message.size() - tail.size(), tail.size(), tail) == 0) {
      return message.substr(0, message.size() - tail.size());
    }
  }
  return message;
}

}  // namespace

Read read_file(py::handle reader, py::handle path) {
  refuse_nul_path(path);
  ToolkitMessages messages;
  std::optional<core::LegacyLayout> layout;
  if (std::optional<std::string> refusal = refusal_before_reading(reader, path, layout)) return {refusal};
  reader.attr("SetFileName")(path);
  reader.attr("Update")();
  const auto failed = [&](std::string found) {
    return Read{without_path(messages.first().value_or(std::move(found)), path)};
  };
  if (messages.error_seen() || reader.attr("GetErrorCode")().cast<long>() != 0) {
    return failed("the reader failed");
  }
  if (std::optional<std::string> fault = output_fault(reader.attr("GetOutput")(), layout)) {
    return failed(*fault);
  }
  messages.pass_on();
  return {};
}

py::object legacy_reader(py::handle path) {
  refuse_nul_path(path);
  // The readers vtkDataSetReader hands each DATASET type to.
  constexpr std::array<std::pair<std::string_view, const char*>, 5> by_type{
      {{"polydata", "vtkPolyDataReader"},
       {"structured_points", "vtkStructuredPointsReader"},
       {"structured_grid", "vtkStructuredGridReader"},
       {"rectilinear_grid", "vtkRectilinearGridReader"},
       {"unstructured_grid", "vtkUnstructuredGridReader"}}};
  core::BlockFile file;
  const std::optional<std::string> type =
      open_regular_file(path, file) ? core::legacy_dataset_type(file) : std::nullopt;
  const char* reader = "vtkDataSetReader";
  for (const auto& [dataset, typed_reader] : by_type) {
    if (type == dataset) reader = typed_reader;
  }
  return import_from("vtkmodules.vtkIOLegacy", reader)();
}

std::optional<py::object> read_onto_points(py::handle reader_type, py::handle cell_to_point_type,
                                           py::handle path) {
  py::object reader = reader_type();
  if (!read_file(reader, path)) return std::nullopt;
  py::object cell_to_point = cell_to_point_type();
  cell_to_point.attr("SetInputConnection")(reader.attr("GetOutputPort")());
  cell_to_point.attr("Update")();
  return cell_to_point.attr("GetOutput")();
}

void require_cells(py::handle dataset, const char* prefix, py::handle path) {
  if (dataset.attr("GetNumberOfCells")().cast<long long>() == 0) {
    raise_with_path(PyExc_RuntimeError, prefix, path);
  }
}

}  // namespace qp::scene
