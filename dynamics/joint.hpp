#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include <Eigen/Geometry>

#include "common/export.hpp"
#include "common/script_message.hpp"
#include "common/stored_values.hpp"
#include "dynamics/chain_entry.hpp"
#include "geometry/pose.hpp"
#include "pelmora/msg/dynamics.pb.h"

namespace pelmora {

// Where a link sits in its parent link's frame and how it moves there: a fixed base pose (the
// joint origin, or a node's placement) composed with a motion pose computed from the joint's
// position values by its kind (fixed, rotary, linear, floating).
// A joint message a script holds, read field by field: kind and axis at every dofs() and
// setPositions() (a full read of the message there would cost more than the motion itself).
class JointScriptMessage : public ScriptMessage {
 public:
  virtual int dof() const = 0;
  virtual Eigen::Vector3d axis() const = 0;
};

class PELMORA_API Joint {
 public:
  Joint();
  // Virtual: the bindings keep a script's object standing in for a joint as a Joint of their own.
  virtual ~Joint() = default;

  // The held message; kind and axis are read from it on every dofs()/setPositions().
  const std::shared_ptr<msg::Joint>& model() const { return model_; }
  // Keeps model, takes its pose as the base pose, resets the motion and the positions to zeros.
  // A message a script held is let go, and the joint is no chain's entry any more.
  void setModel(std::shared_ptr<msg::Joint> model);
  // The message a script holds (given, or handed out), or null; set after setModel by the bindings.
  const std::shared_ptr<JointScriptMessage>& scriptModel() const { return script_model_; }
  void holdScriptModel(std::shared_ptr<JointScriptMessage> held) { script_model_ = std::move(held); }
  // Set by the chain whose build made the joint from an entry of its message.
  const ChainEntry& chainEntry() const { return chain_entry_; }
  void setChainEntry(ChainEntry entry) { chain_entry_ = std::move(entry); }

  // Shared, not copied: a later change to the pose object moves the joint.
  const std::shared_ptr<Pose>& basePose() const { return base_pose_; }
  // A base pose of a script's class (not exactly Pose) makes the walks go through the joint's
  // pose(); changing between the two counts as a tree change. O(1).
  void setBasePose(std::shared_ptr<Pose> pose);
  bool scriptedBasePose() const { return typeid(*base_pose_) != typeid(Pose); }

  // The motion pose itself, changed in place by setPositions. Once a script holds it (handed out,
  // or assigned), the walks read its values anew: see shareMotionPose.
  const std::shared_ptr<Pose>& motionPose() const { return motion_pose_; }
  // Replaces the motion pose (no copy). One of a script's class (not exactly Pose) is moved by
  // the bindings through its own setters (scriptMotion), and the walks go through pose(); a
  // change between the two counts as a tree change. O(1).
  void setMotionPose(std::shared_ptr<Pose> pose);
  bool scriptedMotionPose() const { return motion_scripted_; }
  // Marks the motion pose as held by a script, which may change it in place: from then on every
  // read of the joint's transform compares its values with those last used (until setModel).
  void shareMotionPose() const { motion_shared_ = true; }
  // Where setPositions hands a script's motion pose the values it moves it by, after the count
  // checks: rotary and linear joints one value, floating joints six.
  using ScriptMotion = void (*)(const Joint& joint, int kind, const double* values);
  static ScriptMotion& scriptMotion() { return script_motion_; }

  // Base pose composed with the motion pose, base on the left.
  Pose pose() const;
  // The same as a matrix, for the per-frame walk (the motion part is cached when it changes).
  Eigen::Isometry3d transform() const { return transformRef(); }
  // The cached matrix itself, valid until the next call on this joint. Inline: the walk asks it
  // of every link at every frame, and it is mostly unchanged.
  const Eigen::Isometry3d& transformRef() const {
    if (motion_shared_) syncMotion();
    // Read once each: a script's array is read as numbers at every read.
    const Eigen::Vector3d orientation = base_pose_->orientation();
    const Eigen::Vector3d position = base_pose_->position();
    if (cached_transform_valid_ && sameBits(orientation, cached_base_orientation_) &&
        sameBits(position, cached_base_position_)) {
      return cached_transform_;
    }
    return updateTransform(orientation, position);
  }

