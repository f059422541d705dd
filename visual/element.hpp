#pragma once

#include <optional>

#include <Eigen/Geometry>
#include <vtkSmartPointer.h>
#include <vtkTimeStamp.h>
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
  // What place() does in every class of the core (only a script's class replaces it): the walk
  // calls it directly for elements whose exact class it has checked.
  void placeOwn(const Eigen::Isometry3d& world) { placeAt(world, own_offset_); }

  // Puts pose on the actor as it is (no offset).
  void applyPose(const Pose& pose);
  // Writes transform into the actor's one user matrix, touching it only when a value changed.
  void applyTransform(const Eigen::Isometry3d& transform);

  // While one lives on this thread, the matrices placeAt() writes share one modification time,
  // taken at the first write, instead of a new time each: VTK's clock is an atomic increment
  // that waits for every pending store, the largest single cost of placing a moving arm. For a
  // walk, during which nothing reads the matrices it writes; the next walk takes a later time,
  // so every reader after this walk sees the change. A matrix someone observes is still
  // modified the usual way.
  class PELMORA_API SharedModificationTime {
   public:
    SharedModificationTime();
    ~SharedModificationTime();
    SharedModificationTime(const SharedModificationTime&) = delete;
    SharedModificationTime& operator=(const SharedModificationTime&) = delete;

   private:
    friend class VisualElement;
    SharedModificationTime* previous_;
    vtkTimeStamp stamp_;
    bool taken_ = false;
  };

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
  // What setBasicProperties and setShapeSource do, on a given actor: for makeActor().
  static void basicProperties(vtkActor* actor, const Eigen::Vector3d& rgb, double opacity);
  static void shapeSource(vtkActor* actor, vtkAlgorithm* source, double scale = 0.0);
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

  // place() for an element drawn at world * offset (no offset when null; offset must live as
  // long as the element). When world holds the bits of the last such placement and the actor
  // still shows it, nothing is computed. A hidden or unbuilt actor only keeps world: it is placed
  // when shown or handed out (actor(), bounds()), so hidden elements cost nothing per frame.
  void placeAt(const Eigen::Isometry3d& world, const Eigen::Isometry3d* offset);
  // The offset place() composes on the right (null for none); it must live as long as the
  // element. Set it through setOwnOffset.
  void setOwnOffset(const Eigen::Isometry3d* offset) {
    own_offset_ = offset;
    forgetPlacement();
  }
  // To be called when the offset placeAt is given changes.
  void forgetPlacement() {
    placed_ = false;
    stale_ = false;
  }

 private:
  void buildDeferredActor() const;
  // Puts world * offset on the built actor, unless it shows exactly that already.
  void writePlacement(const Eigen::Isometry3d& world, const Eigen::Isometry3d* offset);
  // Makes matrix_ the actor's user matrix.
  void installMatrix();
  // Hands a placement kept while hidden to the actor.
  void placeKept() const;

  // Laid out in the order a frame's placement reads them: the hidden path first.
  mutable vtkSmartPointer<vtkProp3D> actor_;
  const Eigen::Isometry3d* own_offset_ = nullptr;
  // The latest placeAt() while the actor was hidden or not built, not yet on the actor.
  bool stale_ = false;
  const Eigen::Isometry3d* stale_offset_ = nullptr;
  Eigen::Isometry3d stale_world_;
  vtkSmartPointer<vtkMatrix4x4> matrix_;
  // The wrapper VTK made around matrix_ when it was installed.
  vtkSmartPointer<vtkLinearTransform> user_transform_;
  vtkMTimeType user_transform_stamp_ = 0;
  // The world placeAt() last put on the actor, and the matrix's modification time just after.
  bool placed_ = false;
  vtkMTimeType placed_stamp_ = 0;
  Eigen::Isometry3d placed_world_;
  // State of a deferred actor not built yet.
  bool pending_visible_ = true;
  bool pending_placed_ = false;
  Eigen::Isometry3d pending_transform_ = Eigen::Isometry3d::Identity();
};

}  // namespace pelmora
