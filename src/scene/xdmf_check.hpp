// Whether VTK's XDMF reader may be handed a file, and how. The reader trusts a file's structure and the sizes
// it declares: a domain without a grid, a grid without topology or geometry, a topology or geometry type it
// does not know, a structured grid with a zero dimension, a data item holding more or fewer values than its
// dimensions or its role needs, heavy data that is not what it claims, a size it cannot allocate or a
// reference to itself make it crash, abort or hang the process.
// The check reads the XML with libxml2 (lxml), as the reader does, and the shapes of the HDF5 datasets it
// names (h5py), never the heavy data itself.
#pragma once

#include <pybind11/pybind11.h>

namespace qp::scene {

namespace py = pybind11;

struct XdmfInput {
  bool readable = false;
  py::object text = py::none();  // None: the file as it stands; else the document to read in its place
};

// Not readable when `path` does not parse as XML, its XIncludes or references fail in libxml2, or what it
// declares is a structure the reader cannot survive or more than this process can allocate; readable for
// every file the reader reads soundly, and for the one structure it crashes on whose grids it reads soundly
// from a rewritten document (a structured grid two temporal collections deep), which `text` then holds.
// Errors of the check give not readable too; only a missing lxml or h5py raises ImportError. Call it after
// importing the reader's module.
XdmfInput xdmf_input(const py::object& path);

}  // namespace qp::scene
