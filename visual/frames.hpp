#pragma once

#include "visual/element.hpp"

class vtkAxesActor;
class vtkCubeSource;

namespace pelmora {

// Three axes of equal length from the element's origin. A frame never counts towards a group's
// extent. Its actor is a vtkAxesActor, so the material, colour and geometry operations fail.
// Every link has one and few are ever shown, and the axes actor is most of a link's memory and
// construction time: it is built when first shown or asked for.
class PELMORA_API VisualCoordinate : public VisualElement {
 public:
  explicit VisualCoordinate(double scale = 0.05, bool thick = true);

  // Always the empty extent, wherever the frame stands.
  std::optional<Bounds> bounds() const override;

  vtkAxesActor* axes() const;

 protected:
  vtkSmartPointer<vtkProp3D> makeActor() const override;

 private:
  double scale_;
  bool thick_;
};

// A red wire-frame box fitted to six bounds; every visual group owns one, hidden.
class PELMORA_API VisualBoundingBox : public VisualElement {
 public:
  VisualBoundingBox();

  // Passed to the cube source as they are, in the order xmin, xmax, ymin, ymax, zmin, zmax.
  void setBounds(const Bounds& bounds);

  vtkCubeSource* cube() const;

 private:
  vtkSmartPointer<vtkCubeSource> cube_;
};

}  // namespace pelmora
