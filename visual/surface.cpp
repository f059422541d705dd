/*
 * Shows a surface message as a shaded mesh. setModel first has takeModel check the paths and store
 * the message, then loads the file through createMesh, and finishes with material and pose. The
 * mesh data comes from the shared loader in visual/mesh.hpp; the VTK reader factories here only
 * hand out configured readers and play no part in createMesh. Paths are refused if they hold a NUL
 * byte before they are checked for existence or loaded.
 */
#include "visual/surface.hpp"

#include <vtkActor.h>
#include <vtkOBJReader.h>
#include <vtkPolyData.h>
#include <vtkPLYReader.h>
#include <vtkSTLReader.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "geometry/conversions.hpp"
#include "visual/mesh.hpp"

namespace pelmora {

namespace mesh_path {

std::string removeAll(std::string name, const std::string& prefix) {
  // An empty prefix would match at start without moving it on, and the loop would never end.
  if (prefix.empty()) return name;
  std::string out;
  out.reserve(name.size());
  std::size_t start = 0;
  // One pass over the original text: a prefix formed by the joined remains is kept, so removing
  // "ab" from "aabb" gives "ab".
  for (std::size_t hit = name.find(prefix); hit != std::string::npos;
       hit = name.find(prefix, start)) {
    out.append(name, start, hit - start);
    start = hit + prefix.size();
  }
  out.append(name, start, std::string::npos);
  return out;
}

std::string extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t component = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // In "v1.2/part" the last dot belongs to the folder, so there is no extension.
  if (dot == std::string::npos || dot < component) return "";
  // Some other character must come before the dot: ".stl" gives "", while "..b.stl" gives ".stl".
  for (std::size_t i = component; i < dot; ++i) {
    if (path[i] != '.') return path.substr(dot);
  }
  return "";
}

}  // namespace mesh_path

namespace {

// A NUL byte would make the C library stop early and name another file.
void refuseNul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte");
}

}  // namespace

VisualSurface::VisualSurface() : OffsetElement(newActor()) {}

void VisualSurface::setModel(const msg::Surface& model, const std::string& mesh_file_path,
                             const std::string& prefix) {
  const std::string path = takeModel(model, mesh_file_path, prefix);
  if (!path.empty()) createMesh(path, model_.mesh().scale());
  setMaterial(model_.material());
  setPose(Pose());
}

std::string VisualSurface::takeModel(const msg::Surface& model, const std::string& mesh_file_path,
                                     const std::string& prefix) {
  refuseNul(mesh_file_path);
  // A missing folder is refused before anything is stored; the mesh file is checked only after the
  // model, version and offset have been taken.
  PELMORA_PRECONDITION(pathExists(mesh_file_path));
  model_ = model;
  ++model_version_;
  takeOffset(pbToPose3(model_.pose()));
  const std::string& name = model_.mesh().filename();
  if (name.empty()) return name;
  const std::string path = meshFile(name, mesh_file_path, prefix);
  refuseNul(path);
  PELMORA_PRECONDITION(pathExists(path));
  return path;
}

std::string VisualSurface::meshFile(const std::string& name, const std::string& mesh_file_path,
                                    const std::string& prefix) {
  return joinPath(mesh_file_path, mesh_path::removeAll(name, prefix));
}


vtkSmartPointer<vtkOBJReader> VisualSurface::loadObj(const std::string& filename) {
  refuseNul(filename);
  auto reader = vtkSmartPointer<vtkOBJReader>::New();
  reader->SetFileName(filename.c_str());
  return reader;
}

vtkSmartPointer<vtkPLYReader> VisualSurface::loadPly(const std::string& filename) {
  refuseNul(filename);
  auto reader = vtkSmartPointer<vtkPLYReader>::New();
  reader->SetFileName(filename.c_str());
  return reader;
}

vtkSmartPointer<vtkSTLReader> VisualSurface::loadStl(const std::string& filename) {
  refuseNul(filename);
  auto reader = vtkSmartPointer<vtkSTLReader>::New();
  reader->SetFileName(filename.c_str());
  return reader;
}

std::string VisualSurface::meshExtension(const std::string& filename) {
  std::string ext = toLower(mesh_path::extension(filename));
  if (ext != ".stl" && ext != ".obj" && ext != ".ply") {
    throw ValueError("Unsupported file extension, '" + ext + "'.");
  }
  return ext;
}

void VisualSurface::createMesh(const std::string& filename, double scale) {
  refuseNul(filename);
  // Called only for its check, so the returned extension is dropped.
  meshExtension(filename);
  setShapeData(loadMesh(filename), scale);
}

}  // namespace pelmora
