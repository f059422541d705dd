#pragma once

// Mesh files of one kind: the bytes parsed as loadMesh parses a file's content (no file is
// written, so the fuzzer runs many more inputs), and the result checked for what a renderer
// trusts: every cell's points exist and every attribute array has one tuple per point or cell;
// and every refusal a message Python shows whole.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include "common/errors.hpp"
#include "visual/mesh.hpp"

namespace pelmora::fuzz {

inline void checkCells(vtkCellArray* cells, vtkIdType points) {
  if (!cells) return;
  const vtkIdType* ids = nullptr;
  vtkIdType n = 0;
  for (cells->InitTraversal(); cells->GetNextCell(n, ids);) {
    for (vtkIdType i = 0; i < n; ++i) {
      if (ids[i] < 0 || ids[i] >= points) std::abort();
    }
  }
}

inline void loadMeshBytes(const std::uint8_t* data, std::size_t size, const char* ending) {
  try {
    const auto mesh = readMesh(std::string("mesh") + ending,
                               std::string(reinterpret_cast<const char*>(data), size));
    const vtkIdType points = mesh->GetNumberOfPoints();
    if (points <= 0 || mesh->GetNumberOfCells() <= 0) std::abort();
    checkCells(mesh->GetPolys(), points);
    checkCells(mesh->GetLines(), points);
    checkCells(mesh->GetVerts(), points);
    for (int i = 0; i < mesh->GetPointData()->GetNumberOfArrays(); ++i) {
      if (mesh->GetPointData()->GetArray(i)->GetNumberOfTuples() != points) std::abort();
    }
    for (int i = 0; i < mesh->GetCellData()->GetNumberOfArrays(); ++i) {
      if (mesh->GetCellData()->GetArray(i)->GetNumberOfTuples() != mesh->GetNumberOfCells()) std::abort();
    }
    double bounds[6];
    mesh->GetBounds(bounds);
  } catch (const Error& error) {
    // A refusal reaches Python whole: text it decodes, with no NUL to end it, naming the file.
    const std::string what = error.what();
    if (printable(what) != what || what.find(std::string("'mesh") + ending + "'") == std::string::npos) {
      std::abort();
    }
  }
}

}  // namespace pelmora::fuzz
