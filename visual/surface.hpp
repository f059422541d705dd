#pragma once

#include <cstdint>
#include <string>

#include "pelmora/msg/shape.pb.h"
#include "visual/element.hpp"

class vtkOBJReader;
class vtkPLYReader;
class vtkSTLReader;

namespace pelmora {

// One mesh surface of a body: an STL, OBJ or PLY file under the chain's mesh folder, shaded with
// the surface's material and placed at the surface's pose relative to the link that carries it.
class PELMORA_API VisualSurface : public OffsetElement {
 public:
  static constexpr const char* PACKAGE_PREFIX = "package://";

  VisualSurface();

  const msg::Surface& model() const { return model_; }
  // Counts the models taken, so that a binding can tell whether a model it remembers is current.
  std::uint64_t modelVersion() const { return model_version_; }

  // Asserts that mesh_file_path exists, takes the model and its offset, loads the named mesh
  // (every "package://" removed, joined to mesh_file_path, asserted to exist; see loadMesh for the
  // errors), applies the material and places the element at its offset. A name with a NUL byte is
  // a ValueError.
  // prefix is the mark removed from mesh names (a script's element may set its own).
  void setModel(const msg::Surface& model, const std::string& mesh_file_path,
                const std::string& prefix = PACKAGE_PREFIX);
  // The first half of setModel: the checks, the model and its offset. Returns the mesh file to
  // load (asserted to exist), or empty text when the model names none.
  std::string takeModel(const msg::Surface& model, const std::string& mesh_file_path,
                        const std::string& prefix = PACKAGE_PREFIX);

  // Where a mesh name points: every prefix removed, joined to mesh_file_path.
  static std::string meshFile(const std::string& name, const std::string& mesh_file_path,
                              const std::string& prefix = PACKAGE_PREFIX);

  // The model's file name as stored, "package://" included.
  const std::string& filename() const { return model_.mesh().filename(); }

  // New readers set to filename; none of them opens the file.
  static vtkSmartPointer<vtkOBJReader> loadObj(const std::string& filename);
  static vtkSmartPointer<vtkPLYReader> loadPly(const std::string& filename);
  static vtkSmartPointer<vtkSTLReader> loadStl(const std::string& filename);

  // Reads the mesh through loadMesh (checked, cached) and shows it at scale (> 0 scales).
  // ValueError "Unsupported file extension, '%s'." before the file is touched.
  void createMesh(const std::string& filename, double scale);
  // The lower-cased extension of a mesh file name: ".stl", ".obj" or ".ply"; the ValueError
  // above for any other.
  static std::string meshExtension(const std::string& filename);

 private:
  msg::Surface model_;
  std::uint64_t model_version_ = 0;
};

// Path rules of mesh names, as the host's os.path functions apply them.
namespace mesh_path {
// Every occurrence of prefix removed (exact, case-sensitive).
PELMORA_API std::string removeAll(std::string name, const std::string& prefix);
// The last component's extension from its last dot, dot included; leading dots do not count.
PELMORA_API std::string extension(const std::string& path);
}  // namespace mesh_path

}  // namespace pelmora
