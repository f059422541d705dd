#pragma once

#include <cstddef>
#include <string>

#include <vtkSmartPointer.h>

#include "common/export.hpp"

class vtkPolyData;

namespace pelmora {

// The one way the core reads STL (ASCII and binary), OBJ and PLY (ASCII, binary of either byte
// order) meshes. The file is read once and parsed here, straight into the polydata drawn: no VTK
// reader sees an outside file, because VTK's readers trust counts and indices and crash or
// allocate without bound on corrupt files. The result is what VTK's reader of the format gives
// for a sound file: its points in the file's order (STL: equal points merged, degenerate
// triangles dropped), polygons, lines and vertices, and the point normals, colours and texture
// coordinates VTK's reader would attach (PLY triangle strips, which VTK's reader leaves out, as
// triangles after the faces). Errors: OSError naming the path when the file cannot be read;
// ValueError naming the path and the fault (the file's bytes escaped) when it is corrupt or holds
// no geometry;
// ValueError "Unsupported file extension, '%s'." for other endings. Cost: one pass over the
// bytes, linear in the file's size.
//
// The result is shared and must be treated as read-only: meshes are cached by resolved path, size
// and modification time, so a second element showing the same file costs no second read.
PELMORA_API vtkSmartPointer<vtkPolyData> loadMesh(const std::string& path);

// The mesh of content as if read from path (its extension chooses the format), not cached.
PELMORA_API vtkSmartPointer<vtkPolyData> readMesh(const std::string& path, const std::string& content);

// Checks only (the same checks loadMesh makes): ValueError naming path.
PELMORA_API void validateMesh(const std::string& path, const std::string& content);

// Cached meshes forgotten (for measurements of cold loads); elements keep theirs.
PELMORA_API void clearMeshCache();
PELMORA_API std::size_t meshCacheSize();

}  // namespace pelmora
