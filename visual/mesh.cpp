#include "visual/mesh.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkFloatArray.h>
#include <vtkIdTypeArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkUnsignedCharArray.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "visual/surface.hpp"

namespace pelmora {
namespace {

// why may quote the file's own bytes: they are escaped here, once for every message.
[[noreturn]] void corrupt(const std::string& path, const std::string& why) {
  throw ValueError("Corrupt mesh file '" + path + "': " + printable(why));
}

std::string lineLabel(std::size_t number) { return "line " + std::to_string(number) + ": "; }

// The start of a word, cut between characters (at most three bytes earlier than the limit).
std::string shown(std::string_view word) {
  constexpr std::size_t kShown = 40;
  if (word.size() <= kShown) return "'" + std::string(word) + "'";
  std::size_t cut = kShown;
  while (cut > kShown - 3 && (static_cast<unsigned char>(word[cut]) & 0xc0) == 0x80) --cut;
  return "'" + std::string(word.substr(0, cut)) + "...'";
}

// --- what a file describes, before it becomes VTK data ----------------------------------------

struct CellList {
  std::vector<vtkIdType> offsets{0};
  std::vector<vtkIdType> connectivity;
  std::size_t size() const { return offsets.size() - 1; }
  void close() { offsets.push_back(static_cast<vtkIdType>(connectivity.size())); }
};

struct MeshBuffers {
  std::vector<float> points;  // x, y, z of each point
  CellList polys, lines, verts;
  std::vector<float> normals;  // per point, when the file has them
  std::vector<float> tcoords;
  std::vector<unsigned char> colors;  // per point, colour_components each
  int color_components = 0;
  std::vector<unsigned char> cell_colors;  // per polygon
  int cell_color_components = 0;
  std::vector<unsigned char> intensity;  // per polygon
  std::vector<vtkIdType> strip_triangles;  // PLY triangle strips, three points each
  std::size_t pointCount() const { return points.size() / 3; }
};

vtkSmartPointer<vtkIdTypeArray> idArray(const std::vector<vtkIdType>& values) {
  auto array = vtkSmartPointer<vtkIdTypeArray>::New();
  array->SetNumberOfValues(static_cast<vtkIdType>(values.size()));
  if (!values.empty()) std::memcpy(array->GetPointer(0), values.data(), values.size() * sizeof(vtkIdType));
  return array;
}

template <typename Array, typename T>
vtkSmartPointer<Array> tupleArray(const std::vector<T>& values, int components, const char* name) {
  auto array = vtkSmartPointer<Array>::New();
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(static_cast<vtkIdType>(values.size() / static_cast<std::size_t>(components)));
  if (!values.empty()) std::memcpy(array->GetPointer(0), values.data(), values.size() * sizeof(T));
  if (name) array->SetName(name);
  return array;
}

vtkSmartPointer<vtkCellArray> cellArray(const CellList& cells) {
  auto array = vtkSmartPointer<vtkCellArray>::New();
  array->SetData(idArray(cells.offsets), idArray(cells.connectivity));
  return array;
}

// The arrays and their names are those VTK's own readers give, so that the mapper colours and
// shades a mesh as it always did.
vtkSmartPointer<vtkPolyData> toPolyData(const std::string& path, const MeshBuffers& mesh) {
  if (mesh.pointCount() == 0 ||
      mesh.polys.size() + mesh.lines.size() + mesh.verts.size() == 0) {
    throw ValueError("Mesh file '" + path + "' holds no geometry");
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(tupleArray<vtkFloatArray>(mesh.points, 3, nullptr));
  data->SetPoints(points);
  if (mesh.verts.size()) data->SetVerts(cellArray(mesh.verts));
  if (mesh.lines.size()) data->SetLines(cellArray(mesh.lines));
  if (mesh.polys.size()) data->SetPolys(cellArray(mesh.polys));
  vtkPointData* pd = data->GetPointData();
  if (mesh.color_components) {
    pd->SetScalars(tupleArray<vtkUnsignedCharArray>(mesh.colors, mesh.color_components,
                                                    mesh.color_components == 4 ? "RGBA" : "RGB"));
  }
  if (!mesh.normals.empty()) pd->SetNormals(tupleArray<vtkFloatArray>(mesh.normals, 3, "Normals"));
  if (!mesh.tcoords.empty()) pd->SetTCoords(tupleArray<vtkFloatArray>(mesh.tcoords, 2, "TCoords"));
  vtkCellData* cd = data->GetCellData();
  if (!mesh.intensity.empty()) {
    cd->AddArray(tupleArray<vtkUnsignedCharArray>(mesh.intensity, 1, "intensity"));
    cd->SetActiveScalars("intensity");
  }
  if (mesh.cell_color_components) {
    cd->AddArray(tupleArray<vtkUnsignedCharArray>(mesh.cell_colors, mesh.cell_color_components,
                                                  mesh.cell_color_components == 4 ? "RGBA" : "RGB"));
    // As VTK's reader: only three-component colours become the active cell scalars.
    cd->SetActiveScalars("RGB");
  }
  return data;
}

// --- text ---------------------------------------------------------------------------------------

// Lines ending in LF, CRLF or CR, without their ending.
class LineReader {
 public:
  LineReader(std::string_view text, std::size_t start) : text_(text), pos_(start) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    line = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (pos_ < text_.size()) {
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
    }
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
  std::size_t number_ = 0;
};

inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits on the given separators into a reused vector.
template <typename Separator>
void splitWords(std::string_view line, std::vector<std::string_view>& out, Separator separator) {
  out.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && separator(line[i])) ++i;
    const std::size_t start = i;
    while (i < n && !separator(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
}

void words(std::string_view line, std::vector<std::string_view>& out) { splitWords(line, out, isBlank); }

// PLY headers are words separated by spaces and tabs (a carriage return left in a line too): any
// other control character stays part of its word.
void headerWords(std::string_view line, std::vector<std::string_view>& out) {
  splitWords(line, out, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

std::string_view withoutPlus(std::string_view word) {
  if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
  return word;
}

bool parseInteger(std::string_view word, long long& out) {
  word = withoutPlus(word);
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
  return ec == std::errc() && end == word.data() + word.size();
}

template <typename T>
bool parseReal(std::string_view word, T& out) {
  word = withoutPlus(word);
  const auto [end, ec] =
      std::from_chars(word.data(), word.data() + word.size(), out, std::chars_format::general);
  if (end != word.data() + word.size() || word.empty()) return false;
  // Values beyond the type's range: what strtod/strtof make of them (infinity or zero).
  if (ec == std::errc::result_out_of_range) {
    const std::string text(word);
    if constexpr (std::is_same_v<T, float>) {
      out = std::strtof(text.c_str(), nullptr);
    } else {
      out = std::strtod(text.c_str(), nullptr);
    }
    return true;
  }
  return ec == std::errc();
}

// Saturating conversion of a file value to VTK's unsigned char colour channels (by way of int,
// as VTK's PLY reader converts them).
unsigned char toByte(double value) {
  if (!(value >= -2147483648.0)) return 0;
  if (value > 2147483647.0) return 255;
  return static_cast<unsigned char>(static_cast<int>(value));
}

bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// --- PLY ----------------------------------------------------------------------------------------

enum class PlyFormat { Ascii, BinaryLittle, BinaryBig };

struct PlyType {
  int size = 0;
  bool is_float = false;
  bool is_signed = false;
};

bool plyType(std::string_view name, PlyType& out) {
  static const std::pair<const char*, PlyType> kTypes[] = {
      {"char", {1, false, true}},    {"int8", {1, false, true}},    {"uchar", {1, false, false}},
      {"uint8", {1, false, false}},  {"short", {2, false, true}},   {"int16", {2, false, true}},
      {"ushort", {2, false, false}}, {"uint16", {2, false, false}}, {"int", {4, false, true}},
      {"int32", {4, false, true}},   {"uint", {4, false, false}},   {"uint32", {4, false, false}},
      {"float", {4, true, true}},    {"float32", {4, true, true}},  {"double", {8, true, true}},
      {"float64", {8, true, true}},
  };
  for (const auto& [text, type] : kTypes) {
    if (name == text) {
      out = type;
      return true;
    }
  }
  return false;
}

// What a property means to the mesh; everything else is read past.
enum class Role { None, X, Y, Z, NX, NY, NZ, Red, Green, Blue, Alpha, U, V, Indices, Strip, Intensity };

bool isIndexList(Role role) { return role == Role::Indices || role == Role::Strip; }

struct PlyProperty {
  std::string name;
  bool is_list = false;
  PlyType count;  // lists only
  PlyType item;   // the value, or a list's items
  Role role = Role::None;
};

struct PlyElement {
  std::string name;
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;
  bool has(Role role) const {
    for (const auto& p : properties) {
      if (p.role == role) return true;
    }
    return false;
  }
};

struct PlyHeader {
  PlyFormat format = PlyFormat::Ascii;
  std::vector<PlyElement> elements;
  std::size_t data_start = 0;
  std::size_t lines = 0;  // the header's, for the line numbers of an ASCII body
};

PlyProperty* findProperty(PlyElement& e, std::string_view name) {
  for (auto& p : e.properties) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Gives the properties VTK's reader takes their roles (the same names and alternatives).
void assignRoles(PlyElement& e) {
  const auto scalar = [&](std::string_view name, Role role) {
    PlyProperty* p = findProperty(e, name);
    if (p && !p->is_list) p->role = role;
    return p && !p->is_list;
  };
  const auto all = [&](std::initializer_list<std::string_view> names) {
    for (auto name : names) {
      const PlyProperty* p = findProperty(e, name);
      if (!p || p->is_list) return false;
    }
    return true;
  };
  if (e.name == "vertex") {
    scalar("x", Role::X), scalar("y", Role::Y), scalar("z", Role::Z);
    if (all({"nx", "ny", "nz"})) scalar("nx", Role::NX), scalar("ny", Role::NY), scalar("nz", Role::NZ);
    if (all({"red", "green", "blue"})) {
      scalar("red", Role::Red), scalar("green", Role::Green), scalar("blue", Role::Blue);
      scalar("alpha", Role::Alpha);
    } else if (all({"diffuse_red", "diffuse_green", "diffuse_blue"})) {
      scalar("diffuse_red", Role::Red), scalar("diffuse_green", Role::Green);
      scalar("diffuse_blue", Role::Blue), scalar("alpha", Role::Alpha);
    }
    if (all({"u", "v"})) {
      scalar("u", Role::U), scalar("v", Role::V);
    } else if (all({"texture_u", "texture_v"})) {
      scalar("texture_u", Role::U), scalar("texture_v", Role::V);
    }
  } else if (e.name == "face" || e.name == "tristrips") {
    PlyProperty* indices = findProperty(e, "vertex_indices");
    if (!indices || !indices->is_list) indices = findProperty(e, "vertex_index");
    if (indices && indices->is_list) indices->role = e.name == "face" ? Role::Indices : Role::Strip;
    if (e.name == "tristrips") return;
    scalar("intensity", Role::Intensity);
    if (all({"red", "green", "blue"})) {
      scalar("red", Role::Red), scalar("green", Role::Green), scalar("blue", Role::Blue);
      scalar("alpha", Role::Alpha);
    }
  }
}

PlyHeader readPlyHeader(const std::string& path, std::string_view text) {
  if (text.empty()) corrupt(path, "empty file");
  LineReader lines(text, 0);
  std::string_view line;
  std::vector<std::string_view> w;
  lines.next(line);
  headerWords(line, w);
  if (w.size() != 1 || w[0] != "ply") corrupt(path, "not a PLY file (its first line is not 'ply')");
  PlyHeader header;
  bool has_format = false;
  bool ended = false;
  while (lines.next(line)) {
    headerWords(line, w);
    if (w.empty()) continue;
    const std::string_view key = w[0];
    const std::string where = lineLabel(lines.number());
    if (key == "end_header") {
      ended = true;
      break;
    }
    if (key == "comment" || key == "obj_info") continue;
    if (key == "format") {
      if (w.size() < 2) corrupt(path, where + "format line without a format");
      if (w[1] == "ascii") {
        header.format = PlyFormat::Ascii;
      } else if (w[1] == "binary_little_endian") {
        header.format = PlyFormat::BinaryLittle;
      } else if (w[1] == "binary_big_endian") {
        header.format = PlyFormat::BinaryBig;
      } else {
        corrupt(path, where + "unknown format " + shown(w[1]));
      }
      has_format = true;
    } else if (key == "element") {
      long long count = 0;
      if (w.size() != 3 || !parseInteger(w[2], count) || count < 0) {
        corrupt(path, where + "an element line must read 'element <name> <count>'");
      }
      // No entry takes less than a byte, so no count beyond the file's length can be true.
      if (static_cast<unsigned long long>(count) > text.size()) {
        corrupt(path, where + "element " + shown(w[1]) + " declares " + std::to_string(count) +
                          " entries, more than the file can hold");
      }
      for (const auto& e : header.elements) {
        if (e.name == w[1]) corrupt(path, where + "element " + shown(e.name) + " declared twice");
      }
      header.elements.push_back({std::string(w[1]), static_cast<std::uint64_t>(count), {}});
    } else if (key == "property") {
      if (header.elements.empty()) corrupt(path, where + "property before any element");
      PlyProperty property;
      if (w.size() == 5 && w[1] == "list") {
        property.is_list = true;
        property.name = std::string(w[4]);
        if (!plyType(w[2], property.count)) corrupt(path, where + "unknown list count type " + shown(w[2]));
        if (!plyType(w[3], property.item)) corrupt(path, where + "unknown list item type " + shown(w[3]));
        if (property.count.is_float) {
          corrupt(path, where + "list " + shown(property.name) + " is counted by a floating-point type");
        }
      } else if (w.size() == 3 && w[1] != "list") {
        property.name = std::string(w[2]);
        if (!plyType(w[1], property.item)) corrupt(path, where + "unknown property type " + shown(w[1]));
      } else {
        corrupt(path, where + "a property line must read 'property <type> <name>' or "
                              "'property list <count type> <item type> <name>'");
      }
      // A name declared again is read past, as VTK's reader reads only the first of its kind.
      header.elements.back().properties.push_back(std::move(property));
    } else if (PlyType unused; w.size() >= 3 && (w[1] == "list" || plyType(w[1], unused))) {
      // Shaped like a declaration: its data could not be laid out without it.
      corrupt(path, where + "unknown header keyword " + shown(key));
    }
    // Any other line is free text: some old exporters wrote comments without the keyword.
  }
  if (!ended) corrupt(path, "the header has no 'end_header' line");
  if (!has_format) corrupt(path, "the header has no 'format' line");
  header.data_start = lines.position();
  header.lines = lines.number();

  PlyElement* vertex = nullptr;
  for (auto& e : header.elements) {
    assignRoles(e);
    if (e.name == "vertex") vertex = &e;
    if (e.count > 0 && e.properties.empty()) {
      corrupt(path, "element " + shown(e.name) + " has entries but no properties");
    }
    if (e.name == "face" && !e.has(Role::Indices)) {
      corrupt(path, "faces without a 'vertex_indices' or 'vertex_index' list");
    }
    if (e.name == "tristrips" && !e.has(Role::Strip)) {
      corrupt(path, "triangle strips without a 'vertex_indices' or 'vertex_index' list");
    }
    for (const auto& p : e.properties) {
      if (isIndexList(p.role) && p.item.is_float) {
        corrupt(path, std::string(p.role == Role::Indices ? "face" : "triangle strip") +
                          " vertex indices of a floating-point type");
      }
    }
  }
  if (!vertex || vertex->count == 0) corrupt(path, "no vertices");
  for (auto [axis, role] : {std::pair{"x", Role::X}, {"y", Role::Y}, {"z", Role::Z}}) {
    if (!vertex->has(role)) corrupt(path, std::string("vertices without '") + axis + "'");
  }
  return header;
}

// The fewest bytes an entry of e can take: one value of each scalar property, each list's count,
// and the one index a face lists at least; in text, a character and a separator for each.
std::uint64_t smallestEntry(const PlyElement& e, bool text) {
  std::uint64_t bytes = 0;
  for (const auto& p : e.properties) {
    const std::uint64_t items = p.is_list ? (p.role == Role::Indices ? 1 : 0) : 1;
    if (text) {
      bytes += 2 * ((p.is_list ? 1 : 0) + items);
    } else {
      bytes += (p.is_list ? static_cast<std::uint64_t>(p.count.size) : 0) +
               items * static_cast<std::uint64_t>(p.item.size);
    }
  }
  return bytes;
}

// Refuses an element whose declared entries the room left cannot hold (in text, the file's last
// value needs no separator after it). Reservations may then follow the count.
void checkRoom(const std::string& path, const PlyElement& e, std::uint64_t room, bool text) {
  const std::uint64_t least = smallestEntry(e, text);
  if (least > 0 && e.count > (room + (text ? 1 : 0)) / least) {
    corrupt(path, "element " + shown(e.name) + " declares " + std::to_string(e.count) +
                      " entries, more than the rest of the file can hold");
  }
}

// Values of one element, filed by role. Messages name the entry's line when one is set.
class PlySink {
 public:
  // room: the bytes the element's entries can take at most (checkRoom has bounded its count).
  PlySink(const std::string& path, MeshBuffers& mesh, const PlyElement& e, std::uint64_t vertices,
          std::uint64_t room, bool text)
      : path_(path), mesh_(mesh), element_(e), vertices_(vertices) {
    const std::size_t n = static_cast<std::size_t>(e.count);
    if (e.name == "vertex") {
      kind_ = Vertex;
      mesh.points.resize(3 * n);
      if (e.has(Role::NX)) mesh.normals.resize(3 * n);
      if (e.has(Role::U)) mesh.tcoords.resize(2 * n);
      if (e.has(Role::Red)) {
        mesh.color_components = e.has(Role::Alpha) ? 4 : 3;
        mesh.colors.resize(static_cast<std::size_t>(mesh.color_components) * n);
      }
    } else if (e.name == "face") {
      kind_ = Face;
      mesh.polys.offsets.reserve(n + 1);
      for (const auto& p : e.properties) {
        if (p.role != Role::Indices) continue;
        // Three corners a face, as far as the room holds that many indices.
        const std::uint64_t index_bytes = text ? 2 : static_cast<std::uint64_t>(p.item.size);
        mesh.polys.connectivity.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(3 * e.count, room / index_bytes)));
      }
      if (e.has(Role::Intensity)) mesh.intensity.resize(n);
      if (e.has(Role::Red)) {
        mesh.cell_color_components = e.has(Role::Alpha) ? 4 : 3;
        mesh.cell_colors.resize(static_cast<std::size_t>(mesh.cell_color_components) * n);
      }
    } else if (e.name == "tristrips") {
      kind_ = Strips;
    }
  }
  bool wanted(const PlyProperty& p) const { return kind_ != Other && p.role != Role::None; }

  // The line of the entry read next (text files); 0 for none.
  void at(std::size_t line) { line_ = line; }
  [[noreturn]] void fail(const std::string& why) const {
    corrupt(path_, (line_ ? lineLabel(line_) : std::string()) + why);
  }

  void count(const PlyProperty& p, long long n, std::uint64_t entry) const {
    if (n < (p.role == Role::Indices ? 1 : 0)) {
      fail(element_.name + " " + std::to_string(entry) + " lists " + std::to_string(n) + " values in " +
           shown(p.name));
    }
  }

  void value(const PlyProperty& p, std::uint64_t i, double v) {
    const std::size_t at = static_cast<std::size_t>(i);
    if (kind_ == Vertex) {
      switch (p.role) {
        case Role::X: mesh_.points[3 * at] = static_cast<float>(v); break;
        case Role::Y: mesh_.points[3 * at + 1] = static_cast<float>(v); break;
        case Role::Z: mesh_.points[3 * at + 2] = static_cast<float>(v); break;
        case Role::NX: mesh_.normals[3 * at] = static_cast<float>(v); break;
        case Role::NY: mesh_.normals[3 * at + 1] = static_cast<float>(v); break;
        case Role::NZ: mesh_.normals[3 * at + 2] = static_cast<float>(v); break;
        case Role::U: mesh_.tcoords[2 * at] = static_cast<float>(v); break;
        case Role::V: mesh_.tcoords[2 * at + 1] = static_cast<float>(v); break;
        case Role::Red: color(mesh_.colors, mesh_.color_components, at, 0, v); break;
        case Role::Green: color(mesh_.colors, mesh_.color_components, at, 1, v); break;
        case Role::Blue: color(mesh_.colors, mesh_.color_components, at, 2, v); break;
        case Role::Alpha: color(mesh_.colors, mesh_.color_components, at, 3, v); break;
        default: break;
      }
    } else {
      switch (p.role) {
        case Role::Intensity: mesh_.intensity[at] = toByte(v); break;
        case Role::Red: color(mesh_.cell_colors, mesh_.cell_color_components, at, 0, v); break;
        case Role::Green: color(mesh_.cell_colors, mesh_.cell_color_components, at, 1, v); break;
        case Role::Blue: color(mesh_.cell_colors, mesh_.cell_color_components, at, 2, v); break;
        case Role::Alpha: color(mesh_.cell_colors, mesh_.cell_color_components, at, 3, v); break;
        default: break;
      }
    }
  }
  // One index of a face or strip list; -1 ends a strip.
  void index(std::uint64_t entry, double v) {
    if (kind_ == Strips && v == -1) {
      strip_.push_back(-1);
      return;
    }
    if (!(v >= 0) || v >= static_cast<double>(vertices_)) {
      fail(element_.name + " " + std::to_string(entry) + " names vertex " +
           std::to_string(static_cast<long long>(v)) + " of " + std::to_string(vertices_));
    }
    (kind_ == Face ? mesh_.polys.connectivity : strip_).push_back(static_cast<vtkIdType>(v));
  }
  void endIndices() {
    if (kind_ == Face) {
      mesh_.polys.close();
      return;
    }
    addStrips();
    strip_.clear();
  }
  void endVertex(std::uint64_t i) {
    if (kind_ == Vertex && !finite3(&mesh_.points[3 * static_cast<std::size_t>(i)])) {
      fail("vertex " + std::to_string(i) + " has a coordinate that is not a finite number");
    }
  }

 private:
  static void color(std::vector<unsigned char>& out, int components, std::size_t at, int channel,
                    double v) {
    if (channel < components) out[static_cast<std::size_t>(components) * at + static_cast<std::size_t>(channel)] = toByte(v);
  }
  // The triangles of the strips in strip_: the k-th of a strip has its first two points swapped
  // when k is odd, so that all turn the same way; degenerate ones (the joins) are dropped.
  void addStrips() {
    std::size_t start = 0;
    for (std::size_t end = 0; end <= strip_.size(); ++end) {
      if (end < strip_.size() && strip_[end] >= 0) continue;
      for (std::size_t k = start; k + 2 < end; ++k) {
        vtkIdType a = strip_[k], b = strip_[k + 1];
        const vtkIdType c = strip_[k + 2];
        if ((k - start) % 2) std::swap(a, b);
        if (a != b && b != c && a != c) mesh_.strip_triangles.insert(mesh_.strip_triangles.end(), {a, b, c});
      }
      start = end + 1;
    }
  }
  enum Kind { Vertex, Face, Strips, Other };
  const std::string& path_;
  MeshBuffers& mesh_;
  const PlyElement& element_;
  std::uint64_t vertices_;
  Kind kind_ = Other;
  std::size_t line_ = 0;
  std::vector<vtkIdType> strip_;  // one entry's list
};

std::string endsEarly(const PlyElement& e, std::uint64_t i) {
  return "element " + shown(e.name) + " declares " + std::to_string(e.count) +
         " entries but the file ends in entry " + std::to_string(i);
}

void readPlyAscii(const std::string& path, std::string_view text, const PlyHeader& header,
                  MeshBuffers& mesh, std::uint64_t vertices) {
  LineReader lines(text, header.data_start);
  std::string_view line;
  std::vector<std::string_view> w;
  for (const auto& e : header.elements) {
    const std::uint64_t room = text.size() - std::min(text.size(), lines.position());
    checkRoom(path, e, room, true);
    PlySink sink(path, mesh, e, vertices, room, true);
    for (std::uint64_t i = 0; i < e.count; ++i) {
      do {
        if (!lines.next(line)) corrupt(path, endsEarly(e, i));
        words(line, w);
      } while (w.empty());
      sink.at(header.lines + lines.number());
      std::size_t at = 0;
      for (const auto& p : e.properties) {
        long long n = 1;
        if (p.is_list) {
          if (at >= w.size()) sink.fail("too few values for " + shown(e.name));
          if (!parseInteger(w[at], n)) sink.fail("list length " + shown(w[at]) + " is not an integer");
          ++at;
          sink.count(p, n, i);
        }
        const bool wanted = sink.wanted(p);
        for (long long k = 0; k < n; ++k, ++at) {
          if (at >= w.size()) sink.fail("too few values for " + shown(e.name));
          double v = 0;
          long long integer = 0;
          if (parseInteger(w[at], integer)) {
            v = static_cast<double>(integer);
            // A floating-point property's "-0" keeps its sign, as in VTK's reader.
            if (integer == 0 && p.item.is_float && w[at][0] == '-') v = -0.0;
          } else if (isIndexList(p.role) || !parseReal(w[at], v)) {
            sink.fail(shown(w[at]) + " is not " + (isIndexList(p.role) ? "a vertex index" : "a number"));
          }
          if (!wanted) continue;
          if (isIndexList(p.role)) {
            sink.index(i, v);
          } else {
            sink.value(p, i, v);
          }
        }
        if (wanted && isIndexList(p.role)) sink.endIndices();
      }
      sink.endVertex(i);
    }
  }
}

// Binary values of any PLY type in the file's byte order (the hosts this builds for are little
// endian).
template <bool kBig>
double readBinary(const unsigned char* b, const PlyType& type) {
  switch (type.size) {
    case 1:
      return type.is_signed ? static_cast<double>(static_cast<std::int8_t>(b[0])) : b[0];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, b, 2);
      if constexpr (kBig) v = __builtin_bswap16(v);
      return type.is_signed ? static_cast<double>(static_cast<std::int16_t>(v)) : v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, b, 4);
      if constexpr (kBig) v = __builtin_bswap32(v);
      if (type.is_float) {
        float f;
        std::memcpy(&f, &v, 4);
        return f;
      }
      return type.is_signed ? static_cast<double>(static_cast<std::int32_t>(v)) : v;
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, b, 8);
      if constexpr (kBig) v = __builtin_bswap64(v);
      double d;
      std::memcpy(&d, &v, 8);
      return d;
    }
  }
}

template <bool kBig>
void readPlyBinary(const std::string& path, std::string_view text, const PlyHeader& header,
                   MeshBuffers& mesh, std::uint64_t vertices) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = header.data_start;
  for (const auto& e : header.elements) {
    checkRoom(path, e, size - pos, false);
    PlySink sink(path, mesh, e, vertices, size - pos, false);
    for (std::uint64_t i = 0; i < e.count; ++i) {
      for (const auto& p : e.properties) {
        std::uint64_t n = 1;
        if (p.is_list) {
          if (static_cast<std::uint64_t>(p.count.size) > size - pos) corrupt(path, endsEarly(e, i));
          const double count = readBinary<kBig>(data + pos, p.count);
          pos += static_cast<std::size_t>(p.count.size);
          sink.count(p, static_cast<long long>(count), i);
          n = static_cast<std::uint64_t>(count);
        }
        const std::uint64_t bytes = n * static_cast<std::uint64_t>(p.item.size);
        if (bytes > size - pos) corrupt(path, endsEarly(e, i));
        if (!sink.wanted(p)) {
          pos += static_cast<std::size_t>(bytes);
          continue;
        }
        if (isIndexList(p.role)) {
          for (std::uint64_t k = 0; k < n; ++k, pos += static_cast<std::size_t>(p.item.size)) {
            sink.index(i, readBinary<kBig>(data + pos, p.item));
          }
          sink.endIndices();
        } else {
          sink.value(p, i, readBinary<kBig>(data + pos, p.item));
          pos += static_cast<std::size_t>(p.item.size);
        }
      }
      sink.endVertex(i);
    }
  }
}

