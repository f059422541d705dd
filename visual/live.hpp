#pragma once

#include <cstddef>
#include <string>

#include "visual/element.hpp"

class vtkCellArray;
class vtkCubeSource;
class vtkGlyph3DMapper;
class vtkPoints;
class vtkPolyData;
class vtkTubeFilter;

namespace pelmora {

// A path drawn as a tube: one poly-line through the positions, in order.
class PELMORA_API VisualTrajectory : public VisualElement {
 public:
  explicit VisualTrajectory(const std::string& color = "indian_red", double opacity = 0.5,
                            double radius_m = 0.005);

  // n positions as 3n contiguous values x, y, z; replaces the whole path and rebuilds the tube.
  void setPositions(const double* xyz, std::size_t n);

  vtkPolyData* polyData() const;
  vtkTubeFilter* tubeFilter() const;

 private:
  vtkSmartPointer<vtkPolyData> poly_data_;
  vtkSmartPointer<vtkTubeFilter> tube_filter_;
};

// A point cloud drawn as a cube of edge width_m centred on every point. The cubes are instanced
// on the GPU (vtkGlyph3DMapper): the same picture as glyph geometry built on the CPU, without
// building 24 vertices per point at every update.
class PELMORA_API VisualPointcloud : public VisualElement {
 public:
  explicit VisualPointcloud(const std::string& color = "aquamarine", double opacity = 1.0,
                            double width_m = 0.002);

  // n points as 3n contiguous values x, y, z; replaces the whole cloud. Ready to draw on return.
  void setPoints(const double* xyz, std::size_t n);
  void setPoints(const float* xyz, std::size_t n);

  vtkPolyData* polyData() const;
  vtkCubeSource* cubeSource() const;
  vtkGlyph3DMapper* glyphMapper() const;

 private:
  vtkSmartPointer<vtkPolyData> poly_data_;
  vtkSmartPointer<vtkCubeSource> cube_source_;
  vtkSmartPointer<vtkGlyph3DMapper> glyph_mapper_;
};

}  // namespace pelmora
