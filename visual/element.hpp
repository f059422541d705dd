#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Geometry>
#include <vtkSmartPointer.h>
#include <vtkType.h>

#include "common/export.hpp"
#include "geometry/pose.hpp"
#include "pelmora/msg/material.pb.h"
#include "visual/bounds.hpp"

class vtkActor;
class vtkAlgorithm;
class vtkObjectBase;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkProp3D;
class vtkTransform;

namespace pelmora {

class PlacementTransform;
class VisualElement;

// Where a link's frame stood at the latest walk that reached it. The elements of the link follow
// it: their user transforms compute frame * offset from it when VTK reads them, so a walk writes
// one frame per link and no matrix per element, and every reader (actor matrix, bounds, a second
// renderer, a screenshot) sees the latest walk. Only walks move a frame.
class PELMORA_API WorldFrame {
 public:
  WorldFrame() = default;
  WorldFrame(const WorldFrame&) = delete;
  WorldFrame& operator=(const WorldFrame&) = delete;

  const Eigen::Isometry3d& world() const { return world_; }
  vtkMTimeType time() const { return time_; }
  // Moves the frame to world unless it holds these bits already; time is taken once per walk
  // (VTK's clock is an atomic increment) by stamp() only when some frame moved.
  template <typename Stamp>
  void moveTo(const Eigen::Isometry3d& world, Stamp&& stamp) {
    if (sameBits(world, world_)) return;
    world_ = world;
    time_ = stamp();
  }
  // Freezes where they stand the followers whose element stays() refuses: they left the link.
  // For a walk order being rebuilt. O(followers) calls of stays.
  void keepFollowers(const std::function<bool(const VisualElement&)>& stays);

 private:
  friend class PlacementTransform;
  // Bitwise equality, inline: a call of memcmp per link costs more than the compare itself.
  static bool sameBits(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
    std::uint64_t diff = 0;
    for (int i = 0; i < 16; ++i) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, sizeof x);
      std::memcpy(&y, b.data() + i, sizeof y);
      diff |= x ^ y;
    }
    return diff == 0;
  }

  Eigen::Isometry3d world_ = Eigen::Isometry3d::Identity();
  vtkMTimeType time_ = 0;
  std::vector<PlacementTransform*> followers_;
};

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
  // The same placement from a world transform (a script's class replaces it through setPose).
  virtual void place(const Eigen::Isometry3d& world);
  // What the frame walk does for the elements of the core's classes: the element follows frame,
  // its link's placement, at its own offset. Its user transform then computes frame * offset
  // whenever VTK reads it, so every reader sees the latest walk and the walk writes one placement
  // per link instead of a matrix per element. O(1) when the element follows frame already.
  void follow(const std::shared_ptr<WorldFrame>& frame);

  // Puts pose on the actor as it is (no offset).
  void applyPose(const Pose& pose);
  // A new transform placing geometry at pose, as a script builds one: Translate by the position,
  // then RotateWXYZ by the rotation vector's angle in degrees about its axis. For actors the core
  // does not hold, which get a new one at every placement.
  static vtkSmartPointer<vtkTransform> placementTransform(const Pose& pose);
  // Puts transform on the actor as it is: a placement of its own, which follows no frame.
  void applyTransform(const Eigen::Isometry3d& transform);

  // True while the walk must place this element at every walk, by place(), instead of letting it
  // follow its link: it reads something a script may change at any time. O(1).
  virtual bool placedAtEveryWalk() const { return false; }
  // Counts changes of placedAtEveryWalk(), so that a walk order knows when to look again. O(1).
  static std::uint64_t placementKinds();

  // Counts every change that a walk must repair by following again (an element left its frame, a
  // script took its transform or replaced it on the actor). A walk whose count is unchanged since
  // it last followed every element has nothing to repair. O(1).
  static std::uint64_t placementEpoch();
  // For the start of a walk: looks at the transforms whose holders changed since the last walk.
  // O(transforms released since then); nothing when none was.
  static void settlePlacements();

  // Built here on first use for an element that defers its actor.
  const vtkSmartPointer<vtkProp3D>& actor() const;
  // False while a deferred actor has not been needed yet.
  bool hasActor() const { return actor_ != nullptr; }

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
  // The new mapper setShapeSource and setShapeData give the actor (they first check that the
  // VTK objects fit), for an actor the core does not hold.
  static vtkSmartPointer<vtkPolyDataMapper> sourceMapper(vtkAlgorithm* source, double scale);
  static vtkSmartPointer<vtkPolyDataMapper> dataMapper(vtkPolyData* data, double scale);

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

  // After a change of placedAtEveryWalk().
  static void placementKindChanged();

  // The offset place() and follow() compose on the right (null or identity for none); it must live
  // as long as the element. A frame followed with the former offset stays where it stood until the
  // next walk.
  void setOwnOffset(const Eigen::Isometry3d* offset);

 private:
  friend class PlacementTransform;
  friend class PlacementMatrix;

  void buildDeferredActor() const;
  // Puts the element's placement (the frame it follows, or its own transform) on the built actor,
  // in its own transform while nothing but the actor holds that, else in a new one.
  void install();
  // transform_ when only this element, the actor and the actor's parts hold it (the reference
  // counts of the transform and of its matrix say so), else a new one made the element's.
  PlacementTransform* ownTransform();
  // The actor and the props it draws through (the axes of a frame share its user transform).
  bool isOwnHolder(const vtkObjectBase* holder) const;

  mutable vtkSmartPointer<vtkProp3D> actor_;
  // The parts of an actor that is not a vtkActor, collected when its transform is first installed.
  std::vector<vtkProp3D*> parts_;
  const Eigen::Isometry3d* own_offset_ = nullptr;
  // Taken from New() and never copied: a copy would count as a holder.
  vtkSmartPointer<PlacementTransform> transform_;
  // The frame the element follows; none while it stands at a placement of its own (fixed_).
  std::shared_ptr<WorldFrame> following_;
  bool fixed_placed_ = false;
  Eigen::Isometry3d fixed_ = Eigen::Isometry3d::Identity();
  // Visibility of a deferred actor not built yet.
  bool pending_visible_ = true;
};

// An element drawn at an offset from the pose it is placed at: a surface or an obstacle. The
// offset made of the element's model is its alone, and the walk keeps it as a transform; once the
// offset is held elsewhere too (handed to a script, or any object a script gave), it may change at
// any time, so every placement reads it anew.
class PELMORA_API OffsetElement : public VisualElement {
 public:
  const std::shared_ptr<Pose>& offset() const { return offset_; }
  // The offset handed to a script: read at every placement from now on. O(1).
  void shareOffset();
  // Any pose a script gives (its own class's placements go through its operations).
  void setOffset(std::shared_ptr<Pose> offset);

  // At the pose composed with the offset.
  void setPose(const Pose& pose) override;
  void place(const Eigen::Isometry3d& world) override;
  bool placedAtEveryWalk() const override { return shared_; }

 protected:
  using VisualElement::VisualElement;
  // A model's offset, the element's alone.
  void takeOffset(const Pose& offset);

 private:
  void setShared(bool shared);

  std::shared_ptr<Pose> offset_ = std::make_shared<Pose>();
  Eigen::Isometry3d offset_transform_ = Eigen::Isometry3d::Identity();
  bool shared_ = false;
};

}  // namespace pelmora
