#pragma once

#include <memory>
#include <utility>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "common/export.hpp"
#include "common/stored_values.hpp"

namespace pelmora {

// A rigid transform: position (metres) and orientation as a rotation vector (unit axis times
// angle in radians). Maps a point p of its own frame to R*p + t. Each vector is stored as numpy
// holds what a script gave (StoredValues): float64, another numeric element type, or the script's
// own array, read as numbers where the core needs them (a TypeError there for one that is none).
//
// Each vector lives in its own shared buffer, so that a view handed out keeps the buffer it was
// made of: a setter writes in place while nobody else holds a float64 buffer and stores a fresh
// one otherwise, so arrays handed out before a setter keep their values, while an in-place edit
// of the current buffer still moves the pose. Copies of a Pose never share float64 buffers (a
// script's array, which the core only reads, is shared).
class PELMORA_API Pose {
 public:
  using Values = StoredValues<3>;
  using Storage = std::shared_ptr<Values>;

  Pose() : Pose(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()) {}
  Pose(const Eigen::Vector3d& position, const Eigen::Vector3d& orientation)
      : position_(std::make_shared<Values>(position)),
        orientation_(std::make_shared<Values>(orientation)) {}
  // The given buffers themselves.
  struct TakeBuffers {};
  Pose(TakeBuffers, Storage position, Storage orientation)
      : position_(std::move(position)), orientation_(std::move(orientation)) {}
  Pose(const Pose& other)
      : position_(std::make_shared<Values>(*other.position_)),
        orientation_(std::make_shared<Values>(*other.orientation_)) {}
  // Takes the buffers: a moved-from pose may only be destroyed.
  Pose(Pose&& other) noexcept = default;
  virtual ~Pose() = default;
  // Same as the setters: the buffers of this pose are replaced when something else holds them.
  Pose& operator=(const Pose& other) {
    if (this != &other) {
      position_ = std::make_shared<Values>(*other.position_);
      orientation_ = std::make_shared<Values>(*other.orientation_);
    }
    return *this;
  }

  // The values as doubles, read now (a script's array: its TypeError for one that is no number).
  Eigen::Vector3d position() const { return position_->read(); }
  Eigen::Vector3d orientation() const { return orientation_->read(); }

  // The values a message is written from: the stored ones, or what a script subclass's own
  // position() and orientation() give (the bindings' trampoline). One virtual call each.
  virtual Eigen::Vector3d currentPosition() const { return position(); }
  virtual Eigen::Vector3d currentOrientation() const { return orientation(); }
  // This pose as the right operand of a composition reads it: a script's pose through its own
  // rotation() and position().
  virtual Eigen::Isometry3d currentIsometry() const { return isometry(); }

  // The current buffers, for views that must outlive a later setter (O(1)).
  const Storage& positionStorage() const { return position_; }
  const Storage& orientationStorage() const { return orientation_; }

  void setPosition(const Eigen::Vector3d& xyz) { store(position_, xyz); }
  void setOrientation(const Eigen::Vector3d& xyz) { store(orientation_, xyz); }
  // Values of another element type, or a script's array (a new buffer).
  void setPosition(Storage typed) { position_ = std::move(typed); }
  void setOrientation(Storage typed) { orientation_ = std::move(typed); }

  // Rotation matrix computed anew from the rotation vector.
  Eigen::Matrix3d rotation() const;
  // Orientation from a matrix (transforms3d's acceptance test), float64; the position is kept.
  void setRotation(const Eigen::Matrix3d& mat);

  // this * other: rotation Ra*Rb, position Ra*tb + ta (other given in this pose's frame).
  Pose compose(const Pose& other) const;
  Pose inverse() const;

  // Homogeneous form, for the hot paths that work on matrices.
  Eigen::Isometry3d isometry() const;

 private:
  static void store(Storage& storage, const Eigen::Vector3d& xyz) {
    if (storage.use_count() == 1 && !storage->typed()) {
      storage->write(xyz);
    } else {
      storage = std::make_shared<Values>(xyz);
    }
  }

  Storage position_;
  Storage orientation_;
};

}  // namespace pelmora
