#include "scene/hdf5_extent.hpp"

#include <dlfcn.h>

namespace qp::scene {

namespace {

// The few HDF5 C functions needed, with the types of HDF5 1.10 and later (hid_t is 64 bits); VTK builds its
// own HDF5 with every symbol prefixed, so the reader's copy is the one found, not any other in the process.
struct Hdf5 {
  using hid_t = std::int64_t;
  using herr_t = int;
  using auto_t = herr_t (*)(hid_t, void*);
  static constexpr hid_t kDefault = 0;      // H5P_DEFAULT and H5E_DEFAULT
  static constexpr unsigned kReadOnly = 0;  // H5F_ACC_RDONLY

  hid_t (*fopen)(const char*, unsigned, hid_t) = nullptr;
  herr_t (*fclose)(hid_t) = nullptr;
  hid_t (*dopen)(hid_t, const char*, hid_t) = nullptr;
  herr_t (*dclose)(hid_t) = nullptr;
  hid_t (*dget_space)(hid_t) = nullptr;
  std::int64_t (*sget_npoints)(hid_t) = nullptr;
  herr_t (*sclose)(hid_t) = nullptr;
  herr_t (*eget_auto)(hid_t, auto_t*, void**) = nullptr;
  herr_t (*eset_auto)(hid_t, auto_t, void*) = nullptr;

  bool loaded() const {
    return fopen && fclose && dopen && dclose && dget_space && sget_npoints && sclose && eget_auto &&
           eset_auto;
  }
};

template <class F>
void bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
}

Hdf5 load_hdf5() {
  Hdf5 h;
  void* library = dlopen("libvtkhdf5.so", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return h;
  bind(library, "vtkhdf5_H5Fopen", h.fopen);
  bind(library, "vtkhdf5_H5Fclose", h.fclose);
  bind(library, "vtkhdf5_H5Dopen2", h.dopen);
  bind(library, "vtkhdf5_H5Dclose", h.dclose);
  bind(library, "vtkhdf5_H5Dget_space", h.dget_space);
  bind(library, "vtkhdf5_H5Sget_simple_extent_npoints", h.sget_npoints);
  bind(library, "vtkhdf5_H5Sclose", h.sclose);
  bind(library, "vtkhdf5_H5Eget_auto2", h.eget_auto);
  bind(library, "vtkhdf5_H5Eset_auto2", h.eset_auto);
  return h;
}

// Closes an HDF5 identifier when it goes out of scope.
class Handle {
 public:
  Handle(Hdf5::hid_t id, Hdf5::herr_t (*close)(Hdf5::hid_t)) : id_(id), close_(close) {}
  ~Handle() {
    if (id_ >= 0) close_(id_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Hdf5::hid_t id() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  Hdf5::hid_t id_;
  Hdf5::herr_t (*close_)(Hdf5::hid_t);
};

}  // namespace

std::optional<std::uint64_t> hdf5_dataset_values(const std::string& file, const std::string& dataset) {
  static Hdf5 h;
  if (!h.loaded()) h = load_hdf5();  // until the reader's module has loaded it
  if (!h.loaded()) return std::nullopt;
  // A file or dataset that does not open is an answer here, not an error to print: the library's automatic
  // error report is off meanwhile, and put back as the reader left it.
  Hdf5::auto_t report = nullptr;
  void* report_data = nullptr;
  h.eget_auto(Hdf5::kDefault, &report, &report_data);
  h.eset_auto(Hdf5::kDefault, nullptr, nullptr);
  std::optional<std::uint64_t> values;
  {
    const Handle f(h.fopen(file.c_str(), Hdf5::kReadOnly, Hdf5::kDefault), h.fclose);
    const Handle d(f.valid() ? h.dopen(f.id(), dataset.c_str(), Hdf5::kDefault) : -1, h.dclose);
    const Handle s(d.valid() ? h.dget_space(d.id()) : -1, h.sclose);
    if (s.valid()) {
      const std::int64_t n = h.sget_npoints(s.id());
      if (n >= 0) values = static_cast<std::uint64_t>(n);
    }
  }
  h.eset_auto(Hdf5::kDefault, report, report_data);
  return values;
}

}  // namespace qp::scene
