#pragma once

#include <utility>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "common/export.hpp"

namespace pelmora {

// A rigid transform: position (metres) and orientation as a rotation vector (unit axis times
// angle in radians). Maps a point p of its own frame to R*p + t. Storage is fixed float64 so that
// the Python side can hand out writable views of it.
class PELMORA_API Pose {
 public:
  Pose() : position_(Eigen::Vector3d::Zero()), orientation_(Eigen::Vector3d::Zero()) {}
  Pose(const Eigen::Vector3d& position, const Eigen::Vector3d& orientation)
      : position_(position), orientation_(orientation) {}

  Eigen::Vector3d& position() { return position_; }
  const Eigen::Vector3d& position() const { return position_; }
  Eigen::Vector3d& orientation() { return orientation_; }
  const Eigen::Vector3d& orientation() const { return orientation_; }

  void setPosition(const Eigen::Vector3d& xyz) { position_ = xyz; }
  void setOrientation(const Eigen::Vector3d& xyz) { orientation_ = xyz; }

  // Rotation matrix computed anew from the rotation vector.
  Eigen::Matrix3d rotation() const;
  // Orientation from a matrix (transforms3d's acceptance test); the position is kept.
  void setRotation(const Eigen::Matrix3d& mat);

  // this * other: rotation Ra*Rb, position Ra*tb + ta (other given in this pose's frame).
  Pose compose(const Pose& other) const;
  Pose inverse() const;

  // Homogeneous form, for the hot paths that work on matrices.
  Eigen::Isometry3d isometry() const;

 private:
  Eigen::Vector3d position_;
  Eigen::Vector3d orientation_;
};

}  // namespace pelmora
