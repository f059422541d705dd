#pragma once

#include <memory>
#include <string>

#include "common/export.hpp"
#include "geometry/conversions.hpp"
#include "pelmora/msg/task.pb.h"
#include "scene/node.hpp"

namespace pelmora {

// A named region of the cell at which task steps aim: lower and upper bounds (position x, y, z in
// metres, then three orientation bounds) relative to the region's base pose. The position bounds
// span an axis-aligned box, drawn as a translucent blue obstacle with the region's frame; the
// orientation bounds are checked, kept and written, and shape nothing.
class PELMORA_API TaskRegion : public Node {
 public:
  // AssertionError when a lower bound exceeds its upper bound or either is NaN (equal bounds
  // pass); then builds the chain (setupChain) and makes pose (shared, not copied; a new identity
  // pose when null) its base pose. The chain has its base link when the constructor returns.
  explicit TaskRegion(std::string name, std::shared_ptr<Pose> pose = nullptr,
                      const Vector6d& min = Vector6d::Zero(), const Vector6d& max = Vector6d::Zero());
  // Bounds of any element type (taken as they are).
  using Bounds = StoredValues<6>;
  TaskRegion(std::string name, std::shared_ptr<Pose> pose, std::shared_ptr<Bounds> min,
             std::shared_ptr<Bounds> max);

  std::string type() const override { return "TaskRegion"; }

  // New message: base pose (currentBasePose), bounds (linear = position, angular = orientation).
  virtual msg::TaskRegion getModel() const;
  // Takes the bounds (unchecked: a lower bound above its upper one gives a negative box size),
  // rebuilds the chain, then a new base pose from the message. The new base link hangs nowhere;
  // the region keeps its name. Unset parts read as zeros.
  virtual void setModel(const msg::TaskRegion& model);

  // One body "{nameText}-body" carrying one box obstacle of size max - min centred at their
  // mean, restyled flat blue at opacity 0.2; frame and box shown (showCoordinates, then
  // showObstacles). Cost: one link with its elements.
  // Virtual so that setModel rebuilds through a script's own chain set-up.
  virtual void setupChain();

  // Read now (a script's array: its TypeError for a bound that is no number).
  Vector6d min() const { return min_->read(); }
  Vector6d max() const { return max_->read(); }
  // The bounds' storage, which a script changes in place; setModel moves to new (float64)
  // storage, so bounds taken before keep their values.
  const std::shared_ptr<Bounds>& minStorage() const { return min_; }
  const std::shared_ptr<Bounds>& maxStorage() const { return max_; }
  // Bounds a script assigned, read where they are used. O(1).
  void setMinStorage(std::shared_ptr<Bounds> min) { min_ = std::move(min); }
  void setMaxStorage(std::shared_ptr<Bounds> max) { max_ = std::move(max); }

 private:
  std::shared_ptr<Bounds> min_;
  std::shared_ptr<Bounds> max_;
};

}  // namespace pelmora