  // 1 for rotary and linear joints, 6 for floating ones, 0 otherwise.
  int dofs() const { return dofsOf(kind()); }
  static int dofsOf(int kind) {
    switch (kind) {
      case msg::ROTARY_1DOF:
      case msg::LINEAR_1DOF:
        return 1;
      case msg::FLOATING_6DOF:
        return 6;
      default:
        return 0;
    }
  }
  // The kind and the axis, read from the held message at every call (never cached).
  int kind() const { return script_model_ ? script_model_->dof() : model_->dof(); }
  Eigen::Vector3d axis() const {
    if (script_model_) return script_model_->axis();
    const msg::Vector3& axis = model_->axis();
    return {axis.x(), axis.y(), axis.z()};
  }

  // The values last given (zeros of dofs() after construction and setModel); those that are not
  // one row of doubles are the bindings' array, and move the motion through
  // setMotionPosition/Orientation.
  StoredPositions& positions() { return positions_; }
  const StoredPositions& positions() const { return positions_; }
  // Stores the values first, then moves the motion pose; AssertionError when their number does
  // not fit the kind (the values stay stored, the motion does not change). A fixed joint takes
  // anything and never moves.
  void setPositions(const double* values, std::size_t count);
  void setPositions(const std::vector<double>& values) { setPositions(values.data(), values.size()); }
  // The same for a caller that has just read kind() (the chain, which counts the values first).
  void setPositionsOfKind(int kind, const double* values, std::size_t count);
  void setMotionPosition(const Eigen::Vector3d& position);
  void setMotionOrientation(const Eigen::Vector3d& orientation);

 private:
  void resetMotion();
  // A motion pose a script holds: the motion transform follows its values (see shareMotionPose).
  void syncMotion() const;
  void motionChanged();
  // Bitwise, so that a signed zero or a NaN is carried through exactly as computed.
  static bool sameBits(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    std::uint64_t differ = 0;
    for (int i = 0; i < 3; ++i) differ |= bits(a[i]) ^ bits(b[i]);
    return differ == 0;
  }
  static std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
  }
  const Eigen::Isometry3d& updateTransform(const Eigen::Vector3d& orientation,
                                           const Eigen::Vector3d& position) const;

  // The walk's fields first, together.
  std::shared_ptr<Pose> base_pose_;
  // The whole product, valid while the motion is unchanged and the base pose holds the same bits.
  mutable bool cached_transform_valid_ = false;
  mutable Eigen::Vector3d cached_base_position_ = Eigen::Vector3d::Zero();
  // The base pose may be changed in place by its holders, so its rotation is cached against the
  // rotation vector it was computed from rather than invalidated.
  mutable Eigen::Vector3d cached_base_orientation_ = Eigen::Vector3d::Zero();
  mutable Eigen::Isometry3d cached_transform_ = Eigen::Isometry3d::Identity();
  mutable Eigen::Matrix3d cached_base_rotation_ = Eigen::Matrix3d::Identity();
  mutable Eigen::Isometry3d motion_transform_ = Eigen::Isometry3d::Identity();
  std::shared_ptr<msg::Joint> model_;
  std::shared_ptr<JointScriptMessage> script_model_;
  ChainEntry chain_entry_;
  std::shared_ptr<Pose> motion_pose_;
  bool motion_scripted_ = false;
  mutable bool motion_shared_ = false;
  // The motion pose's values the motion transform was last made from, while a script holds it.
  mutable Eigen::Vector3d motion_seen_position_ = Eigen::Vector3d::Zero();
  mutable Eigen::Vector3d motion_seen_orientation_ = Eigen::Vector3d::Zero();
  // What the motion was last computed from (kind, then values and axis), to skip unchanged ones.
  mutable int motion_kind_ = -1;
  double motion_key_[6] = {};
  // A rotary joint's axis as a unit vector and its length, for the axis whose bits are kept.
  double unit_axis_key_[3] = {};
  double axis_norm_ = 0.0;
  Eigen::Vector3d unit_axis_ = Eigen::Vector3d::Zero();
  StoredPositions positions_;
  static ScriptMotion script_motion_;
};

}  // namespace pelmora
