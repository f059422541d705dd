/*
 * Builds two helper visuals: a coordinate frame whose axes actor is left to makeActor(), and a red
 * box that has its actor and cube source from construction on.
 */
#include "visual/frames.hpp"

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkCubeSource.h>
#include <vtkProperty.h>

namespace pelmora {

VisualCoordinate::VisualCoordinate(double scale, bool thick)
    : VisualElement(DeferActor{}), scale_(scale), thick_(thick) {}

vtkSmartPointer<vtkProp3D> VisualCoordinate::makeActor() const {
  auto axes = vtkSmartPointer<vtkAxesActor>::New();
  axes->SetTotalLength(scale_, scale_, scale_);
  axes->AxisLabelsOff();
  if (thick_) axes->SetShaftTypeToCylinder();
  return axes;
}

std::optional<Bounds> VisualCoordinate::bounds() const { return emptyBounds(); }

vtkAxesActor* VisualCoordinate::axes() const {
  // The unchecked cast relies on makeActor() returning a vtkAxesActor; change both together.
  return static_cast<vtkAxesActor*>(actor().GetPointer());
}

VisualBoundingBox::VisualBoundingBox()
    : VisualElement(newActor()), cube_(vtkSmartPointer<vtkCubeSource>::New()) {
  // The same source stays in cube_, so setBounds() resizes the box by changing its input and
  // leaves the styling below alone.
  setShapeSource(cube_);
  vtkProperty* property = surfaceActor("GetProperty")->GetProperty();
  property->SetRepresentationToWireframe();
  property->SetColor(1, 0, 0);
  property->SetLineWidth(2);
}

vtkCubeSource* VisualBoundingBox::cube() const { return cube_; }

void VisualBoundingBox::setBounds(const Bounds& bounds) {
  cube_->SetBounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
}

}  // namespace pelmora
