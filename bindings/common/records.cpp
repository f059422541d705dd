/*
 * Turns script-side poses, rotation pairs and material records into the core's C++ values. An
 * object of exactly the bound Pose class is read straight from C++, while a subclass or look-alike
 * is asked through its Python methods. In the other direction, the core's reads of a ScriptPose
 * look for a Python override first and fall back to the stored values. Python errors leave these
 * functions as C++ exceptions.
 */
#include "bindings/common/records.hpp"

#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/rotation.hpp"

namespace pelmora::bind {

bool isExactPose(py::handle o) {
  // Set once the pose module has registered the class; no Pose can exist before that.
  static PyTypeObject* pose_type = nullptr;
  if (!pose_type) {
    const auto* info = py::detail::get_type_info(typeid(Pose));
    // A failed lookup is not cached, so a call made before registration does not fix the answer at
    // false for later ones.
    if (!info) return false;
    pose_type = info->type;
  }
  // Compares the type itself, not isinstance, so a subclass gives false and keeps its overrides.
  return Py_TYPE(o.ptr()) == pose_type;
}

namespace {

// The script's override of a getter, read as three message numbers; the stored values without
// one (or once the Python half is gone), read only then.
template <typename Stored>
Eigen::Vector3d throughOverride(const Pose* pose, const char* name, Stored stored) {
  {
    // The inner block releases the GIL before stored() runs; the override's result is converted
    // while it is still held.
    py::gil_scoped_acquire gil;
    if (py::function override = py::get_override(pose, name)) return messageValues3(override());
  }
  return stored();
}

}  // namespace

Eigen::Vector3d ScriptPose::currentPosition() const {
  return throughOverride(this, "position", [this] { return position(); });
}

Eigen::Vector3d ScriptPose::currentOrientation() const {
  return throughOverride(this, "orientation", [this] { return orientation(); });
}

Pose poseOf(py::handle o) {
  if (isExactPose(o)) return py::cast<const Pose&>(o);
  const Eigen::Vector3d position = messageValues3(o.attr("position")());
  const Eigen::Vector3d orientation = messageValues3(o.attr("orientation")());
  return Pose(position, orientation);
}

namespace {
ClassAttribute<1> angle_and_axis(typeid(Pose), "_AnglesToAngleAndAxis");
}  // namespace

bool angleAndAxisReplaced() { return angle_and_axis.replaced(); }

Eigen::Matrix3d rotationThroughAngleAndAxis(py::handle orientation) {
  py::object pair = angle_and_axis.get()(py::arg("angles") = orientation);
  // Unpacked as `angle, axis = pair` unpacks it.
  py::iterator items = py::iter(pair);
  py::object parts[2];
  std::size_t count = 0;
  for (py::handle item : items) {
    // Checked before the write: a third item arrives with count at 2 and throws, so parts[2] is
    // never touched.
    if (count == 2) throw py::value_error("too many values to unpack (expected 2)");
    parts[count++] = py::reinterpret_borrow<py::object>(item);
  }
  if (count < 2) {
    throw py::value_error("not enough values to unpack (expected 2, got " +
                          std::to_string(count) + ")");
  }
  // The pair is (angle, axis) but axisAngleToMatrix takes the axis first, hence parts[1] before
  // parts[0].
  return axisAngleToMatrix(arrayLike3(parts[1]), toDouble(parts[0]));
}

py::object matmul(py::handle a, py::handle b) {
  PyObject* product = PyNumber_MatrixMultiply(a.ptr(), b.ptr());
  if (!product) throw py::error_already_set();
  // The product is a new reference, so it is stolen; borrowing would leak it.
  return py::reinterpret_steal<py::object>(product);
}

Material materialOf(py::handle record) {
  Material m;
  m.base_rgb = messageValues3(record.attr("base_rgb"));
  m.metallic_coefficient = messageDouble(record.attr("metallic_coefficient"));
  m.roughness_coefficient = messageDouble(record.attr("roughness_coefficient"));
  m.coat_strength = messageDouble(record.attr("coat_strength"));
  m.coat_roughness = messageDouble(record.attr("coat_roughness"));
  m.coat_rgb = messageValues3(record.attr("coat_rgb"));
  m.base_ior = messageDouble(record.attr("base_ior"));
  m.coat_ior = messageDouble(record.attr("coat_ior"));
  return m;
}

}  // namespace pelmora::bind
