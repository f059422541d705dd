/*
 * Does the pose's matrix work: each method reads the stored vectors afresh, computes with
 * matrices, and returns to a rotation vector only where the result is a Pose or a stored
 * orientation.
 */
#include "geometry/pose.hpp"

#include "geometry/rotation.hpp"

namespace pelmora {

Eigen::Matrix3d Pose::rotation() const { return rotationVectorToMatrix(orientation()); }

void Pose::setRotation(const Eigen::Matrix3d& mat) { setOrientation(matrixToRotationVector(mat)); }

Pose Pose::compose(const Pose& other) const {
  const Eigen::Matrix3d ra = rotation();
  return Pose(ra * other.position() + position(), matrixToRotationVector(ra * other.rotation()));
}

// Solving q = R*p + t for p gives R^T*q - R^T*t; the transpose is the inverse because R is
// orthonormal.
Pose Pose::inverse() const {
  const Eigen::Matrix3d rt = rotation().transpose();
  return Pose(-(rt * position()), matrixToRotationVector(rt));
}

Eigen::Isometry3d Pose::isometry() const {
  Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
  const Eigen::Vector3d rotation_vector = orientation();
  // A zero rotation vector (either signed zero) gives exactly the identity: no trigonometry.
  if (!rotation_vector.isZero(0)) iso.linear() = rotationVectorToMatrix(rotation_vector);
  iso.translation() = position();
  return iso;
}

}  // namespace pelmora
