#include "visual/obstacle.hpp"

#include <vtkActor.h>
#include <vtkCapsuleSource.h>
#include <vtkCubeSource.h>
#include <vtkCylinderSource.h>
#include <vtkSphereSource.h>

#include "common/memory.hpp"
#include "geometry/conversions.hpp"

namespace pelmora {

VisualObstacle::VisualObstacle() : VisualElement(newActor()) {
  setBasicProperties(Eigen::Vector3d(1, 0, 0), 0.2);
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
  setPose(Pose());
}

void VisualObstacle::takeModel(const msg::Obstacle& model) {
  requireMemory(kVtkBuildHeadroom);  // before the shape's source is made
  model_ = model;
  ++model_version_;
  offset_ = pbToPose3(model_.pose());
  offset_transform_ = offset_.isometry();
  // An identity offset needs no product per frame.
  setOwnOffset(offset_transform_.matrix() == Eigen::Matrix4d::Identity() ? nullptr
                                                                         : &offset_transform_);
}

void VisualObstacle::setPose(const Pose& pose) { applyPose(pose.compose(offset_)); }


void VisualObstacle::createBox(const Eigen::Vector3d& size) { setShapeSource(boxSource(size)); }

void VisualObstacle::createSphere(double radius) { setShapeSource(sphereSource(radius)); }

void VisualObstacle::createCylinder(double radius, double height) {
  setShapeSource(cylinderSource(radius, height));
}

void VisualObstacle::createCapsule(double radius, double height) {
  setShapeSource(capsuleSource(radius, height));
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
  source->SetResolution(20);
  source->SetRadius(radius);
  source->SetHeight(height);
  return source;
}

vtkSmartPointer<vtkAlgorithm> VisualObstacle::capsuleSource(double radius, double height) {
  auto source = vtkSmartPointer<vtkCapsuleSource>::New();
  source->SetRadius(radius);
  source->SetCylinderLength(height);
  return source;
}

}  // namespace pelmora