// Strip triangles follow the faces, so that the faces keep their cell values; theirs are white.
void appendStrips(MeshBuffers& mesh) {
  const std::vector<vtkIdType>& ids = mesh.strip_triangles;
  if (ids.empty()) return;
  mesh.polys.connectivity.reserve(mesh.polys.connectivity.size() + ids.size());
  mesh.polys.offsets.reserve(mesh.polys.offsets.size() + ids.size() / 3);
  for (std::size_t i = 0; i < ids.size(); i += 3) {
    mesh.polys.connectivity.insert(mesh.polys.connectivity.end(), ids.begin() + i, ids.begin() + i + 3);
    mesh.polys.close();
  }
  const std::size_t cells = mesh.polys.size();
  if (!mesh.intensity.empty()) mesh.intensity.resize(cells, 255);
  if (mesh.cell_color_components) {
    mesh.cell_colors.resize(cells * static_cast<std::size_t>(mesh.cell_color_components), 255);
  }
}

MeshBuffers readPly(const std::string& path, std::string_view text) {
  const PlyHeader header = readPlyHeader(path, text);
  std::uint64_t vertices = 0;
  for (const auto& e : header.elements) {
    if (e.name == "vertex") vertices = e.count;
  }
  MeshBuffers mesh;
  switch (header.format) {
    case PlyFormat::Ascii: readPlyAscii(path, text, header, mesh, vertices); break;
    case PlyFormat::BinaryLittle: readPlyBinary<false>(path, text, header, mesh, vertices); break;
    case PlyFormat::BinaryBig: readPlyBinary<true>(path, text, header, mesh, vertices); break;
  }
  appendStrips(mesh);
  return mesh;
}

