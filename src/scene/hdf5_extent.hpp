// The number of values an HDF5 dataset holds, read from its header through the HDF5 library of VTK's XDMF
// reader, so that a file's declared sizes can be held against its heavy data without reading that data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qp::scene {

// The values of dataset `dataset` (an HDF5 path such as "/X") of file `file` (a file-system path in bytes);
// empty when the file or the dataset does not open, or the library is not loaded (the XDMF reader's module
// loads it, so call this after importing the reader).
std::optional<std::uint64_t> hdf5_dataset_values(const std::string& file, const std::string& dataset);

}  // namespace qp::scene
