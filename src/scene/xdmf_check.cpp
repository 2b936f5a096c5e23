// The XML is read with lxml, whose libxml2 is the reader's own parser, XInclude and XPath: entities,
// includes (xpointer schemes, XInclude of 2001 and 2003) and reference paths come out as the reader sees
// them. The parser keeps libxml2's guards (no network, entity amplification and tree-size limits). Sizes
// are parsed, inline values counted and the memory the reader will take added up here, natively.
#include "scene/xdmf_check.hpp"

#include <Python.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "core/memory_budget.hpp"
#include "runtime/imports.hpp"
#include "runtime/raise.hpp"

namespace qp::scene {

namespace {

using core::saturating_plus;
using core::saturating_times;

// Thrown inside the check when the file is not one to hand to the reader.
struct Refused {};

void require(bool condition) {
  if (!condition) throw Refused{};
}

// libxml2 refuses documents nested deeper; includes can nest what they bring no deeper than this either.
constexpr int kMaxDepth = 256;
// What the reader holds per value it reads: the item's array (at most 8 bytes a value) and VTK's copy.
constexpr std::uint64_t kBytesPerValue = 16;
// What it holds per cell and per connectivity entry of an unstructured grid: an offset and a type, an id.
constexpr std::uint64_t kBytesPerCell = 9;
constexpr std::uint64_t kBytesPerId = 8;
// A point's coordinates in VTK's copy.
constexpr std::uint64_t kBytesPerPoint = 24;

std::uint64_t product(std::span<const std::uint64_t> factors) {
  std::uint64_t n = 1;
  for (std::uint64_t f : factors) n = saturating_times(n, f);
  return n;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string trimmed(std::string_view text) {
  const std::vector<std::string_view> parts = words(text);
  if (parts.empty()) return {};
  return std::string(parts.front().data(), parts.back().data() + parts.back().size());
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A decimal count (saturating); refused unless it is one.
std::uint64_t count(std::string_view word) {
  require(!word.empty() && std::all_of(word.begin(), word.end(), is_digit));
  std::uint64_t n = 0;
  for (char c : word) n = saturating_plus(saturating_times(n, 10), static_cast<std::uint64_t>(c - '0'));
  return n;
}

// Whether `word` is one number as the reader parses it: digits with an optional sign and, for floating-point
// items, a fraction and an exponent. Anything else would end the reader's parse early or give two values.
bool is_number(std::string_view word, bool integer) {
  std::size_t i = 0;
  const auto sign = [&] {
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  };
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < word.size() && is_digit(word[i])) ++i;
    return i - start;
  };
  sign();
  std::size_t mantissa = digits();
  if (!integer && i < word.size() && word[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (!integer && i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
    ++i;
    sign();
    if (digits() == 0) return false;
  }
  return i == word.size();
}

std::string text_of(const py::handle text) {
  if (text.is_none()) return {};
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (utf8 == nullptr) fail();
  return std::string(utf8, static_cast<std::size_t>(size));
}

// The element's name without its namespace, as the reader compares names; empty for comments and
// processing instructions, whose tag is no text.
std::string tag_of(py::handle node) {
  py::object tag = node.attr("tag");
  if (!py::isinstance<py::str>(tag)) return {};
  std::string name = text_of(tag);
  const std::size_t close = name.find('}');
  return name.starts_with('{') && close != std::string::npos ? name.substr(close + 1) : name;
}

// The text directly inside an element, as the reader reads an item's values or heavy-data name: its own
// text and what follows each child (comments drop out).
std::string own_text(py::handle element) {
  std::string text = text_of(element.attr("text"));
  for (py::handle child : element) text += text_of(child.attr("tail"));
  return text;
}

std::optional<std::string> attribute(py::handle element, const char* name) {
  py::object value = element.attr("get")(name);
  if (value.is_none()) return std::nullopt;
  return text_of(value);
}

// The attribute under its XDMF 2 name, or else under its XDMF 3 one.
std::optional<std::string> attribute(py::handle element, const char* name, const char* alias) {
  std::optional<std::string> value = attribute(element, name);
  return value ? value : attribute(element, alias);
}

std::vector<py::object> children(py::handle element, std::string_view tag) {
  std::vector<py::object> out;
  for (py::handle child : element) {
    if (tag_of(child) == tag) out.push_back(py::reinterpret_borrow<py::object>(child));
  }
  return out;
}

// How the reader reads a grid: as a mesh, one step of a temporal collection, or every grid of any other
// collection (a tree among them).
enum class GridKind { uniform, temporal, collection };

GridKind kind_of(py::handle grid) {
  const std::string type = upper(attribute(grid, "GridType").value_or("Uniform"));
  if (type == "UNIFORM") return GridKind::uniform;
  require(type == "COLLECTION" || type == "TREE");
  const bool temporal = upper(trimmed(attribute(grid, "CollectionType").value_or(""))) == "TEMPORAL";
  return temporal ? GridKind::temporal : GridKind::collection;
}

// The shapes of mesh the reader builds. Geometries list points one by one for unstructured and curvilinear
// meshes (Mesh::points), axis coordinates for rectilinear ones, origin and spacing for uniform ones.
enum class Mesh { points, mixed, rectilinear, uniform };

struct TopologyType {
  std::string_view name;
  Mesh mesh;
  std::size_t axes;     // of a structured mesh, 0 for cells
  std::uint64_t nodes;  // of each cell; poly cells have as many as NodesPerElement says
};

// The topologies the reader builds; it crashes on any other name (NoTopology and the high-order hexahedra
// among them).
constexpr TopologyType kTopologies[] = {
    {"POLYVERTEX", Mesh::points, 0, 1},
    {"POLYLINE", Mesh::points, 0, 1},
    {"POLYGON", Mesh::points, 0, 1},
    {"TRIANGLE", Mesh::points, 0, 3},
    {"QUADRILATERAL", Mesh::points, 0, 4},
    {"TETRAHEDRON", Mesh::points, 0, 4},
    {"PYRAMID", Mesh::points, 0, 5},
    {"WEDGE", Mesh::points, 0, 6},
    {"HEXAHEDRON", Mesh::points, 0, 8},
    {"EDGE_3", Mesh::points, 0, 3},
    {"TRIANGLE_6", Mesh::points, 0, 6},
    {"QUADRILATERAL_8", Mesh::points, 0, 8},
    {"QUADRILATERAL_9", Mesh::points, 0, 9},
    {"TETRAHEDRON_10", Mesh::points, 0, 10},
    {"PYRAMID_13", Mesh::points, 0, 13},
    {"WEDGE_15", Mesh::points, 0, 15},
    {"WEDGE_18", Mesh::points, 0, 18},
    {"HEXAHEDRON_20", Mesh::points, 0, 20},
    {"HEXAHEDRON_24", Mesh::points, 0, 24},
    {"HEXAHEDRON_27", Mesh::points, 0, 27},
    {"MIXED", Mesh::mixed, 0, 1},
    {"2DSMESH", Mesh::points, 2, 0},
    {"3DSMESH", Mesh::points, 3, 0},
    {"2DRECTMESH", Mesh::rectilinear, 2, 0},
    {"3DRECTMESH", Mesh::rectilinear, 3, 0},
    {"2DCORECTMESH", Mesh::uniform, 2, 0},
    {"3DCORECTMESH", Mesh::uniform, 3, 0},
};

struct GeometryType {
  std::string_view name;
  Mesh mesh;
  std::size_t axes;
  std::size_t items;  // data items it reads
};

constexpr GeometryType kGeometries[] = {
    {"XYZ", Mesh::points, 3, 1},
    {"XY", Mesh::points, 2, 1},
    {"X_Y_Z", Mesh::points, 3, 3},
    {"X_Y", Mesh::points, 2, 2},
    {"VXVYVZ", Mesh::rectilinear, 3, 3},
    {"VXVY", Mesh::rectilinear, 2, 2},
    {"ORIGIN_DXDYDZ", Mesh::uniform, 3, 2},
    {"ORIGIN_DXDY", Mesh::uniform, 2, 2},
};

// The cells of a mixed topology by their type code, with their nodes; 0 for poly cells, whose count follows.
struct MixedCell {
  std::int64_t code;
  std::int64_t nodes;
};

constexpr MixedCell kMixedCells[] = {
    {0x1, 0},   {0x2, 0},   {0x3, 0},   {0x4, 3},   {0x5, 4},   {0x6, 4},   {0x7, 5},
    {0x8, 6},   {0x9, 8},   {0x22, 3},  {0x23, 9},  {0x24, 6},  {0x25, 8},  {0x26, 10},
    {0x27, 13}, {0x28, 15}, {0x29, 18}, {0x30, 20}, {0x31, 24}, {0x32, 27},
};

// The entry named `name` (in any case, as the reader compares); refused when there is none.
template <class T, std::size_t N>
const T& named(const T (&types)[N], const std::optional<std::string>& name) {
  require(name.has_value());
  const std::string wanted = upper(*name);
  const auto* found =
      std::find_if(std::begin(types), std::end(types), [&](const T& t) { return t.name == wanted; });
  require(found != std::end(types));
  return *found;
}

// An attribute holding one count, if present.
std::optional<std::uint64_t> single_count(py::handle element, const char* name) {
  const std::optional<std::string> text = attribute(element, name);
  if (!text) return std::nullopt;
  const std::vector<std::string_view> parts = words(*text);
  require(parts.size() == 1);
  return count(parts.front());
}

// The whitespace-separated counts of a Dimensions attribute (at least one).
std::vector<std::uint64_t> dimensions(py::handle element) {
  const std::optional<std::string> text = attribute(element, "Dimensions");
  require(text.has_value());
  std::vector<std::uint64_t> out;
  for (std::string_view word : words(*text)) out.push_back(count(word));
  require(!out.empty());
  return out;
}

// The bytes one value of an item takes in its heavy data, by its number type and precision.
std::uint64_t value_bytes(py::handle item) {
  const std::string type = upper(attribute(item, "NumberType", "DataType").value_or("Float"));
  const std::optional<std::uint64_t> precision = single_count(item, "Precision");
  const bool narrow = type == "CHAR" || type == "UCHAR";
  const std::uint64_t bytes = precision.value_or(narrow ? 1 : 4);
  require(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8);
  return bytes;
}

// What a grid's mesh is to its attributes: its points and cells, and the node dimensions of a structured one.
struct MeshSize {
  std::uint64_t points = 0;
  std::uint64_t cells = 0;
  std::vector<std::uint64_t> dims;  // slowest axis first; empty for cells
  std::uint64_t bytes = 0;
  std::vector<py::object> items;  // the data items it reads
  bool points_only = false;       // a polyvertex numbering its points itself
};

// The array width the reader gives an attribute of type `kind` read from an item of dimensions `dims`, and
// the values each of its tuples takes from the item: vectors take the item's last dimension (2-D ones are
// widened to three components), matrices the last two, tensors 9 and 6 values; every other type one.
struct Width {
  std::uint64_t values;  // per tuple, from the item
  bool extra_axis;       // a structured grid's item gives them along one more axis
};

Width width_of(const std::string& kind, const std::vector<std::uint64_t>& dims) {
  if (kind == "VECTOR") return {dims.back(), true};
  if (kind == "TENSOR") return {9, true};
  if (kind == "TENSOR6") return {6, true};
  if (kind == "MATRIX") {
    require(dims.size() >= 2);  // the reader divides by a width it takes from a missing dimension
    return {saturating_times(dims[dims.size() - 2], dims.back()), true};
  }
  return {1, false};
}

class Check {
 public:
  explicit Check(const py::object& path)
      : etree_(import("lxml.etree")),
        h5py_(import("h5py")),
        os_(import("os")),
        dir_(os_.attr("path").attr("dirname")(path)),
        tree_(read(path)),
        root_(tree_.attr("getroot")()) {}

  ~Check() {
    for (auto& [name, file] : hdf5_files_) {
      if (file.is_none()) continue;
      try {
        file.attr("close")();
      } catch (py::error_already_set&) {
        // Closing a file opened read-only loses nothing.
      }
    }
  }

  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // None when the reader may read the file as it stands, else the document to hand it in its place.
  py::object run() {
    check_tree(root_, 0);
    std::uint64_t bytes = 0;
    std::vector<py::object> unextended;
    for (py::handle element : root_.attr("iter")()) {
      if (tag_of(element) != "Domain") continue;
      const auto domain = py::reinterpret_borrow<py::object>(element);
      for (const py::object& grid : children(domain, "Grid"))
        bytes = saturating_plus(bytes, grid_bytes(grid));
      if (read_without_extent(domain)) unextended.push_back(domain);
    }
    require(bytes <= core::allocatable_bytes());
    for (const Mixed& mixed : mixed_) check_mixed(mixed);
    if (unextended.empty()) return py::none();
    return wrapped_text(unextended);
  }

 private:
  py::module_ etree_, h5py_, os_;
  py::object dir_;   // where the reader looks for heavy-data files named relatively
  py::object tree_;  // the document, includes done
  py::object root_;
  std::map<std::string, py::object> hdf5_files_;  // by path, opened once; None when the file does not open

  // A mixed topology's connectivity, read once every size is known to fit.
  struct Mixed {
    py::object item;
    std::uint64_t cells;
    std::uint64_t points;
  };
  std::vector<Mixed> mixed_;

  // The document as the reader has it: parsed with internal entities replaced and the XIncludes done by
  // libxml2. External entities, which the reader does not load, leave a file it does not read.
  py::object read(const py::object& path) {
    py::dict options;
    options["resolve_entities"] = "internal";
    options["no_network"] = true;
    options["huge_tree"] = false;
    py::object parser = etree_.attr("XMLParser")(**options);
    py::object tree = etree_.attr("parse")(path, parser);
    tree.attr("xinclude")();
    py::object entities = tree.attr("getroot")().attr("iter")(etree_.attr("Entity"));
    require(py::len(py::list(entities)) == 0);
    return tree;
  }

  // The element a Reference names, which the reader reads in place of the referring one: the first node of
  // its XPath, evaluated by libxml2. It must be of the same kind and hold no reference itself: a reference
  // into itself or its parents never ends.
  py::object referenced(py::handle element) {
    const std::string how = *attribute(element, "Reference");
    const std::string path = trimmed(upper(how) == "XML" ? own_text(element) : how);
    require(!path.empty());
    py::object found = tree_.attr("xpath")(path);
    require(py::isinstance<py::list>(found) && py::len(found) > 0);
    py::object target = found[py::int_(0)];
    require(py::isinstance(target, etree_.attr("_Element")) && tag_of(target) == tag_of(element));
    for (py::handle inner : target.attr("iter")()) require(!attribute(inner, "Reference"));
    return target;
  }

  py::object resolved(py::handle element) {
    if (attribute(element, "Reference")) return referenced(element);
    return py::reinterpret_borrow<py::object>(element);
  }

  std::vector<std::uint64_t> item_dimensions(py::handle item) { return dimensions(resolved(item)); }

  std::uint64_t values_of(py::handle item) { return product(item_dimensions(item)); }

  // Every element where it stands: the nesting, a domain's grids, each data item's own values.
  void check_tree(py::handle element, int depth) {
    require(depth <= kMaxDepth);
    const std::string tag = tag_of(element);
    if (tag.empty()) return;
    if (attribute(element, "Reference")) {
      referenced(element);  // what it names is checked where it stands
      return;
    }
    if (tag == "Domain") {
      require(!children(element, "Grid").empty());
    } else if (tag == "DataItem") {
      check_data_item(element);
    }
    for (py::handle child : element) check_tree(child, depth + 1);
  }

  // The bytes the reader allocates for a grid. A temporal collection reads one of its steps, any other
  // collection all of its grids.
  std::uint64_t grid_bytes(const py::object& reference) {
    py::object grid = resolved(reference);
    const GridKind kind = kind_of(grid);
    if (kind != GridKind::uniform) {
      const std::vector<py::object> grids = children(grid, "Grid");
      require(!grids.empty());
      std::uint64_t bytes = 0;
      for (const py::object& inner : grids) {
        const std::uint64_t one = grid_bytes(inner);
        bytes = kind == GridKind::temporal ? std::max(bytes, one) : saturating_plus(bytes, one);
      }
      return bytes;
    }
    const std::vector<py::object> topology = children(grid, "Topology");
    const std::vector<py::object> geometry = children(grid, "Geometry");
    require(!topology.empty() && !geometry.empty());
    MeshSize mesh = check_mesh(resolved(topology.front()), resolved(geometry.front()));
    std::uint64_t bytes = mesh.bytes;
    for (const py::object& field : children(grid, "Attribute"))
      bytes = saturating_plus(bytes, attribute_bytes(resolved(field), mesh));
    // A grid of cells whose heavy data is missing crashes the reader beside other grids; a polyvertex only
    // reads as nothing.
    if (!mesh.points_only) {
      for (const py::object& item : mesh.items) require(!heavy_data_missing(resolved(item)));
    }
    return bytes;
  }

  // The reader types a domain of one grid by that grid, a temporal collection by its first grid, and gives a
  // structured type the extent of the collection's first grid. When that grid is itself a temporal
  // collection, it has no extent and reads the attributes out of bounds; in a spatial collection, every grid
  // is read with its own extent.
  bool read_without_extent(const py::object& domain) {
    const std::vector<py::object> grids = children(domain, "Grid");
    if (grids.size() != 1) return false;
    py::object grid = resolved(grids.front());
    int depth = 0;
    for (; kind_of(grid) == GridKind::temporal; ++depth) grid = resolved(children(grid, "Grid").front());
    if (depth < 2 || kind_of(grid) != GridKind::uniform) return false;
    py::object topology = resolved(children(grid, "Topology").front());
    return named(kTopologies, attribute(topology, "TopologyType", "Type")).axes > 0;
  }

  // The document with the grid of each of `domains` wrapped in a spatial collection. Wrapping moves what
  // reference paths name, so each reference gives way to a copy of what it names; and the reader finds the
  // heavy data of a document it is handed as text from the working directory, so heavy data is named by
  // its absolute path.
  py::bytes wrapped_text(const std::vector<py::object>& domains) {
    py::object deepcopy = import("copy").attr("deepcopy");
    std::vector<std::pair<py::object, py::object>> references;
    for (py::handle element : root_.attr("iter")()) {
      if (!tag_of(element).empty() && attribute(element, "Reference"))
        references.emplace_back(py::reinterpret_borrow<py::object>(element), deepcopy(referenced(element)));
    }
    for (const auto& [element, copy] : references) {
      copy.attr("tail") = element.attr("tail");
      py::object parent = element.attr("getparent")();
      if (!parent.is_none()) parent.attr("replace")(element, copy);
    }
    for (py::handle item : root_.attr("iter")()) {
      if (tag_of(item) == "DataItem") name_heavy_data_by_path(item);
    }
    for (const py::object& domain : domains) {
      py::object grid = children(domain, "Grid").front();
      py::object spatial = etree_.attr("Element")("Grid", py::arg("GridType") = "Collection",
                                                  py::arg("CollectionType") = "Spatial");
      grid.attr("addprevious")(spatial);
      spatial.attr("append")(grid);
    }
    return etree_.attr("tostring")(root_);
  }

  // Names an item's heavy-data file by its absolute path. The reader takes an HDF5 file's name up to the first
  // colon, so a path holding one is refused.
  void name_heavy_data_by_path(py::handle item) {
    if (upper(attribute(item, "ItemType").value_or("Uniform")) != "UNIFORM") return;
    const std::string format = upper(attribute(item, "Format").value_or("XML"));
    if (format != "HDF" && format != "BINARY") return;
    const std::string name = trimmed(own_text(item));
    const std::size_t colon = format == "HDF" ? name.find(':') : std::string::npos;
    const std::string file = text_of(os_.attr("path").attr("abspath")(heavy_path(name.substr(0, colon))));
    require(format != "HDF" || file.find(':') == std::string::npos);
    item.attr("text") = file + (colon == std::string::npos ? "" : name.substr(colon));
    for (py::handle child : item) child.attr("tail") = py::none();
  }

  // The topology's type and sizes, and a geometry of the kind it needs whose data items hold every point.
  MeshSize check_mesh(const py::object& topology, const py::object& geometry) {
    const TopologyType& t = named(kTopologies, attribute(topology, "TopologyType", "Type"));
    const GeometryType& g = named(kGeometries, attribute(geometry, "GeometryType", "Type").value_or("XYZ"));
    require(g.mesh == (t.mesh == Mesh::mixed ? Mesh::points : t.mesh));
    const std::vector<py::object> items = children(geometry, "DataItem");
    require(items.size() >= g.items);
    MeshSize mesh;
    mesh.items.assign(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(g.items));
    for (const py::object& item : mesh.items)
      mesh.bytes = saturating_plus(mesh.bytes, saturating_times(values_of(item), kBytesPerValue));
    if (t.axes == 0) {
      mesh.points = unstructured_points(g, items);
      check_cells(topology, t, mesh);
      return mesh;
    }
    mesh.dims = dimensions(topology);
    require(mesh.dims.size() == t.axes &&
            std::all_of(mesh.dims.begin(), mesh.dims.end(), [](std::uint64_t n) { return n > 0; }));
    mesh.points = product(mesh.dims);
    mesh.cells = 1;
    for (std::uint64_t n : mesh.dims)
      mesh.cells = saturating_times(mesh.cells, std::max<std::uint64_t>(n - 1, 1));
    if (g.mesh != Mesh::points) require(g.axes == t.axes);
    for (std::size_t k = 0; k < g.items; ++k) {
      std::uint64_t need = 0;
      switch (g.mesh) {
        case Mesh::points:
          need = g.items == 1 ? saturating_times(mesh.points, g.axes) : mesh.points;
          break;
        case Mesh::rectilinear:
          need = mesh.dims[t.axes - 1 - k];
          break;
        default:
          need = t.axes;
          break;
      }
      require(values_of(items[k]) == need);
    }
    if (g.mesh == Mesh::points)
      mesh.bytes = saturating_plus(mesh.bytes, saturating_times(mesh.points, kBytesPerPoint));
    return mesh;
  }

  // The points an unstructured mesh's geometry lists: whole points only, and as many in each axis item.
  std::uint64_t unstructured_points(const GeometryType& g, const std::vector<py::object>& items) {
    if (g.items == 1) {
      const std::uint64_t values = values_of(items.front());
      require(values % g.axes == 0);
      return values / g.axes;
    }
    const std::uint64_t points = values_of(items.front());
    for (std::size_t k = 1; k < g.items; ++k) require(values_of(items[k]) == points);
    return points;
  }

  // Cells: the connectivity holds exactly a node of each, or, without one, the points do (the reader
  // numbers them in order); a mixed topology gives each cell at least its type and a node.
  void check_cells(const py::object& topology, const TopologyType& t, MeshSize& mesh) {
    const std::vector<py::object> connectivity = children(topology, "DataItem");
    const bool listed = !connectivity.empty();
    const std::uint64_t ids_held = listed ? values_of(connectivity.front()) : 0;
    if (listed) mesh.items.push_back(connectivity.front());
    mesh.points_only = !listed && t.name == "POLYVERTEX";
    const std::uint64_t nodes = std::max(t.nodes, single_count(topology, "NodesPerElement").value_or(0));
    std::optional<std::uint64_t> cells = single_count(topology, "NumberOfElements");
    if (!cells && attribute(topology, "Dimensions")) cells = product(dimensions(topology));
    if (t.mesh == Mesh::mixed) {
      require(listed);
      mesh.cells = cells.value_or(0);
      require(ids_held >= saturating_times(mesh.cells, 2));
      mixed_.push_back({resolved(connectivity.front()), mesh.cells, mesh.points});
      mesh.bytes = saturating_plus(mesh.bytes, saturating_times(ids_held, kBytesPerValue + kBytesPerId));
    } else {
      // Undeclared, the reader counts the cells from the connectivity or the points.
      mesh.cells = cells.value_or((listed ? ids_held : mesh.points) / nodes);
      const std::uint64_t ids = saturating_times(mesh.cells, nodes);
      require(listed ? ids_held == ids : ids <= mesh.points);
      mesh.bytes = saturating_plus(mesh.bytes, saturating_times(ids, kBytesPerValue + kBytesPerId));
    }
    mesh.bytes = saturating_plus(mesh.bytes, saturating_times(mesh.cells, kBytesPerCell));
  }

  // An attribute's first item must give each point (or cell) one tuple: as many values as the mesh needs
  // times those of a tuple. On a structured grid the reader selects them from the item by the grid's extent,
  // one count per axis of the item (then the tuple's), so the item's axes must be those counts and leave out
  // only counts of one. Values on the whole grid are read on two axes at most; on edges or faces they are not
  // read; a centre of another name leaves the reader's centre unset. Returns the bytes the reader allocates.
  std::uint64_t attribute_bytes(const py::object& field, MeshSize& mesh) {
    const std::vector<py::object> items = children(field, "DataItem");
    if (items.empty()) return 0;  // read as nothing
    const std::vector<std::uint64_t> dims = item_dimensions(items.front());
    const std::uint64_t values = product(dims);
    mesh.items.push_back(items.front());
    const std::string center = upper(attribute(field, "Center").value_or("Node"));
    if (center == "EDGE" || center == "FACE") return 0;
    if (center == "GRID") {
      require(dims.size() <= 2);
      return saturating_times(values, kBytesPerValue);
    }
    require(center == "NODE" || center == "CELL");
    const std::string kind = upper(attribute(field, "AttributeType", "Type").value_or("Scalar"));
    const Width width = width_of(kind, dims);
    require(width.values > 0);
    if (mesh.dims.empty()) {
      require(values == saturating_times(center == "NODE" ? mesh.points : mesh.cells, width.values));
    } else {
      std::vector<std::uint64_t> counts = mesh.dims;
      if (center == "CELL") {
        for (std::uint64_t& n : counts) n = std::max<std::uint64_t>(n - 1, 1);
      }
      if (width.extra_axis) counts.push_back(width.values);
      require(dims.size() <= counts.size() && std::equal(dims.begin(), dims.end(), counts.begin()) &&
              product(std::span(counts).subspan(dims.size())) == 1);
    }
    return saturating_times(values, kBytesPerValue);
  }

  void check_data_item(py::handle item) {
    const std::uint64_t size = product(dimensions(item));
    // A number type the reader does not know leaves the item's type unset.
    const std::string number = upper(attribute(item, "NumberType", "DataType").value_or("Float"));
    require(number == "FLOAT" || number == "INT" || number == "UINT" || number == "CHAR" ||
            number == "UCHAR");
    const std::string type = upper(attribute(item, "ItemType").value_or("Uniform"));
    if (type == "FUNCTION") return;  // its arguments are data items of their own
    require(type == "UNIFORM");
    const std::string format = upper(attribute(item, "Format").value_or("XML"));
    if (format == "XML") {
      require(inline_values(item) == size);
    } else if (format == "HDF") {
      check_hdf5(item, size);
    } else {
      require(format == "BINARY");
      check_binary(item, size);
    }
  }

  // The numbers written in the item, or more than any item holds when one of them is no number of its type.
  std::uint64_t inline_values(py::handle item) {
    const std::string type = upper(attribute(item, "NumberType", "DataType").value_or("Float"));
    const bool integer = type == "INT" || type == "UINT" || type == "CHAR" || type == "UCHAR";
    const std::string text = own_text(item);
    std::uint64_t n = 0;
    for (std::string_view word : words(text)) {
      if (!is_number(word, integer)) return UINT64_MAX;
      ++n;
    }
    return n;
  }

  py::object heavy_path(const std::string& name) { return os_.attr("path").attr("join")(dir_, name); }

  // A file of the item's values, after any bytes it skips. The reader crashes on every zlib stream (its
  // inflating is broken) and reads nothing from a bzip2 one; any other compression it reads as none.
  void check_binary(py::handle item, std::uint64_t size) {
    const std::string name = trimmed(own_text(item));
    require(!name.empty());
    const std::string compression = upper(attribute(item, "Compression").value_or("Raw"));
    require(compression != "ZLIB");
    py::object path = heavy_path(name);
    require(os_.attr("path").attr("isfile")(path).cast<bool>());
    if (compression == "BZIP2") return;
    const std::uint64_t bytes = saturating_times(size, value_bytes(item));
    const std::uint64_t seek = single_count(item, "Seek").value_or(0);
    const std::uint64_t held = os_.attr("path").attr("getsize")(path).cast<std::uint64_t>();
    require(held >= saturating_plus(seek, bytes));
  }

  // The HDF5 file `name`, opened once; None when there is no such file (the reader reads nothing from it).
  // A file that is there but does not open as HDF5 is refused.
  py::object hdf5_file(const std::string& name) {
    auto found = hdf5_files_.find(name);
    if (found != hdf5_files_.end()) return found->second;
    py::object path = heavy_path(name);
    py::object file = py::none();
    if (os_.attr("path").attr("exists")(path).cast<bool>()) {
      try {
        file = h5py_.attr("File")(path, "r");
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        throw Refused{};
      }
    }
    hdf5_files_.emplace(name, file);
    return file;
  }

  // The reader walks a mixed connectivity cell by cell (a type code, the node count of a poly cell, the
  // nodes) and follows whatever it finds there: every code must be one it builds, every count and node fit,
  // and the declared cells use up the values exactly.
  void check_mixed(const Mixed& mixed) {
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> values = heavy_values(mixed.item);
    const std::span<const std::int64_t> v(values.data(), static_cast<std::size_t>(values.size()));
    std::size_t p = 0;
    for (std::uint64_t cell = 0; cell < mixed.cells; ++cell) {
      require(p < v.size());
      const auto found = std::find_if(std::begin(kMixedCells), std::end(kMixedCells),
                                      [&](const MixedCell& c) { return c.code == v[p]; });
      require(found != std::end(kMixedCells));
      ++p;
      std::int64_t nodes = found->nodes;
      if (nodes == 0) {
        require(p < v.size());
        nodes = v[p++];
      }
      require(nodes > 0 && static_cast<std::uint64_t>(nodes) <= v.size() - p);
      for (std::int64_t k = 0; k < nodes; ++k, ++p)
        require(v[p] >= 0 && static_cast<std::uint64_t>(v[p]) < mixed.points);
    }
    require(p == v.size());
  }

  // An item's values as integers, whatever its format (read only for connectivity that must be walked).
  py::object heavy_values(const py::object& item) {
    py::module_ np = import("numpy");
    const std::string format = upper(attribute(item, "Format").value_or("XML"));
    if (format == "XML") return np.attr("array")(py::str(own_text(item)).attr("split")(), "int64");
    const std::string name = trimmed(own_text(item));
    if (format == "HDF") {
      const std::size_t colon = name.find(':');
      return np
          .attr("asarray")(hdf5_file(name.substr(0, colon)).attr("get")(name.substr(colon + 1))[py::tuple()])
          .attr("ravel")();
    }
    const std::string type = upper(attribute(item, "NumberType", "DataType").value_or("Float"));
    const std::string endian = upper(attribute(item, "Endian").value_or("Native"));
    const std::string dtype = std::string(endian == "BIG"      ? ">"
                                          : endian == "LITTLE" ? "<"
                                                               : "=") +
                              (type == "FLOAT"                     ? "f"
                               : type == "UINT" || type == "UCHAR" ? "u"
                                                                   : "i") +
                              std::to_string(value_bytes(item));
    py::object kwargs = py::dict(py::arg("dtype") = dtype, py::arg("count") = product(dimensions(item)),
                                 py::arg("offset") = single_count(item, "Seek").value_or(0));
    return np.attr("fromfile")(heavy_path(name), **kwargs);
  }

  // Whether an HDF5 item names a file or dataset that is not there.
  bool heavy_data_missing(py::handle item) {
    if (upper(attribute(item, "Format").value_or("XML")) != "HDF") return false;
    const std::string where = trimmed(own_text(item));
    const std::size_t colon = where.find(':');
    py::object file = hdf5_file(where.substr(0, colon));
    return file.is_none() || file.attr("get")(where.substr(colon + 1)).is_none();
  }

  // "file:/dataset", the file relative to the XDMF file's directory: the dataset must hold the item's size.
  // A missing file or dataset is left to the reader, which then reads nothing from it; a group, or anything
  // else that is not a dataset, is refused.
  void check_hdf5(py::handle item, std::uint64_t size) {
    const std::string where = trimmed(own_text(item));
    const std::size_t colon = where.find(':');
    require(colon != std::string::npos && colon > 0);
    py::object file = hdf5_file(where.substr(0, colon));
    if (file.is_none()) return;
    const std::string name = where.substr(colon + 1);
    require(!name.empty());
    py::object node = file.attr("get")(name);
    if (node.is_none()) return;
    require(py::isinstance(node, h5py_.attr("Dataset")));
    py::object shape = node.attr("shape");
    require(!shape.is_none());
    std::uint64_t held = 1;
    for (py::handle n : shape) held = saturating_times(held, n.cast<std::uint64_t>());
    require(held == size);
  }
};

}  // namespace

XdmfInput xdmf_input(const py::object& path) {
  if (path.is_none()) return {};
  try {
    return {.readable = true, .text = Check(path).run()};
  } catch (const Refused&) {
    return {};
  } catch (py::error_already_set& e) {
    // A missing lxml or h5py is the caller's to see, as any missing package; anything else the check meets
    // (XML, XInclude or XPath that libxml2 refuses, a file that does not open) gives the reader nothing to
    // read either.
    if (e.matches(PyExc_ImportError) || !e.matches(PyExc_Exception)) throw;
    return {};
  }
}

}  // namespace qp::scene