// --- OBJ ----------------------------------------------------------------------------------------

// One reference of a face, line or point: "v", "v/vt", "v//vn" or "v/vt/vn". Indices are 1-based,
// or negative: relative to the end of the list read so far. Indices are 0-based here; -1 is none.
struct ObjCorner {
  std::int64_t v = -1;
  std::int64_t t = -1;
  std::int64_t n = -1;
};

struct ObjCells {
  std::vector<std::size_t> offsets{0};
  std::vector<ObjCorner> corners;
  std::vector<std::size_t> lines;  // the line of each, for messages
  std::size_t size() const { return offsets.size() - 1; }
};

class ObjReader {
 public:
  ObjReader(const std::string& path, std::string_view text) : path_(path), text_(text) {}

  MeshBuffers read() {
    LineReader lines(text_, 0);
    std::string_view line;
    std::string joined;
    std::size_t first = 0;
    bool continuing = false;
    while (lines.next(line)) {
      // A line ending in a backslash goes on in the next one.
      if (!line.empty() && line.back() == '\\') {
        if (!continuing) joined.clear(), first = lines.number();
        continuing = true;
        joined.append(line.substr(0, line.size() - 1)).push_back(' ');
        continue;
      }
      if (continuing) {
        joined.append(line);
        continuing = false;
        command(joined, first);
      } else {
        command(line, lines.number());
      }
    }
    if (continuing) command(joined, first);
    if (mesh_.points.empty()) corrupt(path_, "no vertices");
    return build();
  }

