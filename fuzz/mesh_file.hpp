#pragma once

// Mesh files of one kind: the bytes written to a file of that ending, then read through the
// checked loader (a fresh read each time: the cache keys on path, size and time).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "visual/mesh.hpp"

namespace pelmora::fuzz {

inline void loadMeshBytes(const std::uint8_t* data, std::size_t size, const char* ending) {
  char folder[] = "/tmp/pelmora-fuzz-mesh-XXXXXX";
  if (::mkdtemp(folder) == nullptr) std::abort();
  const std::string path = std::string(folder) + "/mesh" + ending;
  writeFileAtomically(path, std::string(reinterpret_cast<const char*>(data), size));
  clearMeshCache();
  try {
    loadMesh(path);
  } catch (const Error&) {
  }
  std::remove(path.c_str());
  ::rmdir(folder);
}

}  // namespace pelmora::fuzz
