/*
 * Turns an obstacle message into a VTK actor fed by a box, sphere, cylinder or capsule source, and
 * puts off building that actor until it is needed. setModel stores the message and offset, then
 * picks a create call. Each create call goes through setShape, which either reconnects a built
 * actor or leaves the dimensions in shape_ for makeActor. Both routes take their source from
 * sourceOf, so a shape comes out the same whether it was set before or after the actor was built.
 */
#include "visual/obstacle.hpp"

#include <vtkActor.h>
#include <vtkCapsuleSource.h>
#include <vtkCubeSource.h>
#include <vtkCylinderSource.h>
#include <vtkSphereSource.h>

#include "geometry/conversions.hpp"

namespace pelmora {

VisualObstacle::VisualObstacle() : OffsetElement(DeferActor{}) {}

vtkSmartPointer<vtkProp3D> VisualObstacle::makeActor() const {
  auto actor = vtkSmartPointer<vtkActor>::New();
  basicProperties(actor, Eigen::Vector3d(1, 0, 0), 0.2);
  // With no shape kept, sourceOf would give null, so the actor is left without a source.
  if (shape_.kind != Shape::kNone) shapeSource(actor, sourceOf(shape_));
  return actor;
}

void VisualObstacle::setModel(const msg::Obstacle& model) {
  takeModel(model);
  const msg::Primitive& primitive = model_.primitive();
  if (primitive.has_box()) {
    createBox(pbToVector3(primitive.box().size()));
  } else if (primitive.has_sphere()) {
    createSphere(primitive.sphere().radius());
  } else if (primitive.has_cylinder()) {
    createCylinder(primitive.cylinder().radius(), primitive.cylinder().height());
  } else if (primitive.has_capsule()) {
    createCapsule(primitive.capsule().radius(), primitive.capsule().height());
  }
  // The identity pose puts the element exactly at its offset, so takeModel must have stored the
  // new offset first.
  setPose(Pose());
}

void VisualObstacle::takeModel(const msg::Obstacle& model) {
  model_ = model;
  ++model_version_;
  takeOffset(pbToPose3(model_.pose()));
}


void VisualObstacle::createBox(const Eigen::Vector3d& size) {
  setShape({Shape::kBox, size.x(), size.y(), size.z()});
}

void VisualObstacle::createSphere(double radius) { setShape({Shape::kSphere, radius}); }

void VisualObstacle::createCylinder(double radius, double height) {
  setShape({Shape::kCylinder, radius, height});
}

void VisualObstacle::createCapsule(double radius, double height) {
  setShape({Shape::kCapsule, radius, height});
}

void VisualObstacle::setShape(const Shape& shape) {
  if (hasActor()) {
    // shape_ is not updated on this route: once an actor exists, it may differ from what is drawn.
    setShapeSource(sourceOf(shape));
  } else {
    shape_ = shape;
  }
}

vtkSmartPointer<vtkAlgorithm> VisualObstacle::sourceOf(const Shape& shape) {
  switch (shape.kind) {
    case Shape::kBox: return boxSource(Eigen::Vector3d(shape.a, shape.b, shape.c));
    case Shape::kSphere: return sphereSource(shape.a);
    case Shape::kCylinder: return cylinderSource(shape.a, shape.b);
    case Shape::kCapsule: return capsuleSource(shape.a, shape.b);
    case Shape::kNone: break;
  }
  return nullptr;
}

vtkSmartPointer<vtkAlgorithm> VisualObstacle::boxSource(const Eigen::Vector3d& size) {
  auto source = vtkSmartPointer<vtkCubeSource>::New();
  source->SetXLength(size.x());
  source->SetYLength(size.y());
  source->SetZLength(size.z());
  return source;
}

vtkSmartPointer<vtkAlgorithm> VisualObstacle::sphereSource(double radius) {
  auto source = vtkSmartPointer<vtkSphereSource>::New();
  source->SetRadius(radius);
  return source;
}

vtkSmartPointer<vtkAlgorithm> VisualObstacle::cylinderSource(double radius, double height) {
  auto source = vtkSmartPointer<vtkCylinderSource>::New();
  // VTK's default of six facets would draw a hexagonal prism.
  source->SetResolution(20);
  source->SetRadius(radius);
  source->SetHeight(height);
  return source;
}

vtkSmartPointer<vtkAlgorithm> VisualObstacle::capsuleSource(double radius, double height) {
  auto source = vtkSmartPointer<vtkCapsuleSource>::New();
  source->SetRadius(radius);
  // Radius 0.1 and height 0.5 give a capsule 0.7 long overall.
  source->SetCylinderLength(height);
  return source;
}

}  // namespace pelmora
