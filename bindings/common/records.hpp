#pragma once

// Value records that several modules read from Python: poses (a Pose or anything with position()
// and orientation()) and Material records (read by field name, in field order).

#include <pybind11/pybind11.h>

#include "geometry/material.hpp"
#include "geometry/pose.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The core object of a script's Pose subclass: what the core writes into a message is what the
// script's own position() and orientation() give (the stored values where it keeps the base's).
class ScriptPose : public Pose {
 public:
  using Pose::Pose;
  Eigen::Vector3d currentPosition() const override;
  Eigen::Vector3d currentOrientation() const override;
  Eigen::Isometry3d currentIsometry() const override;
};

// o as the right operand of a composition reads it: rotation(), then position() (numpy's
// LinAlgError for a rotation that is not finite).
Eigen::Isometry3d operandIsometry(py::handle o);
Eigen::Matrix3d rotationOperand(py::handle mat);

// True for an object of exactly the bound Pose class: its operations are the core's own, so
// callers may read it in C++. A script's subclass goes through its (possibly overridden) methods.
bool isExactPose(py::handle o);

// An exact Pose as is; otherwise position() and orientation(), three message numbers each (the
// host's AttributeError when o has no such operations).
Pose poseOf(py::handle o);
// Whether a script has replaced Pose._AnglesToAngleAndAxis on the class (one compare while not).
bool angleAndAxisReplaced();
// The rotation matrix of a rotation vector split by Pose._AnglesToAngleAndAxis(angles=...), as
// the class holds it now, its answer unpacked as (angle, axis).
Eigen::Matrix3d rotationThroughAngleAndAxis(py::handle orientation);
// a @ b through the operands' own operators (a script's Pose subclass may replace them).
py::object matmul(py::handle a, py::handle b);
Material materialOf(py::handle record);

}  // namespace pelmora::bind
