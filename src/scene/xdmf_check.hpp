// Whether VTK's XDMF reader may be handed a file. The reader trusts a file's structure and the sizes it
// declares: a domain without a grid, a grid without topology or geometry, a topology or geometry type it
// does not know, a structured grid with a zero dimension, a data item holding more or fewer values than its
// dimensions, a size it cannot allocate or a reference to itself make it crash, abort or hang the process.
// The check reads the XML (and the extents of the HDF5 datasets it names), never the heavy data.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace qp::scene {

namespace py = pybind11;

// The most values one data item, topology or structured grid may declare: what 24 GiB holds as doubles. No
// case the viewer can show comes near it, and past it one declared size could ask for any amount of memory.
constexpr std::uint64_t kMaxXdmfValues = (std::uint64_t{24} << 30) / sizeof(double);

// False when `path` does not parse as XML, or what it declares is a structure the reader cannot survive or
// more values than kMaxXdmfValues; true for every file the reader reads soundly. XInclude elements and
// references are followed as the reader follows them. Call it after importing the reader's module.
bool xdmf_readable(const py::object& path);

}  // namespace qp::scene
