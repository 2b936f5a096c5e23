// The XML is read with the interpreter's ElementTree: an XML parser that is complete (entities of the
// document type, character references, CDATA, any encoding) reads the same elements as the reader's libxml2,
// and one hardened against entity expansion keeps the check itself safe. Sizes are parsed and inline values
// counted here, natively.
#include "scene/xdmf_check.hpp"

#include <Python.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/imports.hpp"
#include "runtime/raise.hpp"
#include "scene/hdf5_extent.hpp"

namespace qp::scene {

namespace {

// Thrown inside the check when the file is not one to hand to the reader.
struct Refused {};

void require(bool condition) {
  if (!condition) throw Refused{};
}

// libxml2 refuses documents nested deeper, so no file the reader reads is.
constexpr int kMaxDepth = 256;
// Files including files, as deep as ElementTree's own XInclude allows.
constexpr int kMaxIncludeDepth = 6;
// Sizes are counted up to this and no further, so products cannot overflow.
constexpr std::uint64_t kTooMany = kMaxXdmfValues + 1;

std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kTooMany / b ? kTooMany : std::min(a * b, kTooMany);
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

// A decimal count, kTooMany past the limit; refused unless it is one.
std::uint64_t count(std::string_view word) {
  require(!word.empty() && std::all_of(word.begin(), word.end(), is_digit));
  std::uint64_t n = 0;
  for (char c : word) n = std::min(n * 10 + static_cast<std::uint64_t>(c - '0'), kTooMany);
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

std::string text_of(const py::object& text) {
  if (text.is_none()) return {};
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (utf8 == nullptr) fail();
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::string tag_of(py::handle element) {
  return py::str(element.attr("tag")).cast<std::string>();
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

// An XInclude element, in the namespace of either XInclude version, as libxml2 takes both.
bool is_include(py::handle element) {
  const std::string tag = tag_of(element);
  return tag == "{http://www.w3.org/2001/XInclude}include" ||
         tag == "{http://www.w3.org/2003/XInclude}include";
}

std::vector<py::object> children(py::handle element, std::string_view tag) {
  std::vector<py::object> out;
  for (py::handle child : element) {
    if (tag_of(child) == tag) out.push_back(py::reinterpret_borrow<py::object>(child));
  }
  return out;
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

// The whitespace-separated counts of a Dimensions attribute (at least one), each within the limit.
std::vector<std::uint64_t> dimensions(py::handle element) {
  const std::optional<std::string> text = attribute(element, "Dimensions");
  require(text.has_value());
  std::vector<std::uint64_t> out;
  for (std::string_view word : words(*text)) out.push_back(count(word));
  require(!out.empty());
  return out;
}

std::uint64_t product(std::span<const std::uint64_t> factors) {
  std::uint64_t n = 1;
  for (std::uint64_t f : factors) n = times(n, f);
  return n;
}

class Check {
 public:
  explicit Check(const py::object& path)
      : et_(import("xml.etree.ElementTree")),
        os_(import("os")),
        deepcopy_(import("copy").attr("deepcopy")),
        dir_(os_.attr("path").attr("dirname")(path)),
        document_(read(path)) {
    expand_includes(document_, document_, dir_, 0);
  }

  void run() { check(document_[py::int_(0)], 0); }

 private:
  py::module_ et_, os_;
  py::object deepcopy_;
  py::object dir_;       // where the reader looks for heavy-data files named relatively
  py::object document_;  // an element holding the document's root, so that absolute paths can be looked up

  py::object read(const py::object& file) {
    py::object root = et_.attr("parse")(file).attr("getroot")();
    require_depth(root, 0);
    py::object document = et_.attr("Element")("document");
    document.attr("append")(root);
    return document;
  }

  void require_depth(py::handle element, int depth) {
    require(depth <= kMaxDepth);
    for (py::handle child : element) require_depth(child, depth + 1);
  }

  // The elements that the absolute path `path` names in `document`, in ElementTree's subset of XPath, which
  // covers the paths XDMF files use ("/Xdmf/Domain/Grid[1]/Geometry", "//Grid[@Name='mesh']").
  py::list select(const py::object& document, const std::string& path) {
    require(!path.empty() && path.front() == '/');
    try {
      return document.attr("findall")("." + path);
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_SyntaxError) || e.matches(PyExc_KeyError)) throw Refused{};
      throw;
    }
  }

  // Replaces every XInclude element under `parent` by what it names, as libxml2 does before the reader
  // sees the document: the elements its xpointer(...) path selects (in this document when it has no href),
  // or the whole document of its href.
  void expand_includes(py::handle parent, const py::object& document, const py::object& dir, int nesting) {
    for (std::size_t i = 0; i < py::len(parent);) {
      py::object include = parent[py::int_(i)];
      if (!is_include(include)) {
        expand_includes(include, document, dir, nesting);
        ++i;
        continue;
      }
      require(upper(attribute(include, "parse").value_or("xml")) == "XML" && nesting < kMaxIncludeDepth);
      const std::optional<std::string> href = attribute(include, "href");
      const std::optional<std::string> pointer = attribute(include, "xpointer");
      py::object source = document;
      py::object source_dir = dir;
      if (href && !href->empty()) {
        py::object file = os_.attr("path").attr("join")(dir, *href);
        source = read(file);
        source_dir = os_.attr("path").attr("dirname")(file);
        expand_includes(source, source, source_dir, nesting + 1);
      }
      py::list nodes;
      if (pointer) {
        const std::string text = trimmed(*pointer);
        const std::string_view scheme = "xpointer(";
        require(text.starts_with(scheme) && text.ends_with(')'));
        nodes = select(source, text.substr(scheme.size(), text.size() - scheme.size() - 1));
      } else {
        require(!source.is(document));  // a document including itself whole
        nodes.append(source[py::int_(0)]);
      }
      require(py::len(nodes) > 0);
      py::list copies;
      for (py::handle node : nodes) {
        // An element of this document that still holds an XInclude could hold this one.
        for (py::handle inner : node.attr("iter")()) require(!is_include(inner));
        copies.append(deepcopy_(node));
      }
      copies[py::len(copies) - 1].attr("tail") = include.attr("tail");
      parent.attr("__setitem__")(py::slice(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(i) + 1, 1),
                                 copies);
      i += py::len(copies);
    }
  }

  // The element a Reference names, which the reader reads in place of the referring one. It must be of the
  // same kind and hold no reference itself: a reference into itself or its parents never ends.
  py::object referenced(py::handle element) {
    const std::string how = *attribute(element, "Reference");
    const std::string path = trimmed(upper(how) == "XML" ? text_of(element.attr("text")) : how);
    py::list found = select(document_, path);
    require(py::len(found) > 0);
    py::object target = found[0];
    require(tag_of(target) == tag_of(element));
    for (py::handle inner : target.attr("iter")()) require(!attribute(inner, "Reference"));
    return target;
  }

  py::object resolved(py::handle element) {
    if (attribute(element, "Reference")) return referenced(element);
    return py::reinterpret_borrow<py::object>(element);
  }

  // The values a data item declares, following its reference.
  std::uint64_t values_of(py::handle item) {
    const std::vector<std::uint64_t> dims = dimensions(resolved(item));
    return product(dims);
  }

  void check(py::handle element, int depth) {
    require(depth <= kMaxDepth);
    if (attribute(element, "Reference")) {
      referenced(element);  // what it names is checked where it stands
      return;
    }
    const std::string tag = tag_of(element);
    if (tag == "Domain") {
      require(!children(element, "Grid").empty());
    } else if (tag == "Grid") {
      check_grid(element);
    } else if (tag == "DataItem") {
      check_data_item(element);
    }
    for (py::handle child : element) check(child, depth + 1);
  }

  void check_grid(py::handle grid) {
    const std::string type = upper(attribute(grid, "GridType").value_or("Uniform"));
    if (type == "COLLECTION" || type == "TREE") {
      require(!children(grid, "Grid").empty());
      return;
    }
    require(type == "UNIFORM");
    const std::vector<py::object> topology = children(grid, "Topology");
    const std::vector<py::object> geometry = children(grid, "Geometry");
    require(!topology.empty() && !geometry.empty());
    const std::vector<std::uint64_t> dims =
        check_mesh(resolved(topology.front()), resolved(geometry.front()));
    if (dims.empty()) return;
    for (const py::object& field : children(grid, "Attribute"))
      check_structured_attribute(resolved(field), dims);
  }

  // The topology's type and sizes, and a geometry of the kind it needs whose data items hold every point.
  // Returns the dimensions of a structured mesh, none for cells.
  std::vector<std::uint64_t> check_mesh(const py::object& topology, const py::object& geometry) {
    const TopologyType& t = named(kTopologies, attribute(topology, "TopologyType", "Type"));
    const GeometryType& g = named(kGeometries, attribute(geometry, "GeometryType", "Type").value_or("XYZ"));
    require(g.mesh == (t.mesh == Mesh::mixed ? Mesh::points : t.mesh));
    const std::vector<py::object> items = children(geometry, "DataItem");
    require(items.size() >= g.items);
    if (t.axes == 0) {
      check_cells(topology, t);
      return {};
    }
    const std::vector<std::uint64_t> dims = dimensions(topology);  // slowest axis first: z y x
    require(dims.size() == t.axes &&
            std::all_of(dims.begin(), dims.end(), [](std::uint64_t n) { return n > 0; }));
    const std::uint64_t points = product(dims);
    require(points <= kMaxXdmfValues);
    if (g.mesh != Mesh::points) require(g.axes == t.axes);
    for (std::size_t k = 0; k < g.items; ++k) {
      std::uint64_t need = 0;
      switch (g.mesh) {
        case Mesh::points:
          need = g.items == 1 ? times(points, g.axes) : points;
          break;
        case Mesh::rectilinear:
          need = dims[t.axes - 1 - k];
          break;
        default:
          need = t.axes;
          break;
      }
      require(values_of(items[k]) >= need);
    }
    return dims;
  }

  // The reader picks a structured grid's attribute values by the grid's extent, so they must cover every
  // point (or cell) with as many components as the attribute's type has.
  void check_structured_attribute(const py::object& field, const std::vector<std::uint64_t>& dims) {
    const std::vector<py::object> items = children(field, "DataItem");
    if (items.empty()) return;  // read as nothing
    const std::string center = upper(attribute(field, "Center").value_or("Node"));
    std::uint64_t tuples = 0;
    if (center == "NODE") {
      tuples = product(dims);
    } else if (center == "CELL") {
      tuples = 1;
      for (std::uint64_t n : dims) tuples = times(tuples, std::max<std::uint64_t>(n - 1, 1));
    } else {
      return;
    }
    const std::string kind = upper(attribute(field, "AttributeType", "Type").value_or("Scalar"));
    const std::uint64_t components = kind == "VECTOR" ? 3 : kind == "TENSOR" ? 9 : kind == "TENSOR6" ? 6 : 1;
    require(values_of(items.front()) >= times(tuples, components));
  }

  // Cells: as many as declared fit within the limit, and the connectivity holds a node of each.
  void check_cells(const py::object& topology, const TopologyType& t) {
    std::uint64_t cells = 0;
    if (const std::optional<std::uint64_t> n = single_count(topology, "NumberOfElements")) {
      cells = *n;
    } else if (attribute(topology, "Dimensions")) {
      cells = product(dimensions(topology));
    } else {
      return;  // the reader counts them from the connectivity or the points
    }
    const std::uint64_t nodes = std::max(t.nodes, single_count(topology, "NodesPerElement").value_or(0));
    const std::uint64_t ids = times(cells, nodes);
    require(ids <= kMaxXdmfValues);
    const std::vector<py::object> connectivity = children(topology, "DataItem");
    if (t.mesh != Mesh::mixed && !connectivity.empty()) require(values_of(connectivity.front()) >= ids);
  }

  void check_data_item(py::handle item) {
    const std::uint64_t size = product(dimensions(item));
    require(size <= kMaxXdmfValues);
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
    }
  }

  // The numbers written in the item, or more than any item holds when one of them is no number of its type.
  std::uint64_t inline_values(py::handle item) {
    const std::string type = upper(attribute(item, "NumberType", "DataType").value_or("Float"));
    const bool integer = type == "INT" || type == "UINT" || type == "CHAR" || type == "UCHAR";
    const std::string text = text_of(item.attr("text"));
    std::uint64_t n = 0;
    for (std::string_view word : words(text)) {
      if (!is_number(word, integer)) return kTooMany;
      ++n;
    }
    return n;
  }

  // "file:/dataset", the file relative to the XDMF file's directory: the dataset must hold the item's size.
  // A file or dataset that does not open is left to the reader, which then reads nothing from it.
  void check_hdf5(py::handle item, std::uint64_t size) {
    const std::string where = trimmed(text_of(item.attr("text")));
    const std::size_t colon = where.find(':');
    require(colon != std::string::npos && colon > 0);
    py::object file = os_.attr("path").attr("join")(dir_, where.substr(0, colon));
    const std::string file_bytes = os_.attr("fsencode")(file).cast<std::string>();
    if (const std::optional<std::uint64_t> held = hdf5_dataset_values(file_bytes, where.substr(colon + 1))) {
      require(*held == size);
    }
  }
};

}  // namespace

bool xdmf_readable(const py::object& path) {
  if (path.is_none()) return false;
  try {
    Check(path).run();
    return true;
  } catch (const Refused&) {
    return false;
  } catch (py::error_already_set& e) {
    // XML that does not parse (ElementTree's ParseError is a SyntaxError) and files that do not open give
    // the reader nothing either.
    if (e.matches(PyExc_SyntaxError) || e.matches(PyExc_OSError) || e.matches(PyExc_UnicodeError) ||
        e.matches(PyExc_RecursionError))
      return false;
    throw;
  }
}

}  // namespace qp::scene
