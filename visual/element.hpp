#pragma once

#include <optional>

#include <Eigen/Geometry>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include "common/export.hpp"
#include "geometry/pose.hpp"
#include "pelmora/msg/material.pb.h"
#include "visual/bounds.hpp"

class vtkActor;
class vtkAlgorithm;
class vtkLinearTransform;
class vtkMatrix4x4;
class vtkPolyData;
class vtkProp3D;

namespace pelmora {

// One drawable thing of a cell: wraps exactly one VTK actor for its whole life and keeps its
// state in that actor (visibility, placement, property, mapper).
class PELMORA_API VisualElement {
 public:
  explicit VisualElement(vtkSmartPointer<vtkProp3D> actor);
  virtual ~VisualElement();
  // A new surface actor for a constructor's base, once requireMemory(kVtkBuildHeadroom) has
  // passed: the element's VTK objects are built only where they fit (MemoryError otherwise).
  static vtkSmartPointer<vtkActor> newActor();
  VisualElement(const VisualElement&) = delete;
  VisualElement& operator=(const VisualElement&) = delete;

  void show(bool show = true);
  bool visible() const;

  // Places the element at pose; surfaces and obstacles add their offset on the right.
  virtual void setPose(const Pose& pose);
  // The same placement from a world transform, for the per-frame walk of the kinematic chains:
  // no rotation-vector round trip and no allocation once the element has been placed once.
  virtual void place(const Eigen::Isometry3d& world);

  // Puts pose on the actor as it is (no offset).
  void applyPose(const Pose& pose);
  // Writes transform into the actor's one user matrix, touching it only when a value changed.
  void applyTransform(const Eigen::Isometry3d& transform);

  // Built here on first use for an element that defers its actor.
  const vtkSmartPointer<vtkProp3D>& actor() const;
  // False while a deferred actor has not been needed yet.
  bool hasActor() const;

  // Physically based shading from the message, values as they are (VTK clamps what it clamps).
  void setMaterial(const msg::Material& material);
  // Flat shading in one colour at one opacity; the rest of the property stays.
  void setBasicProperties(const Eigen::Vector3d& rgb, double opacity);

  // The actor's extent; none where VTK reports none.
  virtual std::optional<Bounds> bounds() const;

  // A new mapper on source's output, through a uniform scaling filter (run at once) when
  // scale > 0; replaces the former mapper.
  void setShapeSource(vtkAlgorithm* source, double scale = 0.0);
  // The same for ready poly data, which may be shared with other elements and is never changed:
  // scaling makes this element's own copy.
  void setShapeData(vtkPolyData* data, double scale = 0.0);

 protected:
  // For elements whose actor is costly and rarely drawn: makeActor() builds it when it is first
  // shown or asked for. Until then visibility and the latest placement are kept here and handed
  // to the actor when it is built, so every observable result is the same.
  struct DeferActor {};
  explicit VisualElement(DeferActor);
  virtual vtkSmartPointer<vtkProp3D> makeActor() const;

  // The actor as a vtkActor (property, mapper); AttributeError for the axes actor of a frame,
  // naming the VTK operation it lacks.
  vtkActor* surfaceActor(const char* operation) const;

  // place() for an element drawn at world * offset (no offset when null). When world holds the
  // bits of the last such placement and the actor still shows it, nothing is computed.
  void placeAt(const Eigen::Isometry3d& world, const Eigen::Isometry3d* offset);
  // To be called when the offset placeAt is given changes.
  void forgetPlacement() { placed_ = false; }

 private:
  void buildDeferredActor() const;

  mutable vtkSmartPointer<vtkProp3D> actor_;
  // State of a deferred actor not built yet.
  bool pending_visible_ = true;
  bool pending_placed_ = false;
  Eigen::Isometry3d pending_transform_ = Eigen::Isometry3d::Identity();
  vtkSmartPointer<vtkMatrix4x4> matrix_;
  // The wrapper VTK made around matrix_ when it was installed.
  vtkSmartPointer<vtkLinearTransform> user_transform_;
  vtkMTimeType user_transform_stamp_ = 0;
  // The world placeAt() last put on the actor, and the matrix's modification time just after.
  bool placed_ = false;
  vtkMTimeType placed_stamp_ = 0;
  Eigen::Isometry3d placed_world_;
};

}  // namespace pelmora
