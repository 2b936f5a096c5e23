// Surfaces and meshes read from files: the read itself and checks on what it gave.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace qp::scene {

namespace py = pybind11;

// What came of a read: true when it worked; otherwise why not, in VTK's first message or, when VTK said
// nothing, in what the checks found.
struct Read {
  std::optional<std::string> failure;
  explicit operator bool() const { return !failure; }
};

// Reads `path` with `reader` and tells whether the read worked. It did not when an object of the read
// reported an error or the reader set an error code, when a cell of the output names a point the output
// does not have, when the file declares more than this process can allocate, and, for a legacy file,
// when the file holds less than it declares or the read gave other counts of points, cells, cell ids or
// array tuples than the file declares. Nothing may run on the output of a failed read: a filter updated
// after an interrupted XML read makes VTK read again with a parser that is gone, a cell naming a missing
// point crashes the filters that follow, and a legacy file cut short reads as zeros without an error.
// Sizes are held against memory before the reader runs, since VTK aborts on what it cannot allocate.
// VTK's messages are kept off stderr during the read, and shown as usual after a read that worked.
// A path holding a NUL character raises ValueError before the reader sees it.
[[nodiscard]] Read read_file(py::handle reader, py::handle path);

// The reader of a legacy VTK file, not yet run. vtkDataSetReader hands the read to an inner reader of the
// file's dataset type and reports neither its error event nor its error code, so that inner reader is the
// one returned here, chosen from the file's header as the walk before the read takes it; vtkDataSetReader
// itself when there is no such header (a file that does not open, or is no regular file), so that the read
// fails with that reader's own error. Looking at the header prints nothing.
py::object legacy_reader(py::handle path);

// A new `reader_type` reads `path` and a new `cell_to_point_type` averages its cell arrays onto the points:
// the filter's output, or nothing when the read failed (the filter is then never made).
std::optional<py::object> read_onto_points(py::handle reader_type, py::handle cell_to_point_type,
                                           py::handle path);

// A file that reads as a dataset without cells: RuntimeError(prefix + path), naming the file, rather
// than a blank image.
void require_cells(py::handle dataset, const char* prefix, py::handle path);

}  // namespace qp::scene
