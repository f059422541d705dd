// pelmora.robot: robot arms and the seven-joint arm.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/common/attributes.hpp"
#include "bindings/common/fast_call.hpp"
#include "bindings/common/item_trampoline.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "devices/robot.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Exposes robot arms to Python: a builder converts the arguments, makes the node and then attaches
// its list of display frames. Two classes are bound, the second derived from the first, so the
// seven-joint arm inherits joint values, effector and state handling and adds an address with its
// model message. The _positions and _effector attributes share storage with the public getters but
// only replace what is held; setPositions also drives the chain and setEffector also mounts.
// Registration order matters: the modules of the base classes are imported first, and the fast
// entries go in after the ordinary methods.
std::shared_ptr<Robot> buildRobot(py::handle cls, py::handle name, py::handle file,
                                  py::handle num_dof, py::handle effector_interface_link,
                                  py::handle display_link_frames) {
  // Each argument is converted into a local, in signature order, because C++ leaves the evaluation
  // order of call arguments unspecified. With two bad arguments, the earlier one is therefore the
  // one reported.
  std::string n = argStr(name, "name");
  std::string f = pathText(file, "file");
  const long long dofs = argInt(num_dof, "num_dof");
  std::string link = argStr(effector_interface_link, "effector_interface_link");
  // Converted before the node is made, so a bad frame list fails before a model is loaded;
  // keepFrameList needs the finished robot and so comes after.
  py::list frames = frameList(display_link_frames);
  std::shared_ptr<Robot> robot =
      makeNode<Robot>(cls, std::move(n), resourcePath("pelmora.robot"), f, dofs, std::move(link));
  keepFrameList(*robot, std::move(frames));
  return robot;
}

// Follows the steps of buildRobot, but takes the file, joint count, link and frames from class
// attributes. A subclass that sets NUM_DOF = 6 gets constants.num_dof = 6 without overriding
// __init__.
std::shared_ptr<KinovaGen3Robot7d> buildArm(py::handle cls, py::handle name,
                                            py::handle ip_address) {
  std::string n = argStr(name, "name");
  std::string address = argStr(ip_address, "ip_address");
  // Read through the class being built, so a subclass's constant wins; checked as the robot
  // base checks its arguments.
  KinovaGen3Robot7d::Constants constants;
  // The labels are the argument names of buildRobot, not the attribute names: a wrong
  // REL_PMO_FILENAME is labelled "file".
  constants.rel_pmo_filename = pathText(cls.attr("REL_PMO_FILENAME"), "file");
  constants.num_dof = argInt(cls.attr("NUM_DOF"), "num_dof");
  constants.tool_interface_link = argStr(cls.attr("TOOL_INTERFACE_LINK"), "effector_interface_link");
  // The frames do not travel in constants, whose display_link_frames keeps its default; the Python
  // list is attached to the arm once it exists.
  py::list frames = frameList(cls.attr("DISPLAY_LINK_FRAMES"));
  std::shared_ptr<KinovaGen3Robot7d> arm = makeNode<KinovaGen3Robot7d>(
      cls, std::move(n), resourcePath("pelmora.robot"), std::move(address), constants);
  keepFrameList(*arm, std::move(frames));
  return arm;
}

// Robot.setPositions for a list of floats or a float64 array, once per frame.
using FastSetPositions = FastMethod<Robot, &setFloats<Robot, &Robot::applyPositions>>;

// getEffector without pybind11's dispatcher, most of the cost of a call made once per frame.
bool effectorOf(Robot& self, PyObject* const*, Py_ssize_t nargs, PyObject** result) {
  // A call with arguments is declined by returning false with *result untouched. Otherwise
  // release() hands the new reference to the caller; without it the temporary would give the
  // reference up at the end of the statement.
  if (nargs != 0) return false;
  *result = anyNodeObject(self.effector()).release().ptr();
  return true;
}
using FastGetEffector = FastMethod<Robot, &effectorOf>;

}  // namespace

