// pelmora.effector: end effectors and the two-finger gripper.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/attributes.hpp"
#include "bindings/common/fast_call.hpp"
#include "bindings/common/item_trampoline.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "devices/effector.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

py::array arrayOf(const std::vector<double>& values) {
  return copyOf(values.data(), static_cast<py::ssize_t>(values.size()));
}

std::shared_ptr<Effector> buildEffector(py::handle cls, py::handle name, py::handle file,
                                        py::handle num_dof) {
  std::string n = argStr(name, "name");
  std::string f = pathText(file, "file");
  const long long dofs = argInt(num_dof, "num_dof");
  return makeNode<Effector>(cls, std::move(n), resourcePath("pelmora.effector"), f, dofs);
}

double constant(py::handle cls, const char* name) { return toDouble(cls.attr(name)); }

std::shared_ptr<RobotiqGripper2F85> buildGripper(py::handle cls, py::handle name) {
  std::string n = argStr(name, "name");
  const std::string resources = resourcePath("pelmora.effector");
  // Read through the class being built, so a subclass's constant wins.
  RobotiqGripper2F85::Constants constants;
  constants.rel_pmo_filename = pathText(cls.attr("_REL_PMO_FILENAME"), "file");
  constants.num_dof = argInt(cls.attr("_NUM_DOF"), "num_dof");
  constants.offset_rad = constant(cls, "_OFFSET_RAD");
  constants.ratio_rad_per_m = constant(cls, "_RATIO_RAD_PER_M");
  constants.opened_m = constant(cls, "_OPENED_M");
  constants.closed_m = constant(cls, "_CLOSED_M");
  return makeNode<RobotiqGripper2F85>(cls, std::move(n), resources, std::move(constants));
}

// The gripper's own class, set when the module loads.
PyTypeObject* gGripperType = nullptr;

// open and close: the C++ path for the class itself; a script's class gets its own setPositions
// with a one-value list of the class constant, as it reads then.
void setOpening(py::handle self, const char* constant, void (RobotiqGripper2F85::*own)()) {
  if (Py_TYPE(self.ptr()) == gGripperType) {
    (py::cast<RobotiqGripper2F85&>(self).*own)();
    return;
  }
  if (!py::isinstance<RobotiqGripper2F85>(self)) {
    raiseArgumentType("self", "RobotiqGripper2F85", self);
  }
  py::list positions;
  positions.append(self.attr(constant));
  self.attr("setPositions")(py::arg("positions") = positions);
}

// The gripper's own setPositions: a float or an int opening takes the C++ path. Anything else is
// scaled by Python's arithmetic, so a value that is no number fails there with the host's error
// (before anything is stored), and the six joint values it gives go to Effector.setPositions.
void setOpeningOf(RobotiqGripper2F85& self, py::handle positions) {
  PELMORA_PRECONDITION(py::len(positions) == 1);
  py::object opening = positions[py::int_(0)];
  PyObject* d = opening.ptr();
  if (PyFloat_CheckExact(d) || PyLong_CheckExact(d) || PyBool_Check(d)) {
    return self.RobotiqGripper2F85::setPositions({toDouble(d)});
  }
  const RobotiqGripper2F85::Constants& constants = self.constants();
  py::object p = py::float_(constants.offset_rad) + py::float_(constants.ratio_rad_per_m) * opening;
  py::object minus = -p;
  py::list joints;
  for (const py::object* value : {&p, &p, &minus, &p, &p, &minus}) joints.append(*value);
  storeAndDrive<Effector>(self, numpyModule().attr("array")(joints));
}

// Effector.setPositions and the gripper's opening for a list of floats or a float64 array, once
// per frame.
using FastSetPositions = FastMethod<Effector, &setFloats<Effector, &Effector::applyPositions>>;
using Gripper = RobotiqGripper2F85;
using FastSetOpening = FastMethod<Gripper, &setFloats<Gripper, &Gripper::applyOpening>>;

// The gripper's opening of float64 values, without pybind11's dispatcher (whose cost is most of
// such a read).
bool openingOf(Gripper& self, PyObject* const*, Py_ssize_t nargs, PyObject** result) {
  if (nargs != 0 || self.storedPositions().inArray()) return false;
  *result = arrayOf(self.Gripper::getPositions()).release().ptr();
  return true;
}
using FastGetOpening = FastMethod<Gripper, &openingOf>;

}  // namespace

