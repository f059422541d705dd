#pragma once

// Value records that several modules read from Python: poses (a Pose or anything with position()
// and orientation()) and Material records (read by field name, in field order).

#include <pybind11/pybind11.h>

#include "geometry/material.hpp"
#include "geometry/pose.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// A Pose as is; otherwise position() and orientation(), three message numbers each (the host's
// AttributeError when o has no such operations).
Pose poseOf(py::handle o);
Material materialOf(py::handle record);

}  // namespace pelmora::bind
