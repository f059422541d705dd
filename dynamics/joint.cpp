#include "dynamics/joint.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/errors.hpp"
#include "geometry/conversions.hpp"
#include "geometry/rotation.hpp"
#include "dynamics/link.hpp"

namespace pelmora {

Joint::ScriptMotion Joint::script_motion_ = nullptr;

void Joint::setBasePose(std::shared_ptr<Pose> pose) {
  const bool was_scripted = scriptedBasePose();
  base_pose_ = std::move(pose);
  if (scriptedBasePose() != was_scripted) Link::treeChanged();
}

Joint::Joint()
    : base_pose_(std::make_shared<Pose>()),
      model_(std::make_shared<msg::Joint>()),
      motion_pose_(std::make_shared<Pose>()),
      positions_(0) {
  model_->set_dof(msg::FIXED_0DOF);
}

void Joint::setModel(std::shared_ptr<msg::Joint> model) {
  model_ = std::move(model);
  script_model_.reset();
  chain_entry_ = ChainEntry();
  base_pose_ = std::make_shared<Pose>(pbToPose3(model_->pose()));
  resetMotion();
  positions_.reset(static_cast<std::size_t>(dofs()));
}

void Joint::resetMotion() {
  if (motion_scripted_) Link::treeChanged();
  motion_pose_ = std::make_shared<Pose>();
  motion_scripted_ = false;
  motion_shared_ = false;
  motion_transform_ = Eigen::Isometry3d::Identity();
  motion_kind_ = -1;
  cached_transform_valid_ = false;
}

void Joint::setMotionPose(std::shared_ptr<Pose> pose) {
  const bool scripted = typeid(*pose) != typeid(Pose);
  motion_pose_ = std::move(pose);
  if (scripted != motion_scripted_) Link::treeChanged();
  motion_scripted_ = scripted;
  motion_shared_ = true;
  motion_kind_ = -1;
  if (!scripted) syncMotion();
  cached_transform_valid_ = false;
}

void Joint::syncMotion() const {
  const Eigen::Vector3d position = motion_pose_->position();
  const Eigen::Vector3d orientation = motion_pose_->orientation();
  if (motion_kind_ != -1 && sameBits(position, motion_seen_position_) &&
      sameBits(orientation, motion_seen_orientation_)) {
    return;
  }
  motion_transform_ = motion_pose_->isometry();
  motion_seen_position_ = position;
  motion_seen_orientation_ = orientation;
  // Not the key of a computed motion: the next setPositions moves the pose again.
  motion_kind_ = -2;
  cached_transform_valid_ = false;
}

// After the core moved the motion pose itself: what a script holding it sees is what was computed.
void Joint::motionChanged() {
  cached_transform_valid_ = false;
  if (!motion_shared_) return;
  motion_seen_position_ = motion_pose_->position();
  motion_seen_orientation_ = motion_pose_->orientation();
}

Pose Joint::pose() const { return basePose()->compose(*motion_pose_); }

const Eigen::Isometry3d& Joint::updateTransform(const Eigen::Vector3d& orientation,
                                                const Eigen::Vector3d& position) const {
  if (orientation != cached_base_orientation_) {
    cached_base_rotation_ = rotationVectorToMatrix(orientation);
    cached_base_orientation_ = orientation;
  }
  Eigen::Isometry3d base;
  base.linear() = cached_base_rotation_;
  base.translation() = position;
  base.makeAffine();
  cached_transform_ = base * motion_transform_;
  cached_base_position_ = position;
  cached_transform_valid_ = orientation == cached_base_orientation_;
  return cached_transform_;
}

void Joint::setMotionPosition(const Eigen::Vector3d& position) {
  motion_pose_->setPosition(position);
  motion_transform_ = motion_pose_->isometry();
  motion_kind_ = -1;
  motionChanged();
}

void Joint::setMotionOrientation(const Eigen::Vector3d& orientation) {
  motion_pose_->setOrientation(orientation);
  motion_transform_ = motion_pose_->isometry();
  motion_kind_ = -1;
  motionChanged();
}

void Joint::setPositions(const double* values, std::size_t count) {
  setPositionsOfKind(kind(), values, count);
}

void Joint::setPositionsOfKind(int kind, const double* values, std::size_t count) {
  positions_.store(values, count);
  // The motion is computed from the caller's values (the same as those just stored), so no read
  // waits for the copy above.
  const double* v = values;
  double key[6] = {};
  switch (kind) {
    case msg::ROTARY_1DOF:
    case msg::LINEAR_1DOF: {
      PELMORA_PRECONDITION(count == 1);
      if (count == 0) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
      const Eigen::Vector3d axis = this->axis();
      key[0] = v[0];
      key[1] = axis.x();
      key[2] = axis.y();
      key[3] = axis.z();
      break;
    }
    case msg::FLOATING_6DOF: {
      PELMORA_PRECONDITION(count == 6);
      // Fewer would leave the motion pose a vector of another length, which it cannot hold.
      PELMORA_ASSERT(count >= 6);
      std::copy(v, v + 6, key);
      break;
    }
    default:
      return;
  }
  if (motion_scripted_) return script_motion_(*this, kind, v);
  // Bitwise: the same values give the same motion, so a repeated frame costs no trigonometry.
  // A motion pose a script holds may have been changed in place since (syncMotion).
  if (motion_shared_) syncMotion();
  if (kind == motion_kind_ && std::memcmp(key, motion_key_, sizeof key) == 0) return;
  const Eigen::Vector3d axis(key[1], key[2], key[3]);
  switch (kind) {
    case msg::ROTARY_1DOF: {
      motion_pose_->setOrientation(v[0] * axis);
      // The pose's conversion of that rotation vector, with the axis normalised once per axis
      // rather than twice per call: a turn by v * |axis| about axis / |axis| is the same turn.
      if (std::memcmp(axis.data(), unit_axis_key_, sizeof unit_axis_key_) != 0) {
        std::memcpy(unit_axis_key_, axis.data(), sizeof unit_axis_key_);
        axis_norm_ = axis.norm();
        unit_axis_ = axis / axis_norm_;
      }
      const double turn = v[0] * axis_norm_;
      const bool small = !(std::abs(turn) > smallAngleTolerance());
      const Eigen::Vector3d& u = small ? Eigen::Vector3d::UnitZ() : unit_axis_;
      const double angle = small ? std::abs(turn) : turn;
      motion_transform_.linear() = unitAxisAngleToMatrix(u, angle);
      motion_transform_.translation() = motion_pose_->position();
      break;
    }
    case msg::LINEAR_1DOF:
      motion_pose_->setPosition(v[0] * axis);
      motion_transform_ = motion_pose_->isometry();
      break;
    default:
      motion_pose_->setPosition(Eigen::Vector3d(v[0], v[1], v[2]));
      motion_pose_->setOrientation(Eigen::Vector3d(v[3], v[4], v[5]));
      motion_transform_ = motion_pose_->isometry();
      break;
  }
  motion_kind_ = kind;
  std::copy(key, key + 6, motion_key_);
  motionChanged();
}

}  // namespace pelmora
