#include "dynamics/joint.hpp"

#include "common/errors.hpp"
#include "geometry/conversions.hpp"
#include "geometry/rotation.hpp"

namespace pelmora {

Joint::Joint()
    : model_(std::make_shared<msg::Joint>()),
      base_pose_(std::make_shared<Pose>()),
      positions_(std::make_shared<std::vector<double>>()) {
  model_->set_dof(msg::FIXED_0DOF);
}

void Joint::setModel(std::shared_ptr<msg::Joint> model) {
  model_ = std::move(model);
  base_pose_ = std::make_shared<Pose>(pbToPose3(model_->pose()));
  resetMotion();
  positions_ = std::make_shared<std::vector<double>>(static_cast<std::size_t>(dofs()), 0.0);
}

void Joint::resetMotion() {
  motion_pose_ = Pose();
  motion_transform_ = Eigen::Isometry3d::Identity();
}

Pose Joint::pose() const { return base_pose_->compose(motion_pose_); }

Eigen::Isometry3d Joint::transform() const {
  const Eigen::Vector3d& orientation = base_pose_->orientation();
  if (orientation != cached_base_orientation_) {
    cached_base_rotation_ = rotationVectorToMatrix(orientation);
    cached_base_orientation_ = orientation;
  }
  Eigen::Isometry3d base;
  base.linear() = cached_base_rotation_;
  base.translation() = base_pose_->position();
  base.makeAffine();
  return base * motion_transform_;
}

int Joint::dofs() const {
  switch (model_->dof()) {
    case msg::ROTARY_1DOF:
    case msg::LINEAR_1DOF:
      return 1;
    case msg::FLOATING_6DOF:
      return 6;
    default:
      return 0;
  }
}

void Joint::setPositions(const double* values, std::size_t count) {
  // The buffer is reused only while nobody else holds it (no array handed out still refers to
  // it): the per-frame path then allocates nothing.
  if (positions_.use_count() == 1) {
    positions_->assign(values, values + count);
  } else {
    positions_ = std::make_shared<std::vector<double>>(values, values + count);
  }
  const std::vector<double>& v = *positions_;
  switch (model_->dof()) {
    case msg::ROTARY_1DOF: {
      PELMORA_ASSERT(v.size() == 1);
      motion_pose_.setOrientation(v[0] * pbToVector3(model_->axis()));
      break;
    }
    case msg::LINEAR_1DOF: {
      PELMORA_ASSERT(v.size() == 1);
      motion_pose_.setPosition(v[0] * pbToVector3(model_->axis()));
      break;
    }
    case msg::FLOATING_6DOF: {
      PELMORA_ASSERT(v.size() == 6);
      motion_pose_.setPosition(Eigen::Vector3d(v[0], v[1], v[2]));
      motion_pose_.setOrientation(Eigen::Vector3d(v[3], v[4], v[5]));
      break;
    }
    default:
      return;
  }
  motion_transform_ = motion_pose_.isometry();
}

}  // namespace pelmora
