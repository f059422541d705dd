// pelmora.pose: the rigid Pose and Euler-angle input.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/pose.hpp"
#include "geometry/rotation.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

Pose& asPose(py::handle self) { return py::cast<Pose&>(self); }

// Ra, ta, Rb, tb of a composition a @ b, read in this order through the operands' operations
// where either is not exactly a Pose (a script's subclass, or any object offering rotation() and
// position()) or a script replaced Pose._AnglesToAngleAndAxis, which rotation() splits by; two
// exact poses are otherwise composed in C++ by the caller.
Pose composeThroughOperations(py::handle a, py::handle b) {
  const Eigen::Matrix3d ra = rotationOperand(a.attr("rotation")());
  const Eigen::Vector3d ta = arrayLike3(a.attr("position")());
  const Eigen::Matrix3d rb = rotationOperand(b.attr("rotation")());
  const Eigen::Vector3d tb = arrayLike3(b.attr("position")());
  Pose out;
  out.setRotation(ra * rb);
  out.setPosition(ra * tb + ta);
  return out;
}

// The instance's core object: a Pose for the class itself, a ScriptPose for a script's subclass,
// so that messages the core writes of it go through the subclass's own getters.
void installPose(py::detail::value_and_holder& v_h, Pose::Storage position,
                 Pose::Storage orientation) {
  const bool exact = Py_TYPE(v_h.inst) == v_h.type->type;
  std::shared_ptr<Pose> holder =
      exact ? std::make_shared<Pose>(Pose::TakeBuffers(), std::move(position), std::move(orientation))
            : std::make_shared<ScriptPose>(Pose::TakeBuffers(), std::move(position),
                                           std::move(orientation));
  v_h.value_ptr() = holder.get();
  v_h.type->init_instance(v_h.inst, &holder);
}

// What a script assigns as `_pos_xyz` or `_rot_xyz`: kept as it is, read where it is used.
Pose::Storage assignedValues(py::handle value) {
  return std::make_shared<Pose::Values>(keptArray(py::reinterpret_borrow<py::object>(value)));
}

Pose::Storage zeros() { return std::make_shared<Pose::Values>(Eigen::Vector3d::Zero()); }

// A script subclass's constructor stores through its own setters, position first.
void initPose(py::detail::value_and_holder& v_h, py::handle position, py::handle orientation) {
  const bool exact = Py_TYPE(v_h.inst) == v_h.type->type;
  if (exact) {
    Pose::Storage p = storedValues<3>(position);
    installPose(v_h, std::move(p), storedValues<3>(orientation));
    return;
  }
  installPose(v_h, zeros(), zeros());
  py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
  self.attr("setPosition")(position);
  self.attr("setOrientation")(orientation);
}

// A setter: float64 values written as the core does (in place while no view holds them), anything
// else numpy makes of them in a new buffer of that kind.
void storeVector(Pose& pose, py::handle xyz, bool position) {
  PELMORA_PRECONDITION(py::len(xyz) == 3);
  GivenValues given = givenValues(xyz, 3);
  if (given.is_float64) {
    const Eigen::Vector3d values(given.float64[0], given.float64[1], given.float64[2]);
    position ? pose.setPosition(values) : pose.setOrientation(values);
    return;
  }
  Pose::Storage stored = fixedValues<3>(std::move(given));
  position ? pose.setPosition(std::move(stored)) : pose.setOrientation(std::move(stored));
}

}  // namespace

