#include "visual/live.hpp"

#include <cstring>
#include <new>
#include <type_traits>

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkFloatArray.h>
#include <vtkGlyph3DMapper.h>
#include <vtkIdTypeArray.h>
#include <vtkNamedColors.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkTubeFilter.h>

#include "common/errors.hpp"
#include "common/memory.hpp"

namespace pelmora {

namespace {

void styleActor(vtkActor* actor, const std::string& color, double opacity) {
  auto colors = vtkSmartPointer<vtkNamedColors>::New();
  actor->GetProperty()->SetColor(colors->GetColor3d(color).GetData());
  actor->GetProperty()->SetOpacity(opacity);
}

// A new float point list of n points (VTK's default point type, and what the GPU is given).
// What VTK may take per live point while the element is rebuilt and drawn, generously: a
// trajectory's tube has 50 sides around each position (about 3.5 KB with its drawing buffers),
// a cloud's glyph mapper one instance of about 250 bytes per point.
constexpr std::size_t kBytesPerTrajectoryPoint = 8192;
constexpr std::size_t kBytesPerCloudPoint = 512;

// The points, once the memory for them and what VTK derives from them is known to be there.
template <typename T>
vtkSmartPointer<vtkPoints> pointsOf(const T* xyz, std::size_t n, std::size_t bytes_per_point) {
  PELMORA_ASSERT(n == 0 || xyz);
  if (n > (std::size_t{1} << 44) / bytes_per_point) throw std::bad_alloc();
  requireMemory(kVtkBuildHeadroom + n * bytes_per_point);
  auto points = vtkSmartPointer<vtkPoints>::New();  // float storage by default
  points->SetNumberOfPoints(static_cast<vtkIdType>(n));
  float* out = static_cast<vtkFloatArray*>(points->GetData())->GetPointer(0);
  if constexpr (std::is_same_v<T, float>) {
    if (n) std::memcpy(out, xyz, 3 * n * sizeof(float));
  } else {
    for (std::size_t i = 0; i < 3 * n; ++i) out[i] = static_cast<float>(xyz[i]);
  }
  return points;
}

}  // namespace

VisualTrajectory::VisualTrajectory(const std::string& color, double opacity, double radius_m)
    : VisualElement(newActor()),
      poly_data_(vtkSmartPointer<vtkPolyData>::New()),
      tube_filter_(vtkSmartPointer<vtkTubeFilter>::New()) {
  tube_filter_->SetInputData(poly_data_);
  tube_filter_->SetRadius(radius_m);
  tube_filter_->SetNumberOfSides(50);
  tube_filter_->Update();
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(tube_filter_->GetOutputPort());
  auto* actor = surfaceActor("SetMapper");
  actor->SetMapper(mapper);
  styleActor(actor, color, opacity);
}

vtkPolyData* VisualTrajectory::polyData() const { return poly_data_; }
vtkTubeFilter* VisualTrajectory::tubeFilter() const { return tube_filter_; }

void VisualTrajectory::setPositions(const double* xyz, std::size_t n) {
  vtkSmartPointer<vtkPoints> points = pointsOf(xyz, n, kBytesPerTrajectoryPoint);
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  lines->AllocateExact(1, static_cast<vtkIdType>(n));
  lines->InsertNextCell(static_cast<int>(n));
  for (std::size_t i = 0; i < n; ++i) lines->InsertCellPoint(static_cast<vtkIdType>(i));
  poly_data_->SetPoints(points);
  poly_data_->SetLines(lines);
  tube_filter_->Update();
}

VisualPointcloud::VisualPointcloud(const std::string& color, double opacity, double width_m)
    : VisualElement(newActor()),
      poly_data_(vtkSmartPointer<vtkPolyData>::New()),
      cube_source_(vtkSmartPointer<vtkCubeSource>::New()),
      glyph_mapper_(vtkSmartPointer<vtkGlyph3DMapper>::New()) {
  glyph_mapper_->SetSourceConnection(cube_source_->GetOutputPort());
  glyph_mapper_->SetInputData(poly_data_);
  glyph_mapper_->SetScaleFactor(width_m);
  auto* actor = surfaceActor("SetMapper");
  actor->SetMapper(glyph_mapper_);
  styleActor(actor, color, opacity);
}

vtkPolyData* VisualPointcloud::polyData() const { return poly_data_; }
vtkCubeSource* VisualPointcloud::cubeSource() const { return cube_source_; }
vtkGlyph3DMapper* VisualPointcloud::glyphMapper() const { return glyph_mapper_; }

void VisualPointcloud::setPoints(const double* xyz, std::size_t n) {
  poly_data_->SetPoints(pointsOf(xyz, n, kBytesPerCloudPoint));
  glyph_mapper_->Update();
}

void VisualPointcloud::setPoints(const float* xyz, std::size_t n) {
  poly_data_->SetPoints(pointsOf(xyz, n, kBytesPerCloudPoint));
  glyph_mapper_->Update();
}

}  // namespace pelmora