PELMORA_MODULE(effector, m) {
  importModules({"pelmora.item"});
  importConstants(m);
  m.attr("Item") = py::module_::import("pelmora.item").attr("Item");
  m.attr("robot_pb2") = py::module_::import("harlix.api.robot_pb2");
  m.doc() = "End effectors and the two-finger gripper.";

  py::class_<Effector, NodeAlias<Effector>, std::shared_ptr<Effector>, Item> effector(
      m, "Effector", "An item whose coordinates drive its own chain; a robot mounts it.");
  effector
      .def("__init__", nodeInit(&buildEffector), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("file"), py::arg("num_dof"),
           "Effector loaded from file under this module's RESOURCE_PATH, with num_dof "
           "coordinates starting at zero.")
      .def(
          "getNumDofs",
          [](Effector& self) { return attributeOf(self, "_num_dof", &numDofs<Effector>); },
          "_num_dof: the number of coordinates the effector's users set.")
      .def(
          "setPositions",
          &storeAndDrive<Effector>, py::arg("positions"),
          "Store numpy's array of the values (their element type), then hand the values to the "
          "chain's setPositions; a vector the chain refuses stays stored.")
      .def(
          "getPositions", [](Effector& self) { return storedArray(self.storedPositions()); },
          "The stored values themselves: the same array until they are replaced.")
      .def_property(
          "_positions", [](Effector& self) { return storedArray(self.storedPositions()); },
          [](Effector& self, py::handle value) {
            keepObject(self.storedPositions(), py::reinterpret_borrow<py::object>(value));
          },
          "The stored values themselves; any object assigned is handed out as it is.");
  defAttribute<Effector>(effector, "_num_dof", nullptr, &numDofs<Effector>,
                         &storeNumDofs<Effector>, "Number of coordinates.");

  py::class_<RobotiqGripper2F85, NodeAlias<RobotiqGripper2F85>,
             std::shared_ptr<RobotiqGripper2F85>, Effector>
      gripper(m, "RobotiqGripper2F85",
              "The two-finger gripper; its one coordinate is the opening in metres.");
  gripper
      .def("__init__", nodeInit(&buildGripper), py::detail::is_new_style_constructor(),
           py::arg("name") = "Robotiq 2f-85", "Gripper loaded from its model file.")
      .def(
          "open",
          [](py::handle self) { setOpening(self, "_OPENED_M", &RobotiqGripper2F85::open); },
          "Set the opening to _OPENED_M (all six joints at zero).")
      .def(
          "close",
          [](py::handle self) { setOpening(self, "_CLOSED_M", &RobotiqGripper2F85::close); },
          "Set the opening to _CLOSED_M (joints at +-_OFFSET_RAD).")
      .def(
          "setPositions",
          [](RobotiqGripper2F85& self, py::handle positions) { setOpeningOf(self, positions); },
          py::arg("positions"),
          "One value, the opening in metres, mapped linearly onto the six joints as "
          "p, p, -p, p, p, -p (unclamped); AssertionError for any other count.")
      .def(
          "getPositions",
          [](RobotiqGripper2F85& self) -> py::object {
            StoredPositions& stored = self.storedPositions();
            if (!stored.inArray()) return arrayOf(self.RobotiqGripper2F85::getPositions());
            // Values kept as given: the first one as Python's arithmetic takes it.
            const RobotiqGripper2F85::Constants& constants = self.constants();
            py::object q = storedArray(stored)[py::int_(0)];
            py::list opening;
            opening.append((q - py::float_(constants.offset_rad)) /
                           py::float_(constants.ratio_rad_per_m));
            return numpyModule().attr("array")(opening);
          },
          "New one-value array: the opening in metres, from the first stored joint angle.")
      .def(
          "_getModel", [](const RobotiqGripper2F85&) { return msg::RobotiqGripper2F85(); },
          "New empty robot_pb2.RobotiqGripper2F85: the gripper has no settings.")
      .def(
          "_setModel", [](RobotiqGripper2F85&, py::handle) {}, py::arg("model"),
          "Nothing to read: the gripper has no settings.");
  gGripperType = reinterpret_cast<PyTypeObject*>(gripper.ptr());
  // Last: pybind11 refuses to define a method over an inherited fast entry.
  FastSetPositions::install(effector, "setPositions");
  FastSetOpening::install(gripper, "setPositions");
  FastGetOpening::install(gripper, "getPositions");
  const RobotiqGripper2F85::Constants defaults;
  gripper.attr("_NUM_DOF") = defaults.num_dof;
  gripper.attr("_REL_PMO_FILENAME") = defaults.rel_pmo_filename;
  gripper.attr("_OFFSET_RAD") = defaults.offset_rad;
  gripper.attr("_RATIO_RAD_PER_M") = defaults.ratio_rad_per_m;
  gripper.attr("_OPENED_M") = defaults.opened_m;
  gripper.attr("_CLOSED_M") = 0;
  for (const char* name : {"Effector", "RobotiqGripper2F85"}) guardBaseInit(m.attr(name));
  collectableNodes(m, {"Effector", "RobotiqGripper2F85"});
  // A plain effector's copy starts from the gripper's model; the shared chain then replaces it.
  nodeCopies(m.attr("Effector"), py::make_tuple("", gripper.attr("_REL_PMO_FILENAME"), 0),
             {"_num_dof", "_positions"});
  nodeCopies(gripper, py::make_tuple(), {"_num_dof", "_positions"});
}