 private:
  void command(std::string_view line, std::size_t number) {
    words(line, w_);
    if (w_.empty()) return;
    const std::string_view cmd = w_[0];
    if (cmd == "v") {
      numbers(number, 3, 3, mesh_.points, 0.0f);
      if (!finite3(&mesh_.points[mesh_.points.size() - 3])) {
        corrupt(path_, lineLabel(number) + "a vertex coordinate is not a finite number");
      }
    } else if (cmd == "vt") {
      numbers(number, 1, 2, texture_, 0.0f);
    } else if (cmd == "vn") {
      numbers(number, 3, 3, normals_, 0.0f);
    } else if (cmd == "f") {
      cells(number, faces_, 3);
    } else if (cmd == "l") {
      cells(number, lines_, 2);
    } else if (cmd == "p") {
      cells(number, points_, 1);
    }
    // Groups, objects, materials, smoothing and free-form geometry do not change the mesh drawn.
  }

  // The first `keep` numbers of the line (at least `need`, missing ones as `fill`); any further
  // words (a 'v' line's weight or colour) are not read.
  void numbers(std::size_t number, std::size_t need, std::size_t keep, std::vector<float>& out,
               float fill) {
    if (w_.size() < need + 1) {
      corrupt(path_, lineLabel(number) + "'" + std::string(w_[0]) + "' needs " + std::to_string(need) +
                         (need == 1 ? " number" : " numbers"));
    }
    for (std::size_t i = 1; i <= keep; ++i) {
      float value = fill;
      if (i < w_.size() && !parseReal(w_[i], value)) {
        if (i <= need) corrupt(path_, lineLabel(number) + shown(w_[i]) + " is not a number");
        value = fill;
      }
      out.push_back(value);
    }
  }

