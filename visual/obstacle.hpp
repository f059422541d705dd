#pragma once

#include <cstdint>

#include "pelmora/msg/shape.pb.h"
#include "visual/element.hpp"

namespace pelmora {

// One primitive obstacle of a body (box, sphere, cylinder or capsule), drawn flat red and
// translucent at the obstacle's pose relative to the link that carries it. Chains keep their
// obstacles hidden and most are never shown: the actor, with its source and mapper, is built when
// first shown or asked for (a window adding it, a measurement, a restyle), from the primitive kept
// until then, so every observable result is the same.
class PELMORA_API VisualObstacle : public OffsetElement {
 public:
  VisualObstacle();

  const msg::Obstacle& model() const { return model_; }
  std::uint64_t modelVersion() const { return model_version_; }

  // Takes the model and its offset, builds the first primitive set (box, sphere, cylinder,
  // capsule; none keeps the former geometry) and places the element at its offset.
  void setModel(const msg::Obstacle& model);
  // The first half of setModel: the model and its offset, nothing built or placed.
  void takeModel(const msg::Obstacle& model);

  // Sources keep VTK's default placement, centred on the element's origin.
  void createBox(const Eigen::Vector3d& size);
  void createSphere(double radius);
  void createCylinder(double radius, double height);
  // height is the straight part; each hemispherical end adds the radius.
  void createCapsule(double radius, double height);

  // The new source of each primitive.
  static vtkSmartPointer<vtkAlgorithm> boxSource(const Eigen::Vector3d& size);
  static vtkSmartPointer<vtkAlgorithm> sphereSource(double radius);
  static vtkSmartPointer<vtkAlgorithm> cylinderSource(double radius, double height);
  static vtkSmartPointer<vtkAlgorithm> capsuleSource(double radius, double height);

 protected:
  vtkSmartPointer<vtkProp3D> makeActor() const override;

 private:
  // A primitive as its builder was given it: lengths x, y, z of a box; radius (and height) else.
  struct Shape {
    enum Kind { kNone, kBox, kSphere, kCylinder, kCapsule } kind = kNone;
    double a = 0, b = 0, c = 0;
  };
  static vtkSmartPointer<vtkAlgorithm> sourceOf(const Shape& shape);
  // Connects a new source of shape to the built actor, or keeps shape for makeActor().
  void setShape(const Shape& shape);

  Shape shape_;
  msg::Obstacle model_;
  std::uint64_t model_version_ = 0;
};

}  // namespace pelmora