PELMORA_MODULE(robot, m) {
  // pybind11 refuses to define a class whose C++ base is not yet registered, so the module
  // providing Item has to be loaded before Robot is declared below.
  importModules({"pelmora.item", "pelmora.effector", "pelmora.conversions"});
  importConstants(m);
  m.attr("Item") = py::module_::import("pelmora.item").attr("Item");
  m.attr("Effector") = py::module_::import("pelmora.effector").attr("Effector");
  m.attr("robot_pb2") = py::module_::import("harlix.api.robot_pb2");
  py::module_ conversions = py::module_::import("pelmora.conversions");
  // These bind the function objects found at load time; replacing one in pelmora.conversions later
  // does not change the name held here.
  for (const char* name : {"_pose3ToPb", "_pbToPose3", "_vectorxToPb", "_pbToVectorX"}) {
    m.attr(name) = conversions.attr(name);
  }
  m.doc() = "Robot arms: joint values, a mounted effector, model and state messages.";

  py::class_<Robot, NodeAlias<Robot>, std::shared_ptr<Robot>, Item> robot(
      m, "Robot", "An item whose joint values drive its chain, carrying at most one effector.");
  defState<Robot>(robot,
                  "New robot_pb2.RobotState: base pose, joint positions and, with an effector "
                  "mounted, the effector's positions.",
                  "Apply base pose, joint positions and (with an effector) the effector's "
                  "positions, in that order; a refused step leaves the earlier ones applied.");
  // The default frame list is created once, at load, and that same object reaches buildRobot
  // whenever the argument is omitted.
  robot.def("__init__", nodeInit(&buildRobot), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("file"), py::arg("num_dof"), py::arg("effector_interface_link"),
           py::arg("display_link_frames") = py::list(),
           "Robot loaded from file under this module's RESOURCE_PATH, with num_dof joint values "
           "starting at zero; effectors mount at the link effector_interface_link.")
      .def(
          "setEffector",
          [](Robot& self, py::handle effector) { self.setEffector(holdAnyNode(effector)); },
          py::arg("effector"),
          "Mount effector (any object) at the interface link and make it the robot's effector; "
          "a mount that fails (KeyError for a link the model lacks) leaves it the effector.")
      .def(
          "getEffector", [](const Robot& self) { return anyNodeObject(self.effector()); },
          "The mounted effector, or None.")
      .def(
          "getNumDofs", [](Robot& self) { return attributeOf(self, "_num_dof", &numDofs<Robot>); },
          "_num_dof: the number of joint values.")
      .def(
          "setPositions",
          &storeAndDrive<Robot>, py::arg("positions"),
          "Store numpy's array of the joint values (their element type), then hand the values "
          "to the chain's setPositions; a vector the chain refuses stays stored.")
      .def(
          "getPositions", [](Robot& self) { return storedArray(self.storedPositions()); },
          "The stored joint values themselves: the same array until they are replaced.")
      .def_property("effector_interface_link", &Robot::effectorInterfaceLink,
                    [](Robot& self, py::handle name) {
                      // Uses the same check and label as the constructor argument, so both accept
                      // the same values.
                      self.setEffectorInterfaceLink(argStr(name, "effector_interface_link"));
                    },
                    "Name of the link at which setEffector mounts an effector.")
      .def_property(
          "_positions", [](Robot& self) { return storedArray(self.storedPositions()); },
          [](Robot& self, py::handle value) {
            // Fills the slot getPositions reads, but passes nothing to the chain, so the arm does
            // not move until values are applied.
            keepObject(self.storedPositions(), py::reinterpret_borrow<py::object>(value));
          },
          "The stored joint values themselves; any object assigned is handed out as it is.")
      .def_property(
          "_effector", [](const Robot& self) { return anyNodeObject(self.effector()); },
          [](Robot& self, py::handle value) {
            // None becomes a null pointer, the C++ form of having no effector, and never reaches
            // holdAnyNode. keepEffector stands in for setEffector here because assignment must not
            // mount.
            self.keepEffector(value.is_none() ? nullptr : holdAnyNode(value));
          },
          "The effector getEffector and the state use, or None; assigning one mounts nothing.");
  // getNumDofs reads through the same attribute name and getter, so the method and the attribute
  // have to be changed together.
  defAttribute<Robot>(robot, "_num_dof", nullptr, &numDofs<Robot>, &storeNumDofs<Robot>,
                      "Number of joint values.");

  py::class_<KinovaGen3Robot7d, NodeAlias<KinovaGen3Robot7d>, std::shared_ptr<KinovaGen3Robot7d>,
             Robot>
      arm(m, "KinovaGen3Robot7d", "The seven-joint arm; keeps its network address.");
  arm.def("__init__", nodeInit(&buildArm), py::detail::is_new_style_constructor(),
          py::arg("name"), py::arg("ip_address") = KinovaGen3Robot7d::kDefaultIpAddress,
          "Arm loaded from its model file; the address is only kept and written.")
      .def("_getModel", &KinovaGen3Robot7d::model,
           "New robot_pb2.KinovaGen3Robot7d holding the address.")
      .def(
          "_setModel",
          [](KinovaGen3Robot7d& self, const msg::KinovaGen3Robot7d& model) {
            self.setModel(model);
            // An earlier assignment that was not an exact str never reached the C++ address, so
            // the attribute's own record is updated too, after setModel.
            keepAttribute(self, "_ip_address", nullptr, py::none(), true);
          },
          py::arg("model"), "Take the address from the message (empty text when unset).");
  defAttribute<KinovaGen3Robot7d>(
      arm, "_ip_address", "ip_address",
      [](const KinovaGen3Robot7d& self) { return py::str(self.ipAddress()); },
      [](KinovaGen3Robot7d& self, py::handle value) {
        // Testing before the cast means that assigning 5, None or an instance of a str subclass
        // returns false and leaves the C++ address as it was, instead of failing in the cast.
        if (!isExactStr(value)) return false;
        self.setIpAddress(value.cast<std::string>());
        return true;
      },
      "The network address, written into the model as assigned.");
  // Last: pybind11 refuses to define a method over an inherited fast entry.
  FastSetPositions::install(robot, "setPositions");
  // The arm inherits both methods, so its C++ type is added to each fast entry after the entry is
  // installed on Robot.
  FastSetPositions::addClass<KinovaGen3Robot7d>();
  FastGetEffector::install(robot, "getEffector");
  FastGetEffector::addClass<KinovaGen3Robot7d>();
  // Publishes the C++ defaults as class attributes, which is where buildArm reads them back.
  // Changing one from a script affects arms built afterwards, and deleting one makes construction
  // fail on the attribute lookup.
  const KinovaGen3Robot7d::Constants defaults;
  arm.attr("NUM_DOF") = defaults.num_dof;
  arm.attr("REL_PMO_FILENAME") = defaults.rel_pmo_filename;
  arm.attr("TOOL_INTERFACE_LINK") = defaults.tool_interface_link;
  // One list object sits on the class and is shared by subclasses that define none of their own,
  // so changing it in place shows in all of them.
  py::list frames;
  for (const auto& name : defaults.display_link_frames) frames.append(name);
  arm.attr("DISPLAY_LINK_FRAMES") = frames;
  // Classes are fetched by their module names here, so this has to follow both class definitions.
  for (const char* name : {"Robot", "KinovaGen3Robot7d"}) guardBaseInit(m.attr(name));
  collectableNodes(m, {"Robot", "KinovaGen3Robot7d"});
}