  // An index as written: 1-based, or negative from the end of the list so far; 0 (and what lies
  // before the list's start) is none of its entries.
  bool index(std::string_view piece, std::size_t so_far, std::int64_t& out) const {
    long long value = 0;
    if (!parseInteger(piece, value)) return false;
    if (value < 0) {
      out = static_cast<std::int64_t>(so_far) + value;
      if (out < 0) out = std::numeric_limits<std::int64_t>::max();  // out of range
    } else if (value == 0) {
      out = std::numeric_limits<std::int64_t>::max();
    } else {
      out = value - 1;
    }
    return true;
  }

  void cells(std::size_t number, ObjCells& cells, std::size_t least) {
    if (w_.size() < 2) corrupt(path_, lineLabel(number) + "'" + std::string(w_[0]) + "' without indices");
    if (w_.size() - 1 < least) {
      corrupt(path_, lineLabel(number) + "'" + std::string(w_[0]) + "' needs at least " +
                         std::to_string(least) + (least == 1 ? " vertex" : " vertices"));
    }
    for (std::size_t i = 1; i < w_.size(); ++i) {
      const std::string_view word = w_[i];
      std::string_view pieces[3];
      int n = 0;
      std::size_t start = 0;
      while (true) {
        if (n == 3) corrupt(path_, lineLabel(number) + "bad index " + shown(word));
        const std::size_t slash = word.find('/', start);
        pieces[n++] = word.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
      }
      ObjCorner corner;
      const bool ok = index(pieces[0], mesh_.points.size() / 3, corner.v) &&
                      (n < 2 || (pieces[1].empty() && n == 3) || index(pieces[1], texture_.size() / 2, corner.t)) &&
                      (n < 3 || index(pieces[2], normals_.size() / 3, corner.n));
      if (!ok) corrupt(path_, lineLabel(number) + "bad index " + shown(word));
      if (corner.v == std::numeric_limits<std::int64_t>::max()) {
        corrupt(path_, lineLabel(number) + "vertex index " + std::string(pieces[0]) + " outside the " +
                           std::to_string(mesh_.points.size() / 3) + " vertices read so far");
      }
      cells.corners.push_back(corner);
    }
    cells.offsets.push_back(cells.corners.size());
    cells.lines.push_back(number);
  }

