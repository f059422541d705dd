#pragma once

#include <cstddef>
#include <string>

#include <vtkSmartPointer.h>

#include "common/export.hpp"

class vtkPolyData;

namespace pelmora {

// The one way the core reads STL, OBJ and PLY meshes. The file is read once and checked against
// its own length before any VTK reader sees it (element counts, face and texture/normal indices,
// list types), because VTK's readers trust those and crash or allocate without bound on corrupt
// files. Errors: OSError naming the path when the file cannot be read; ValueError naming the
// path when it is corrupt, unreadable by VTK or holds no geometry; ValueError "Unsupported file
// extension, '%s'." for other endings.
//
// The result is shared and must be treated as read-only: meshes are cached by resolved path, size
// and modification time, so a second element showing the same file costs no second read. Call
// without holding any lock that a log or output sink may need (it may call neither, but VTK's
// error output goes through its own window object).
PELMORA_API vtkSmartPointer<vtkPolyData> loadMesh(const std::string& path);

// Checks only (the same checks loadMesh makes before VTK reads): ValueError naming path.
PELMORA_API void validateMesh(const std::string& path, const std::string& content);

// Cached meshes forgotten (for measurements of cold loads); elements keep theirs.
PELMORA_API void clearMeshCache();
PELMORA_API std::size_t meshCacheSize();

}  // namespace pelmora
