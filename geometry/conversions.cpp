/*
 * Copies vectors, poses, spatial values and colours into protobuf messages and back, field by
 * field. Poses and spatial values are built from pairs of three-vectors, so their x, y, z order is
 * set in one place. Colour channels pass through without clamping or scaling.
 */
#include "geometry/conversions.hpp"

namespace pelmora {

msg::Vector3 vector3ToPb(const Eigen::Vector3d& v) {
  msg::Vector3 m;
  m.set_x(v[0]);
  m.set_y(v[1]);
  m.set_z(v[2]);
  return m;
}

Eigen::Vector3d pbToVector3(const msg::Vector3& m) { return {m.x(), m.y(), m.z()}; }

msg::VectorX vectorxToPb(const double* values, std::size_t count) {
  msg::VectorX m;
  m.mutable_q()->Reserve(static_cast<int>(count));
  for (std::size_t i = 0; i < count; ++i) m.add_q(values[i]);
  return m;
}

msg::VectorX vectorxToPb(const std::vector<double>& values) {
  // An empty vector gives count 0, so its data pointer is not read.
  return vectorxToPb(values.data(), values.size());
}

std::vector<double> pbToVectorX(const msg::VectorX& m) { return {m.q().begin(), m.q().end()}; }

msg::Pose3 pose3ToPb(const Pose& pose) {
  msg::Pose3 m;
  *m.mutable_position() = vector3ToPb(pose.currentPosition());
  *m.mutable_orientation() = vector3ToPb(pose.currentOrientation());
  return m;
}

Pose pbToPose3(const msg::Pose3& m) {
  // An absent position or orientation reads as protobuf's default message and raises no error.
  return Pose(pbToVector3(m.position()), pbToVector3(m.orientation()));
}

msg::Spatial3 spatial3ToPb(const Vector6d& v) {
  msg::Spatial3 m;
  *m.mutable_linear() = vector3ToPb(v.head<3>());
  *m.mutable_angular() = vector3ToPb(v.tail<3>());
  return m;
}

Vector6d pbToSpatial3(const msg::Spatial3& m) {
  Vector6d v;
  // Linear fills elements 0 to 2 and angular 3 to 5, matching head and tail in spatial3ToPb.
  v << pbToVector3(m.linear()), pbToVector3(m.angular());
  return v;
}

msg::ColorRgb colorRgbToPb(const Eigen::Vector3d& rgb) {
  msg::ColorRgb m;
  m.set_red(rgb[0]);
  m.set_green(rgb[1]);
  m.set_blue(rgb[2]);
  return m;
}

Eigen::Vector3d pbToColorRgb(const msg::ColorRgb& m) { return {m.red(), m.green(), m.blue()}; }

}  // namespace pelmora