  // Vertex indices past the file's vertices are an error; texture and normal references the file
  // does not hold are dropped from their face, which keeps its geometry.
  void resolve(ObjCells& cells) {
    const auto vertices = static_cast<std::int64_t>(mesh_.points.size() / 3);
    const auto textures = static_cast<std::int64_t>(texture_.size() / 2);
    const auto normals = static_cast<std::int64_t>(normals_.size() / 3);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      bool all_t = true, all_n = true;
      for (std::size_t k = cells.offsets[c]; k < cells.offsets[c + 1]; ++k) {
        ObjCorner& corner = cells.corners[k];
        if (corner.v >= vertices) {
          corrupt(path_, lineLabel(cells.lines[c]) + "vertex index " + std::to_string(corner.v + 1) +
                             " outside 1.." + std::to_string(vertices));
        }
        all_t = all_t && corner.t >= 0 && corner.t < textures;
        all_n = all_n && corner.n >= 0 && corner.n < normals;
      }
      for (std::size_t k = cells.offsets[c]; k < cells.offsets[c + 1]; ++k) {
        if (!all_t) cells.corners[k].t = -1;
        if (!all_n) cells.corners[k].n = -1;
      }
    }
  }

  static void copyCells(const ObjCells& cells, CellList& out) {
    out.connectivity.reserve(cells.corners.size());
    out.offsets.reserve(cells.size() + 1);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      for (std::size_t k = cells.offsets[c]; k < cells.offsets[c + 1]; ++k) {
        out.connectivity.push_back(static_cast<vtkIdType>(cells.corners[k].v));
      }
      out.close();
    }
  }

  // As VTK's reader: the file's points as they are when every face names the same texture and
  // normal entries as its vertices, else a point of its own for every corner of every face.
  MeshBuffers build() {
    resolve(faces_);
    resolve(lines_);
    resolve(points_);
    bool any_t = false, any_n = false, same_t = true, same_n = true;
    for (const auto& c : faces_.corners) {
      any_t = any_t || c.t >= 0;
      any_n = any_n || c.n >= 0;
      same_t = same_t && (c.t < 0 || c.t == c.v);
      same_n = same_n && (c.n < 0 || c.n == c.v);
    }
    const std::size_t count = mesh_.points.size() / 3;
    if ((!any_t || same_t) && (!any_n || same_n)) {
      copyCells(points_, mesh_.verts);
      copyCells(lines_, mesh_.lines);
      copyCells(faces_, mesh_.polys);
      if (any_t) {
        mesh_.tcoords.assign(2 * count, -1.0f);
        for (const auto& c : faces_.corners) {
          if (c.t < 0) continue;
          mesh_.tcoords[2 * static_cast<std::size_t>(c.v)] = texture_[2 * static_cast<std::size_t>(c.t)];
          mesh_.tcoords[2 * static_cast<std::size_t>(c.v) + 1] = texture_[2 * static_cast<std::size_t>(c.t) + 1];
        }
      }
      // The normals belong to the points one by one: those faces name, or all when they match.
      if (any_n || normals_.size() == mesh_.points.size()) {
        mesh_.normals = std::move(normals_);
        mesh_.normals.resize(3 * count, 0.0f);
      }
      return std::move(mesh_);
    }
    MeshBuffers out;
    const std::size_t corners = faces_.corners.size() + lines_.corners.size() + points_.corners.size();
    out.points.reserve(3 * corners);
    if (any_t) out.tcoords.reserve(2 * corners);
    if (any_n) out.normals.reserve(3 * corners);
    const auto corner = [&](const ObjCorner& c, const float* face_normal) {
      const float* p = &mesh_.points[3 * static_cast<std::size_t>(c.v)];
      out.points.insert(out.points.end(), p, p + 3);
      if (any_t) {
        if (c.t >= 0) {
          const float* t = &texture_[2 * static_cast<std::size_t>(c.t)];
          out.tcoords.insert(out.tcoords.end(), t, t + 2);
        } else {
          out.tcoords.insert(out.tcoords.end(), {-1.0f, -1.0f});
        }
      }
      if (any_n) {
        const float* n = c.n >= 0 ? &normals_[3 * static_cast<std::size_t>(c.n)] : face_normal;
        out.normals.insert(out.normals.end(), n, n + 3);
      }
      return static_cast<vtkIdType>(out.points.size() / 3 - 1);
    };
    const float zero[3] = {0, 0, 0};
    for (std::size_t f = 0; f < faces_.size(); ++f) {
      // Faces without normals of their own are shaded flat, by their plane's normal (Newell's).
      float normal[3] = {0, 0, 0};
      if (any_n && faces_.corners[faces_.offsets[f]].n < 0) {
        double sum[3] = {0, 0, 0};
        for (std::size_t k = faces_.offsets[f]; k < faces_.offsets[f + 1]; ++k) {
          const std::size_t next = k + 1 == faces_.offsets[f + 1] ? faces_.offsets[f] : k + 1;
          const float* a = &mesh_.points[3 * static_cast<std::size_t>(faces_.corners[k].v)];
          const float* b = &mesh_.points[3 * static_cast<std::size_t>(faces_.corners[next].v)];
          sum[0] += (static_cast<double>(a[1]) - b[1]) * (static_cast<double>(a[2]) + b[2]);
          sum[1] += (static_cast<double>(a[2]) - b[2]) * (static_cast<double>(a[0]) + b[0]);
          sum[2] += (static_cast<double>(a[0]) - b[0]) * (static_cast<double>(a[1]) + b[1]);
        }
        const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        if (length > 0) {
          for (int i = 0; i < 3; ++i) normal[i] = static_cast<float>(sum[i] / length);
        }
      }
      for (std::size_t k = faces_.offsets[f]; k < faces_.offsets[f + 1]; ++k) {
        out.polys.connectivity.push_back(corner(faces_.corners[k], normal));
      }
      out.polys.close();
    }
    // VTK's reader leaves lines and points out here; they keep theirs, after the faces'.
    for (auto [cells, list] : {std::pair{&lines_, &out.lines}, {&points_, &out.verts}}) {
      for (std::size_t c = 0; c < cells->size(); ++c) {
        for (std::size_t k = cells->offsets[c]; k < cells->offsets[c + 1]; ++k) {
          ObjCorner plain = cells->corners[k];
          plain.t = plain.n = -1;
          list->connectivity.push_back(corner(plain, zero));
        }
        list->close();
      }
    }
    return out;
  }

  const std::string& path_;
  std::string_view text_;
  std::vector<std::string_view> w_;
  MeshBuffers mesh_;
  std::vector<float> texture_;  // u, v of each 'vt'
  std::vector<float> normals_;  // x, y, z of each 'vn'
  ObjCells faces_, lines_, points_;
};

