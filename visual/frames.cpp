#include "visual/frames.hpp"

#include <vtkActor.h>
#include <vtkAxesActor.h>
#include <vtkCubeSource.h>
#include <vtkProperty.h>

namespace pelmora {

VisualCoordinate::VisualCoordinate(double scale, bool thick)
    : VisualElement(vtkSmartPointer<vtkAxesActor>::New()) {
  vtkAxesActor* axes = this->axes();
  axes->SetTotalLength(scale, scale, scale);
  axes->AxisLabelsOff();
  if (thick) axes->SetShaftTypeToCylinder();
}

std::optional<Bounds> VisualCoordinate::bounds() const { return emptyBounds(); }

vtkAxesActor* VisualCoordinate::axes() const {
  return static_cast<vtkAxesActor*>(actor().GetPointer());
}

VisualBoundingBox::VisualBoundingBox()
    : VisualElement(vtkSmartPointer<vtkActor>::New()), cube_(vtkSmartPointer<vtkCubeSource>::New()) {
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
