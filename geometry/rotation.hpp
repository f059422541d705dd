#pragma once

#include <string>
#include <utility>

#include <cmath>

#include <Eigen/Core>

#include "common/export.hpp"

namespace pelmora {

// Rotation helpers shared by Pose and the kinematic chains. Results agree with transforms3d's
// axangles/euler functions (same acceptance test and error text), but run in closed form.

// Angle at or below which a rotation vector's axis is taken as z instead of being divided out.
PELMORA_API double smallAngleTolerance();
PELMORA_API void setSmallAngleTolerance(double tolerance);

// (angle, axis) of a rotation vector: angle = norm; axis = vector / angle, or z for small angles.
PELMORA_API std::pair<double, Eigen::Vector3d> anglesToAngleAndAxis(const Eigen::Vector3d& angles);

// Rotation matrix of angle about a unit axis u (Rodrigues, closed form). Inline: the joints call
// it for every rotary motion.
inline Eigen::Matrix3d unitAxisAngleToMatrix(const Eigen::Vector3d& u, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), C = 1 - c;
  const double x = u[0], y = u[1], z = u[2];
  const double xs = x * s, ys = y * s, zs = z * s;
  const double xC = x * C, yC = y * C, zC = z * C;
  const double xyC = x * yC, yzC = y * zC, zxC = z * xC;
  Eigen::Matrix3d m;
  m << x * xC + c, xyC - zs, zxC + ys,
       xyC + zs, y * yC + c, yzC - xs,
       zxC - ys, yzC + xs, z * zC + c;
  return m;
}

// Rotation matrix of angle about axis (axis need not be unit length; a zero axis gives NaNs, as
// transforms3d does).
PELMORA_API Eigen::Matrix3d axisAngleToMatrix(const Eigen::Vector3d& axis, double angle);

// Rotation matrix of a rotation vector, through anglesToAngleAndAxis.
PELMORA_API Eigen::Matrix3d rotationVectorToMatrix(const Eigen::Vector3d& rotation_vector);

// Rotation vector (axis times angle) of a matrix. Throws ValueError("no unit eigenvector
// corresponding to eigenvalue 1") when no eigenvalue lies within unit_thresh of 1.
PELMORA_API Eigen::Vector3d matrixToRotationVector(const Eigen::Matrix3d& mat,
                                                   double unit_thresh = 1e-5);

// Rotation vector of three Euler angles about static axes; axes is one of the twelve codes
// "xyz", "xyx", ..., case-insensitive. Throws KeyError("s" + lower-cased axes) otherwise.
PELMORA_API Eigen::Vector3d eulerToRotationVector(const Eigen::Vector3d& angles,
                                                  const std::string& axes);

}  // namespace pelmora