MeshBuffers readObj(const std::string& path, std::string_view text) { return ObjReader(path, text).read(); }

// --- STL ----------------------------------------------------------------------------------------

// Merges equal points as VTK's reader does (its point locator compares coordinates exactly, so
// -0 equals 0), numbering them in the order of their first use, and drops the triangles that
// merging makes degenerate.
class PointMerger {
 public:
  explicit PointMerger(MeshBuffers& mesh, std::size_t expected) : mesh_(mesh) {
    std::size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    mesh_.points.reserve(3 * expected);
  }

  vtkIdType insert(const float* p) {
    std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash(p) & mask;
    while (true) {
      const std::uint32_t id = slots_[slot];
      if (id == kEmpty) break;
      const float* q = &mesh_.points[3 * static_cast<std::size_t>(id)];
      if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) return id;
      slot = (slot + 1) & mask;
    }
    const auto id = static_cast<std::uint32_t>(mesh_.points.size() / 3);
    mesh_.points.insert(mesh_.points.end(), p, p + 3);
    slots_[slot] = id;
    if (2 * (static_cast<std::size_t>(id) + 1) > slots_.size()) grow();
    return id;
  }

  void triangle(const float* a, const float* b, const float* c) {
    const vtkIdType i = insert(a), j = insert(b), k = insert(c);
    if (i == j || i == k || j == k) return;
    mesh_.polys.connectivity.insert(mesh_.polys.connectivity.end(), {i, j, k});
  }

  // Triangles all have three points: the offsets are written once, at the end.
  void finish() {
    const std::size_t n = mesh_.polys.connectivity.size() / 3;
    mesh_.polys.offsets.resize(n + 1);
    for (std::size_t i = 0; i <= n; ++i) mesh_.polys.offsets[i] = static_cast<vtkIdType>(3 * i);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

  static std::size_t hash(const float* p) {
    std::uint32_t key[3];
    for (int i = 0; i < 3; ++i) {
      std::memcpy(&key[i], &p[i], 4);
      if (key[i] == 0x80000000u) key[i] = 0;  // -0
    }
    std::uint64_t h = key[0] * 0x9E3779B97F4A7C15ull;
    h ^= key[1] * 0xC2B2AE3D27D4EB4Full;
    h ^= key[2] * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }

  void grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    const std::size_t count = mesh_.points.size() / 3;
    for (std::size_t id = 0; id < count; ++id) {
      std::size_t slot = hash(&mesh_.points[3 * id]) & mask;
      while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
      slots_[slot] = static_cast<std::uint32_t>(id);
    }
  }

  MeshBuffers& mesh_;
  std::vector<std::uint32_t> slots_;
};

void checkFinite(const std::string& path, const float* v, std::size_t triangle) {
  if (!finite3(v) || !finite3(v + 3) || !finite3(v + 6)) {
    corrupt(path, "triangle " + std::to_string(triangle) + " has a coordinate that is not a finite number");
  }
}

// Binary triangles: as VTK's reader, all the whole 50-byte records after the header (many files
// carry a wrong count; one that claims more than the file holds is refused before this).
MeshBuffers readStlBinary(const std::string& path, std::string_view text) {
  std::size_t records = (text.size() - 84) / 50;
  MeshBuffers mesh;
  mesh.polys.connectivity.reserve(3 * records);
  PointMerger merger(mesh, records / 2 + 16);
  const char* at = text.data() + 84;
  for (std::size_t i = 0; i < records; ++i, at += 50) {
    float v[9];
    std::memcpy(v, at + 12, 36);  // little endian, as the format and the host are
    checkFinite(path, v, i);
    merger.triangle(v, v + 3, v + 6);
  }
  merger.finish();
  return mesh;
}

bool keyword(std::string_view word, const char* expected) {
  const std::size_t n = std::strlen(expected);
  if (word.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(word[i])) != expected[i]) return false;
  }
  return true;
}

