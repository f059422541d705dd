#pragma once

#include <vector>

#include <Eigen/Core>

#include "common/export.hpp"
#include "geometry/pose.hpp"
#include "pelmora/msg/material.pb.h"
#include "pelmora/msg/math.pb.h"

namespace pelmora {

// The one place where values become the schema's value messages and back; every model, state and
// snapshot writer in the core goes through these.
PELMORA_API msg::Vector3 vector3ToPb(const Eigen::Vector3d& v);
PELMORA_API Eigen::Vector3d pbToVector3(const msg::Vector3& m);

PELMORA_API msg::VectorX vectorxToPb(const double* values, std::size_t count);
PELMORA_API msg::VectorX vectorxToPb(const std::vector<double>& values);
PELMORA_API std::vector<double> pbToVectorX(const msg::VectorX& m);

// Reads the pose through currentPosition(), then currentOrientation() (a script's overrides).
PELMORA_API msg::Pose3 pose3ToPb(const Pose& pose);
PELMORA_API Pose pbToPose3(const msg::Pose3& m);

// Six values: linear x, y, z then angular x, y, z.
using Vector6d = Eigen::Matrix<double, 6, 1>;
PELMORA_API msg::Spatial3 spatial3ToPb(const Vector6d& v);
PELMORA_API Vector6d pbToSpatial3(const msg::Spatial3& m);

PELMORA_API msg::ColorRgb colorRgbToPb(const Eigen::Vector3d& rgb);
PELMORA_API Eigen::Vector3d pbToColorRgb(const msg::ColorRgb& m);

constexpr double kInchesPerMetre = 39.3701;

}  // namespace pelmora
