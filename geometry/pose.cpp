#include "geometry/pose.hpp"

#include "geometry/rotation.hpp"

namespace pelmora {

Eigen::Matrix3d Pose::rotation() const { return rotationVectorToMatrix(orientation_); }

void Pose::setRotation(const Eigen::Matrix3d& mat) { orientation_ = matrixToRotationVector(mat); }

Pose Pose::compose(const Pose& other) const {
  const Eigen::Matrix3d ra = rotation();
  Pose result;
  result.setRotation(ra * other.rotation());
  result.position_ = ra * other.position_ + position_;
  return result;
}

Pose Pose::inverse() const {
  const Eigen::Matrix3d rt = rotation().transpose();
  Pose result;
  result.setRotation(rt);
  result.position_ = -(rt * position_);
  return result;
}

Eigen::Isometry3d Pose::isometry() const {
  Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
  iso.linear() = rotation();
  iso.translation() = position_;
  return iso;
}

}  // namespace pelmora