// solid [name] { [color ...] facet normal x y z / outer loop / vertex x y z (3 times) / endloop /
// endfacet } endsolid [name], any number of solids, keywords in any case.
MeshBuffers readStlAscii(const std::string& path, std::string_view text) {
  MeshBuffers mesh;
  PointMerger merger(mesh, text.size() / 400 + 16);
  LineReader lines(text, 0);
  std::string_view line;
  std::vector<std::string_view> w;
  enum State { Solid, Facet, Loop, Vertex, EndFacet } state = Solid;
  float v[9];
  int corners = 0;
  std::size_t triangle = 0;
  const auto expect = [&](const char* what) {
    corrupt(path, lineLabel(lines.number()) + "expected '" + what + "', found " + shown(w[0]));
  };
  while (lines.next(line)) {
    words(line, w);
    if (w.empty()) continue;
    switch (state) {
      case Solid:
        if (!keyword(w[0], "solid")) expect("solid");
        state = Facet;
        break;
      case Facet:
        if (keyword(w[0], "facet")) {
          state = Loop;
        } else if (keyword(w[0], "endsolid")) {
          state = Solid;
        } else if (!keyword(w[0], "color")) {
          expect("facet");
        }
        break;
      case Loop:
        if (!keyword(w[0], "outer")) expect("outer loop");
        state = Vertex;
        corners = 0;
        break;
      case Vertex:
        if (keyword(w[0], "endloop")) {
          if (corners != 3) {
            corrupt(path, lineLabel(lines.number()) + "a facet with " + std::to_string(corners) +
                              " vertices, not 3");
          }
          ++triangle;
          merger.triangle(v, v + 3, v + 6);
          state = EndFacet;
          break;
        }
        if (!keyword(w[0], "vertex")) expect("vertex");
        if (corners == 3) {
          corrupt(path, lineLabel(lines.number()) + "a facet with more than 3 vertices");
        }
        if (w.size() < 4) corrupt(path, lineLabel(lines.number()) + "a vertex needs 3 numbers");
        for (int i = 0; i < 3; ++i) {
          if (!parseReal(w[static_cast<std::size_t>(1 + i)], v[3 * corners + i])) {
            corrupt(path, lineLabel(lines.number()) + shown(w[static_cast<std::size_t>(1 + i)]) +
                              " is not a number");
          }
        }
        if (!finite3(v + 3 * corners)) {
          corrupt(path, lineLabel(lines.number()) + "triangle " + std::to_string(triangle) +
                            " has a coordinate that is not a finite number");
        }
        ++corners;
        break;
      case EndFacet:
        if (!keyword(w[0], "endfacet")) expect("endfacet");
        state = Facet;
        break;
    }
  }
  if (state != Solid && state != Facet) corrupt(path, "the file ends inside a facet");
  merger.finish();
  return mesh;
}

// Binary when the triangle count matches the length exactly, or when the file is not ASCII text
// starting with "solid" and the count fits; ASCII otherwise.
MeshBuffers readStl(const std::string& path, std::string_view text) {
  if (text.empty()) corrupt(path, "empty file");
  std::uint32_t count = 0;
  if (text.size() >= 84) {
    std::memcpy(&count, text.data() + 80, 4);  // little endian, as the format and the host are
    if (84 + 50 * static_cast<std::uint64_t>(count) == text.size()) return readStlBinary(path, text);
  }
  std::size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  if (keyword(text.substr(start, 5), "solid")) {
    // Text throughout: no control bytes but white space (a solid's name may be UTF-8).
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b >= 0x20 && b != 0x7f) || isBlank(c);
    });
    if (ascii) return readStlAscii(path, text);
  }
  if (text.size() < 84) corrupt(path, "too short for a binary file and not ASCII text");
  if (84 + 50 * static_cast<std::uint64_t>(count) > text.size()) {
    corrupt(path, "declares " + std::to_string(count) + " triangles but holds " +
                      std::to_string((text.size() - 84) / 50));
  }
  return readStlBinary(path, text);
}

// --- reading and the cache ----------------------------------------------------------------------

std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<FileStamp, vtkSmartPointer<vtkPolyData>>& cache() {
  static auto* entries = new std::map<FileStamp, vtkSmartPointer<vtkPolyData>>();
  return *entries;
}

std::string extensionOf(const std::string& path) { return toLower(mesh_path::extension(path)); }

MeshBuffers readBuffers(const std::string& path, const std::string& ext, std::string_view content) {
  if (ext == ".ply") return readPly(path, content);
  if (ext == ".obj") return readObj(path, content);
  if (ext == ".stl") return readStl(path, content);
  throw ValueError("Unsupported file extension, '" + ext + "'.");
}

}  // namespace

void validateMesh(const std::string& path, const std::string& content) { readMesh(path, content); }

vtkSmartPointer<vtkPolyData> readMesh(const std::string& path, const std::string& content) {
  return toPolyData(path, readBuffers(path, extensionOf(path), content));
}

vtkSmartPointer<vtkPolyData> loadMesh(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
  const std::string ext = extensionOf(path);
  if (ext != ".ply" && ext != ".obj" && ext != ".stl") {
    throw ValueError("Unsupported file extension, '" + ext + "'.");
  }
  const auto key = fileStamp(path);
  if (key) {
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto it = cache().find(*key);
    if (it != cache().end()) return it->second;
  } else {
    // A pipe or device would block the read or give other bytes at every read.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw OSError(errno, path);
    if (S_ISDIR(st.st_mode)) throw OSError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw ValueError("Mesh file '" + path + "' is not a regular file");
  }
  // Read and parse outside the lock.
  const std::string content = readFile(path);
  auto data = readMesh(path, content);
  // Only a file that did not change while it was read is remembered.
  if (key && key->size == static_cast<long long>(content.size())) {
    if (fileStampNow(path) == key) {
      std::lock_guard<std::mutex> lock(cacheMutex());
      auto& entries = cache();
      // Entries nobody else holds any more go first, so the cache cannot grow without bound.
      if (entries.size() >= 256) {
        for (auto it = entries.begin(); it != entries.end();) {
          it = it->second->GetReferenceCount() == 1 ? entries.erase(it) : std::next(it);
        }
      }
      if (entries.size() < 1024) entries.emplace(*key, data);
    }
  }
  return data;
}

void clearMeshCache() {
  std::lock_guard<std::mutex> lock(cacheMutex());
  cache().clear();
}

std::size_t meshCacheSize() {
  std::lock_guard<std::mutex> lock(cacheMutex());
  return cache().size();
}

}  // namespace pelmora
