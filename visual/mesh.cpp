#include "visual/mesh.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <vtkAbstractPolyDataReader.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "visual/surface.hpp"

namespace pelmora {
namespace {

// Longer lines are split by the VTK readers' fixed line buffers, which then misread the rest.
constexpr std::size_t kMaxLine = 4000;
// VTK keeps a face's vertex count in one byte.
constexpr std::uint64_t kMaxFaceVertices = 255;

[[noreturn]] void corrupt(const std::string& path, const std::string& why) {
  throw ValueError("Corrupt mesh file '" + path + "': " + why);
}

// Lines of a text, without their line break (and, where the format allows it, carriage return).
class LineReader {
 public:
  LineReader(std::string_view text, std::size_t start, bool strip_return = true)
      : text_(text), pos_(start), strip_return_(strip_return) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (strip_return_ && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A last line without a break ends at the text's end, not one past it: binary data is read
    // from here on.
    pos_ = end == text_.size() ? end : end + 1;
    ++number_;
    return true;
  }
  std::size_t number() const { return number_; }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_;
  bool strip_return_;
  std::size_t number_ = 0;
};

// Words as the VTK readers split them: PLY on spaces and tabs only (so any other character, a
// carriage return too, is part of a word, and a header keyword so joined is unknown), OBJ on all
// white space.
std::vector<std::string_view> words(std::string_view line, const char* separators = " \t\v\f\r") {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  const auto separator = [&](char c) { return c != '\0' && std::strchr(separators, c) != nullptr; };
  while (i < line.size()) {
    while (i < line.size() && separator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !separator(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

constexpr const char* kPlySeparators = " \t";

bool parseInteger(std::string_view word, long long& out) {
  if (word.empty() || word.size() > 20) return false;
  const std::string text(word);
  errno = 0;
  char* end = nullptr;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

bool parseNumber(std::string_view word) {
  if (word.empty() || word.size() > 64) return false;
  const std::string text(word);
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

std::string lineLabel(std::size_t number) { return "line " + std::to_string(number) + ": "; }

// --- PLY -------------------------------------------------------------------------------------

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

struct PlyProperty {
  std::string name;
  bool is_list = false;
  PlyType count;  // lists only
  PlyType item;   // the value, or a list's items
  bool vertex_indices = false;
};

struct PlyElement {
  std::string name;
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

// Binary values of any PLY type, as the file's byte order has them.
class BinaryCursor {
 public:
  BinaryCursor(std::string_view data, std::size_t pos, bool big) : data_(data), pos_(pos), big_(big) {}
  bool has(std::uint64_t bytes) const { return pos_ <= data_.size() && bytes <= data_.size() - pos_; }
  void skip(std::uint64_t bytes) { pos_ += static_cast<std::size_t>(bytes); }
  // Caller checked has(type.size).
  double read(const PlyType& type) {
    unsigned char b[8];
    std::memcpy(b, data_.data() + pos_, static_cast<std::size_t>(type.size));
    pos_ += static_cast<std::size_t>(type.size);
    const bool host_big = false;  // x86-64 and every target this builds for are little endian
    if (big_ != host_big) {
      for (int i = 0; i < type.size / 2; ++i) std::swap(b[i], b[type.size - 1 - i]);
    }
    switch (type.size) {
      case 1:
        return type.is_signed ? static_cast<double>(static_cast<std::int8_t>(b[0])) : b[0];
      case 2: {
        std::uint16_t v;
        std::memcpy(&v, b, 2);
        return type.is_signed ? static_cast<double>(static_cast<std::int16_t>(v)) : v;
      }
      case 4: {
        if (type.is_float) {
          float f;
          std::memcpy(&f, b, 4);
          return f;
        }
        std::uint32_t v;
        std::memcpy(&v, b, 4);
        return type.is_signed ? static_cast<double>(static_cast<std::int32_t>(v)) : v;
      }
      default: {
        double d;
        std::memcpy(&d, b, 8);
        return d;
      }
    }
  }

 private:
  std::string_view data_;
  std::size_t pos_;
  bool big_;
};

void checkFaceIndex(const std::string& path, double index, std::uint64_t vertices,
                    std::uint64_t face) {
  if (!(index >= 0) || index >= static_cast<double>(vertices)) {
    corrupt(path, "face " + std::to_string(face) + " names vertex " +
                      std::to_string(static_cast<long long>(index)) + " of " +
                      std::to_string(vertices));
  }
}

void checkListCount(const std::string& path, const PlyElement& element,
                    const PlyProperty& property, double count, std::uint64_t instance) {
  const bool face = property.vertex_indices;
  if (!(count >= (face ? 1 : 0)) || count > static_cast<double>(kMaxFaceVertices)) {
    corrupt(path, element.name + " " + std::to_string(instance) + " lists " +
                      std::to_string(static_cast<long long>(count)) + " values in '" +
                      property.name + "'");
  }
}

void validatePly(const std::string& path, std::string_view text) {
  LineReader lines(text, 0, false);
  std::string_view line;
  if (!lines.next(line) || line != "ply") corrupt(path, "no 'ply' first line");
  std::optional<PlyFormat> format;
  std::vector<PlyElement> elements;
  bool ended = false;
  while (lines.next(line)) {
    if (line.size() > kMaxLine) corrupt(path, lineLabel(lines.number()) + "header line too long");
    const auto w = words(line, kPlySeparators);
    if (w.empty()) continue;
    const std::string_view key = w[0];
    if (key == "end_header") {
      ended = true;
      break;
    }
    if (key == "comment" || key == "obj_info") continue;
    if (key == "format") {
      if (w.size() < 2) corrupt(path, lineLabel(lines.number()) + "format without a kind");
      if (w[1] == "ascii") {
        format = PlyFormat::Ascii;
      } else if (w[1] == "binary_little_endian") {
        format = PlyFormat::BinaryLittle;
      } else if (w[1] == "binary_big_endian") {
        format = PlyFormat::BinaryBig;
      } else {
        corrupt(path, "unknown format '" + std::string(w[1]) + "'");
      }
    } else if (key == "element") {
      long long count = 0;
      if (w.size() != 3 || !parseInteger(w[2], count) || count < 0) {
        corrupt(path, lineLabel(lines.number()) + "bad element line");
      }
      // Every instance takes at least one byte, so no count beyond the file's length can be true.
      if (static_cast<unsigned long long>(count) > text.size()) {
        corrupt(path, "element '" + std::string(w[1]) + "' declares " + std::to_string(count) +
                          " entries, more than the file can hold");
      }
      for (const auto& e : elements) {
        if (e.name == w[1]) corrupt(path, "element '" + e.name + "' declared twice");
      }
      elements.push_back({std::string(w[1]), static_cast<std::uint64_t>(count), {}});
    } else if (key == "property") {
      if (elements.empty()) corrupt(path, lineLabel(lines.number()) + "property before any element");
      PlyProperty property;
      if (w.size() == 5 && w[1] == "list") {
        property.is_list = true;
        property.name = std::string(w[4]);
        if (!plyType(w[2], property.count) || !plyType(w[3], property.item)) {
          corrupt(path, lineLabel(lines.number()) + "unknown list type");
        }
        // VTK keeps list lengths in one byte.
        if (property.count.is_float || property.count.size != 1) {
          corrupt(path, "list '" + property.name + "' counts with type '" + std::string(w[2]) +
                            "'; only one-byte counts (uchar) are supported");
        }
        property.vertex_indices =
            elements.back().name == "face" && property.name == "vertex_indices";
        if (property.vertex_indices && property.item.is_float) {
          corrupt(path, "face vertex indices of type '" + std::string(w[3]) + "'");
        }
      } else if (w.size() == 3) {
        property.name = std::string(w[2]);
        if (!plyType(w[1], property.item)) {
          corrupt(path, lineLabel(lines.number()) + "unknown type '" + std::string(w[1]) + "'");
        }
      } else {
        corrupt(path, lineLabel(lines.number()) + "bad property line");
      }
      for (const auto& p : elements.back().properties) {
        if (p.name == property.name) corrupt(path, "property '" + p.name + "' declared twice");
      }
      elements.back().properties.push_back(std::move(property));
    } else {
      corrupt(path, lineLabel(lines.number()) + "unknown header line");
    }
  }
  if (!ended) corrupt(path, "no end_header");
  if (!format) corrupt(path, "no format line");

  const PlyElement* vertex = nullptr;
  for (const auto& e : elements) {
    if (e.name == "vertex") vertex = &e;
    if (e.count > 0 && e.properties.empty()) {
      corrupt(path, "element '" + e.name + "' has entries but no properties");
    }
    if (e.name == "face") {
      bool has_indices = false;
      for (const auto& p : e.properties) has_indices = has_indices || p.vertex_indices;
      if (!has_indices) corrupt(path, "faces without a 'vertex_indices' list");
    }
  }
  if (!vertex || vertex->count == 0) corrupt(path, "no vertices");
  for (const char* axis : {"x", "y", "z"}) {
    bool found = false;
    for (const auto& p : vertex->properties) found = found || (p.name == axis && !p.is_list);
    if (!found) corrupt(path, std::string("vertices without '") + axis + "'");
  }
  const std::uint64_t vertices = vertex->count;

  if (*format == PlyFormat::Ascii) {
    for (const auto& e : elements) {
      for (std::uint64_t i = 0; i < e.count; ++i) {
        if (!lines.next(line)) {
          corrupt(path, "element '" + e.name + "' declares " + std::to_string(e.count) +
                            " entries but the file ends after " + std::to_string(i));
        }
        if (line.size() > kMaxLine) corrupt(path, lineLabel(lines.number()) + "line too long");
        const auto w = words(line, kPlySeparators);
        std::size_t at = 0;
        for (const auto& p : e.properties) {
          std::uint64_t n = 1;
          if (p.is_list) {
            long long count = 0;
            if (at >= w.size() || !parseInteger(w[at], count)) {
              corrupt(path, lineLabel(lines.number()) + "missing list length");
            }
            ++at;
            checkListCount(path, e, p, static_cast<double>(count), i);
            n = static_cast<std::uint64_t>(count);
          }
          for (std::uint64_t k = 0; k < n; ++k, ++at) {
            if (at >= w.size()) corrupt(path, lineLabel(lines.number()) + "too few values");
            if (p.item.is_float) {
              if (!parseNumber(w[at])) corrupt(path, lineLabel(lines.number()) + "not a number");
              continue;
            }
            long long value = 0;
            if (!parseInteger(w[at], value)) corrupt(path, lineLabel(lines.number()) + "not an integer");
            if (p.vertex_indices) checkFaceIndex(path, static_cast<double>(value), vertices, i);
          }
        }
      }
    }
    return;
  }

  BinaryCursor cursor(text, lines.position(), *format == PlyFormat::BinaryBig);
  for (const auto& e : elements) {
    for (std::uint64_t i = 0; i < e.count; ++i) {
      for (const auto& p : e.properties) {
        std::uint64_t n = 1;
        if (p.is_list) {
          if (!cursor.has(static_cast<std::uint64_t>(p.count.size))) {
            corrupt(path, "element '" + e.name + "' declares " + std::to_string(e.count) +
                              " entries but the file ends in entry " + std::to_string(i));
          }
          const double count = cursor.read(p.count);
          checkListCount(path, e, p, count, i);
          n = static_cast<std::uint64_t>(count);
        }
        const std::uint64_t bytes = n * static_cast<std::uint64_t>(p.item.size);
        if (!cursor.has(bytes)) {
          corrupt(path, "element '" + e.name + "' declares " + std::to_string(e.count) +
                            " entries but the file ends in entry " + std::to_string(i));
        }
        if (!p.vertex_indices) {
          cursor.skip(bytes);
          continue;
        }
        for (std::uint64_t k = 0; k < n; ++k) checkFaceIndex(path, cursor.read(p.item), vertices, i);
      }
    }
  }
}

// --- OBJ -------------------------------------------------------------------------------------

// One reference of a face, line or point: "v", "v/vt", "v//vn" or "v/vt/vn", each 1-based and
// within the counts of the file; only the texture index of the last form may be left out.
void checkObjReference(const std::string& path, std::size_t line, std::string_view word,
                       const std::uint64_t counts[3]) {
  static const char* kKinds[3] = {"vertex", "texture coordinate", "normal"};
  std::string_view pieces[3];
  int n = 0;
  std::size_t start = 0;
  while (true) {
    if (n == 3) corrupt(path, lineLabel(line) + "bad index '" + std::string(word) + "'");
    const std::size_t slash = word.find('/', start);
    pieces[n++] = word.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                      : slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (int part = 0; part < n; ++part) {
    if (pieces[part].empty() && part == 1 && n == 3) continue;
    long long index = 0;
    if (!parseInteger(pieces[part], index)) {
      corrupt(path, lineLabel(line) + "bad index '" + std::string(word) + "'");
    }
    if (index < 1 || static_cast<unsigned long long>(index) > counts[part]) {
      corrupt(path, lineLabel(line) + kKinds[part] + " index " + std::to_string(index) +
                        " outside 1.." + std::to_string(counts[part]));
    }
  }
}

void validateObj(const std::string& path, std::string_view text) {
  // Lines ending in a backslash continue on the next one, as VTK reads them.
  struct Line {
    std::size_t number;
    std::string text;
  };
  std::vector<Line> logical;
  {
    LineReader lines(text, 0);
    std::string_view line;
    std::string pending;
    std::size_t first = 0;
    while (lines.next(line)) {
      if (line.size() > kMaxLine) corrupt(path, lineLabel(lines.number()) + "line too long");
      if (pending.empty()) first = lines.number();
      if (!line.empty() && line.back() == '\\') {
        pending.append(line.substr(0, line.size() - 1)).push_back(' ');
        if (pending.size() > kMaxLine) corrupt(path, lineLabel(first) + "line too long");
        continue;
      }
      pending.append(line);
      if (pending.size() > kMaxLine) corrupt(path, lineLabel(first) + "line too long");
      const auto w = words(pending);
      // Only the lines that matter are kept, so a long comment costs nothing twice.
      if (!w.empty() && (w[0] == "v" || w[0] == "vt" || w[0] == "vn" || w[0] == "f" ||
                         w[0] == "l" || w[0] == "p")) {
        logical.push_back({first, pending});
      }
      pending.clear();
    }
  }
  std::uint64_t counts[3] = {0, 0, 0};
  for (const auto& line : logical) {
    const auto w = words(line.text);
    int need = 0;
    int kind = -1;
    if (w[0] == "v") {
      need = 3, kind = 0;
    } else if (w[0] == "vt") {
      need = 2, kind = 1;
    } else if (w[0] == "vn") {
      need = 3, kind = 2;
    }
    if (kind < 0) continue;
    if (w.size() < static_cast<std::size_t>(need) + 1) {
      corrupt(path, lineLabel(line.number) + "'" + std::string(w[0]) + "' needs " +
                        std::to_string(need) + " numbers");
    }
    for (int i = 1; i <= need; ++i) {
      if (!parseNumber(w[static_cast<std::size_t>(i)])) {
        corrupt(path, lineLabel(line.number) + "not a number '" + std::string(w[static_cast<std::size_t>(i)]) + "'");
      }
    }
    ++counts[kind];
  }
  if (counts[0] == 0) corrupt(path, "no vertices");
  for (const auto& line : logical) {
    const auto w = words(line.text);
    if (w[0] != "f" && w[0] != "l" && w[0] != "p") continue;
    if (w.size() < 2) corrupt(path, lineLabel(line.number) + "'" + std::string(w[0]) + "' without indices");
    for (std::size_t i = 1; i < w.size(); ++i) checkObjReference(path, line.number, w[i], counts);
  }
}

// --- STL -------------------------------------------------------------------------------------

// VTK sizes its arrays by a binary file's triangle count. Either the count fits in the file, or
// the file must be ASCII text throughout, starting with "solid", so that no reader can take it
// for binary; an empty result is refused after reading.
void validateStl(const std::string& path, std::string_view text) {
  if (text.empty()) corrupt(path, "empty file");
  if (text.size() >= 84) {
    std::uint32_t count;
    std::memcpy(&count, text.data() + 80, 4);  // little endian, as the format and the host are
    if (84 + 50 * static_cast<std::uint64_t>(count) <= text.size()) return;
  }
  // Printable text and the white space VTK counts as text only: any other control byte (a few
  // in its first 256 bytes) makes VTK's reader judge the file binary and trust its count.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r';
  });
  std::size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  if (ascii && text.compare(start, 5, "solid") == 0) return;
  if (text.size() < 84) corrupt(path, "too short for a binary file and not ASCII text");
  std::uint32_t count;
  std::memcpy(&count, text.data() + 80, 4);
  corrupt(path, "declares " + std::to_string(count) + " triangles but holds " +
                    std::to_string((text.size() - 84) / 50));
}

// --- reading and the cache -------------------------------------------------------------------

class ErrorCollector {
 public:
  explicit ErrorCollector(vtkAlgorithm* reader) {
    callback_ = vtkSmartPointer<vtkCallbackCommand>::New();
    callback_->SetClientData(this);
    callback_->SetCallback([](vtkObject*, unsigned long, void* self, void* data) {
      auto* collector = static_cast<ErrorCollector*>(self);
      if (collector->message_.empty() && data) collector->message_ = static_cast<const char*>(data);
      if (collector->message_.empty()) collector->message_ = "read error";
    });
    reader->AddObserver(vtkCommand::ErrorEvent, callback_);
  }
  const std::string& message() const { return message_; }

 private:
  vtkSmartPointer<vtkCallbackCommand> callback_;
  std::string message_;
};

// VTK's error text is "ERROR: In <source>, line <n>\n<class> (<address>): <message>\n": the
// message alone is what a user can act on.
std::string vtkMessage(const std::string& text) {
  std::size_t end = text.find_last_not_of("\n ");
  if (end == std::string::npos) return "read error";
  const std::size_t start = text.rfind('\n', end);
  std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
  const std::size_t address = line.find(" (0x");
  const std::size_t colon = line.find("): ");
  if (address != std::string::npos && colon != std::string::npos && address < colon) {
    line = line.substr(colon + 3);
  }
  return line;
}

vtkSmartPointer<vtkPolyData> readValidated(const std::string& path, const std::string& ext,
                                           const std::string& content) {
  vtkSmartPointer<vtkAbstractPolyDataReader> file_reader;
  vtkSmartPointer<vtkPLYReader> ply;
  vtkAlgorithm* reader = nullptr;
  if (ext == ".ply") {
    ply = vtkSmartPointer<vtkPLYReader>::New();
    // From the bytes just checked: the file may change after the check.
    ply->SetFileName(path.c_str());
    ply->ReadFromInputStringOn();
    ply->SetInputString(content);
    reader = ply;
  } else {
    if (ext == ".obj") {
      file_reader = vtkSmartPointer<vtkOBJReader>::New();
    } else {
      file_reader = vtkSmartPointer<vtkSTLReader>::New();
    }
    file_reader->SetFileName(path.c_str());
    reader = file_reader;
  }
  ErrorCollector errors(reader);
  reader->Update();
  if (!errors.message().empty()) {
    throw ValueError("Cannot read mesh file '" + path + "': " + vtkMessage(errors.message()));
  }
  auto* output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  if (!output || output->GetNumberOfPoints() == 0 || output->GetNumberOfCells() == 0) {
    throw ValueError("Mesh file '" + path + "' holds no geometry");
  }
  auto data = vtkSmartPointer<vtkPolyData>::New();
  data->ShallowCopy(output);
  return data;
}

std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<FileStamp, vtkSmartPointer<vtkPolyData>>& cache() {
  static auto* entries = new std::map<FileStamp, vtkSmartPointer<vtkPolyData>>();
  return *entries;
}

std::string extensionOf(const std::string& path) { return toLower(mesh_path::extension(path)); }

}  // namespace

void validateMesh(const std::string& path, const std::string& content) {
  const std::string ext = extensionOf(path);
  if (ext == ".ply") {
    validatePly(path, content);
  } else if (ext == ".obj") {
    validateObj(path, content);
  } else if (ext == ".stl") {
    validateStl(path, content);
  } else {
    throw ValueError("Unsupported file extension, '" + ext + "'.");
  }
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
    // VTK's readers open the file again by name: a pipe or device would block them or give
    // other bytes than those checked.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw OSError(errno, path);
    if (S_ISDIR(st.st_mode)) throw OSError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) throw ValueError("Mesh file '" + path + "' is not a regular file");
  }
  // Read and parse outside the lock: VTK may report through hosts that take their own locks.
  const std::string content = readFile(path);
  validateMesh(path, content);
  auto data = readValidated(path, ext, content);
  // Only a file that did not change while it was read is remembered.
  if (key && key->size == static_cast<long long>(content.size())) {
    if (fileStamp(path) == key) {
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