PELMORA_MODULE(pose, m) {
  py::module_ np = py::module_::import("numpy");
  setSmallAngleTolerance(toDouble(py::module_::import("pelmora.constants").attr("SMALL_ANGLE_TOL")));
  m.doc() = "Rigid poses (position in metres, orientation as a rotation vector) and Euler input.";

  m.def(
      "euler2orientation",
      [](py::handle u, py::handle axes) {
        const std::string code = argStr(axes, "axes");
        return copyOf(eulerToRotationVector(arrayLike3(u), code));
      },
      py::arg("u"), py::arg("axes") = "xyz",
      "Rotation vector of three Euler angles (radians) about static axes, applied in the order "
      "the axes text names them.");

  py::class_<Pose, std::shared_ptr<Pose>> pose(m, "Pose",
                                               "Rigid transform: position (m) and rotation vector.",
                                               collectableType<&partRoot<Pose>>());
  pose.def("__init__", &initPose, py::detail::is_new_style_constructor(),
           py::arg("position") = np.attr("zeros")(3), py::arg("orientation") = np.attr("zeros")(3),
           "Pose of three position values and three rotation-vector values.")
      .def(
          "__matmul__",
          [](py::handle self, py::handle other) {
            // A new pose goes to Python in the block of its own holder: one allocation.
            if (isExactPose(self) && isExactPose(other) && !angleAndAxisReplaced()) {
              return std::make_shared<Pose>(
                  py::cast<const Pose&>(self).compose(py::cast<const Pose&>(other)));
            }
            return std::make_shared<Pose>(composeThroughOperations(self, other));
          },
          py::arg("other"), "Composition self @ other, other given in self's frame.")
      .def(
          "inverse",
          [](py::handle self) {
            if (isExactPose(self) && !angleAndAxisReplaced()) {
              return std::make_shared<Pose>(py::cast<const Pose&>(self).inverse());
            }
            const Eigen::Matrix3d rt = rotationOperand(self.attr("rotation")()).transpose();
            const Eigen::Vector3d t = arrayLike3(self.attr("position")());
            Pose out;
            out.setRotation(rt);
            out.setPosition(-rt * t);
            return std::make_shared<Pose>(std::move(out));
          },
          "The inverse transform.")
      .def(
          "position",
          [](const Pose& self) { return storedView(self.positionStorage()); },
          "The stored position (m): numpy's array of the values given, the same at every call.")
      .def(
          "setPosition", [](Pose& self, py::handle xyz) { storeVector(self, xyz, true); },
          py::arg("xyz"),
          "Store numpy's new array of three position values (m); arrays handed out keep theirs.")
      .def(
          "orientation",
          [](const Pose& self) { return storedView(self.orientationStorage()); },
          "The stored rotation vector (rad): numpy's array of the values given, the same at "
          "every call.")
      .def(
          "setOrientation", [](Pose& self, py::handle xyz) { storeVector(self, xyz, false); },
          py::arg("xyz"),
          "Store numpy's new array of three rotation-vector values (rad); arrays handed out keep "
          "theirs.")
      .def(
          "rotation",
          [](py::handle self) {
            if (angleAndAxisReplaced()) {
              return copyOf(rotationThroughAngleAndAxis(self.attr("orientation")()));
            }
            if (isExactPose(self)) return copyOf(py::cast<const Pose&>(self).rotation());
            return copyOf(rotationVectorToMatrix(arrayLike3(self.attr("orientation")())));
          },
          "New 3x3 rotation matrix of the orientation.")
      .def(
          "setRotation", [](Pose& self, py::handle mat) { self.setRotation(rotationOperand(mat)); },
          py::arg("mat"), "Set the orientation from a 3x3 rotation matrix; position unchanged.")
      .def_static(
          "_AnglesToAngleAndAxis",
          [](py::handle angles) {
            const auto [angle, axis] = anglesToAngleAndAxis(arrayLike3(angles));
            if (angle > smallAngleTolerance()) return py::make_tuple(angle, copyOf(axis));
            return py::make_tuple(angle, py::array_t<long>(3, std::array<long, 3>{0, 0, 1}.data()));
          },
          py::arg("angles"), "(angle, unit axis) of a rotation vector; small angles take the z axis.");
  // The two attributes hand out what position() and orientation() do; any object assigned is kept
  // as it is and read where the pose is used, failing there.
  pose.def_property(
          "_pos_xyz", [](const Pose& self) { return storedView(self.positionStorage()); },
          [](Pose& self, py::handle value) { self.setPosition(assignedValues(value)); },
          "The stored position.")
      .def_property(
          "_rot_xyz", [](const Pose& self) { return storedView(self.orientationStorage()); },
          [](Pose& self, py::handle value) { self.setOrientation(assignedValues(value)); },
          "The stored rotation vector.");
  // copy.copy shares both arrays, as a plain object's __dict__ would; deepcopy and pickle copy them.
  defCopies(
      pose,
      [](bool script) -> std::shared_ptr<Pose> {
        if (script) return std::make_shared<ScriptPose>(Pose::TakeBuffers(), zeros(), zeros());
        return std::make_shared<Pose>();
      },
      {{"_pos_xyz", [](Pose& p) -> py::object { return storedView(p.positionStorage()); },
        [](Pose& p, py::handle v) { p.setPosition(assignedValues(v)); }},
       {"_rot_xyz", [](Pose& p) -> py::object { return storedView(p.orientationStorage()); },
        [](Pose& p, py::handle v) { p.setOrientation(assignedValues(v)); }}});
  registerOwnStatic(pose, "_AnglesToAngleAndAxis");
}
