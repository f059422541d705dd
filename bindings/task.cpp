// pelmora.task: TaskRegion, a named box of positions (and orientation bounds) drawn in blue.

#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "scene/task.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Containers convert regions from C++; a script's own model operations must be the ones they get.
class ScriptRegion : public ScriptNode<TaskRegion> {
 public:
  using ScriptNode<TaskRegion>::ScriptNode;

  msg::TaskRegion getModel() const override {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<TaskRegion>(this, "_getModel")) {
      msg::TaskRegion out;
      messageFromPython(override(), out);
      return out;
    }
    return TaskRegion::getModel();
  }

  void setModel(const msg::TaskRegion& model) override {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<TaskRegion>(this, "_setModel")) {
      override(messageToPython(model));
      return;
    }
    TaskRegion::setModel(model);
  }

  // The region places itself by keyword (pose=...).
  void setBasePose(std::shared_ptr<Pose> pose) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<TaskRegion>(this, "setBasePose")) {
        override(py::arg("pose") = std::move(pose));
        return;
      }
    }
    TaskRegion::setBasePose(std::move(pose));
  }

  void setupChain() override {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<TaskRegion>(this, "_setupChain")) {
      override();
      return;
    }
    TaskRegion::setupChain();
  }
};

}  // namespace

template <>
struct pelmora::bind::NodeAliasOf<TaskRegion> {
  using type = ScriptRegion;
};

namespace {

// numpy's concatenation of the two: what numpy makes of them is what the region keeps. The common
// cases are decided without numpy: float64 with integers, booleans, float16 or float32 gives
// float64, and two of one kept type give that type.
std::shared_ptr<TaskRegion::Bounds> bounds(py::handle position, py::handle orientation) {
  GivenValues first = givenValues(position, 3);
  GivenValues second = givenValues(orientation, 3);
  const auto numbers = [](const GivenValues& given) {
    return given.is_float64 || (given.elements && given.elements->type != ElementType::LongDouble);
  };
  if ((first.is_float64 || second.is_float64) && numbers(first) && numbers(second)) {
    Vector6d out;
    out << arrayLike3(position), arrayLike3(orientation);
    return std::make_shared<TaskRegion::Bounds>(out);
  }
  if (first.elements && second.elements && first.elements->type == second.elements->type) {
    auto& bytes = first.elements->bytes;
    bytes.insert(bytes.end(), second.elements->bytes.begin(), second.elements->bytes.end());
    return fixedValues<6>(std::move(first));
  }
  py::object joined = numpyModule().attr("concatenate")(py::make_tuple(position, orientation));
  return fixedValues<6>(givenValues(joined, 6));
}

std::shared_ptr<TaskRegion> buildRegion(py::handle cls, py::handle name, py::handle pose,
                                        py::handle min_position, py::handle max_position,
                                        py::handle min_orientation, py::handle max_orientation) {
  std::string n = argStr(name, "name");
  for (py::handle bound : {min_position, max_position, min_orientation, max_orientation}) {
    PELMORA_ASSERT(py::len(bound) == 3);
  }
  auto min = bounds(min_position, min_orientation);
  auto max = bounds(max_position, max_orientation);
  // Any other pose object is placed after construction (setupScriptChain).
  std::shared_ptr<Pose> held = py::isinstance<Pose>(pose) ? holdObject<Pose>(pose) : nullptr;
  return makeNode<TaskRegion>(cls, std::move(n), std::move(held), std::move(min), std::move(max));
}

// The object itself, whatever it is.
std::shared_ptr<TaskRegion::Bounds> assignedBounds(py::handle value) {
  return std::make_shared<TaskRegion::Bounds>(
      keptArray(py::reinterpret_borrow<py::object>(value)));
}

bool overrides(py::handle type, py::handle base, const char* name) {
  return !type.attr(name).is(base.attr(name));
}

// The core built the chain and placed the region before the Python object existed. A script class
// that changes the chain set-up or an operation it calls gets the set-up run again through its
// own operations, and one that changes setBasePose gets the placement through it. A pose that is
// no Pose (it is not type-tested) is placed through setBasePose too, which keeps any object.
void setupScriptChain(py::handle self, py::handle, py::handle pose, py::handle, py::handle,
                      py::handle, py::handle) {
  py::handle type = py::type::handle_of(self);
  py::handle base = py::type::of<TaskRegion>();
  const bool script = !type.is(base);
  bool rebuild = false;
  for (const char* name : {"_setupChain", "name", "showCoordinates", "showObstacles"}) {
    rebuild = rebuild || (script && overrides(type, base, name));
  }
  if (rebuild) self.attr("_setupChain")();
  if (rebuild || !py::isinstance<Pose>(pose) || (script && overrides(type, base, "setBasePose"))) {
    self.attr("setBasePose")(py::arg("pose") = pose);
  }
}

}  // namespace

PELMORA_MODULE(task, m) {
  importModules({"pelmora.pose", "pelmora.conversions", "pelmora.node", "pelmora.shape"});
  m.doc() = "TaskRegion: a named region of positions (and orientation bounds) relative to a pose.";
  messageClass(msg::TaskRegion::descriptor());

  // Defaults made once: every region built without a pose shares this one.
  py::object default_pose = py::module_::import("pelmora.pose").attr("Pose")();
  auto zeros = [] { return py::list(py::make_tuple(0, 0, 0)); };

  py::class_<TaskRegion, NodeAlias<TaskRegion>, std::shared_ptr<TaskRegion>, Node>(
      m, "TaskRegion", "A named box of positions, with orientation bounds, relative to a pose.")
      .def("__init__", nodeInit(&buildRegion, &setupScriptChain), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("pose") = default_pose, py::arg("min_position") = zeros(),
           py::arg("max_position") = zeros(), py::arg("min_orientation") = zeros(),
           py::arg("max_orientation") = zeros(),
           "Region of three position bounds (metres) and three orientation bounds on each side; "
           "AssertionError unless every lower bound is at most its upper one. pose (shared, not "
           "copied) becomes the base pose.")
      .def(
          "_getModel", [](const TaskRegion& self) { return self.TaskRegion::getModel(); },
          "New task_pb2.TaskRegion of the base pose and the bounds.")
      .def(
          "_setModel",
          [](TaskRegion& self, const msg::TaskRegion& model) { self.TaskRegion::setModel(model); },
          py::arg("model"),
          "Take bounds (unchecked) and a new base pose from a task_pb2.TaskRegion and rebuild the "
          "chain; the new base link hangs nowhere until the region is hung again.")
      .def(
          "_setupChain", [](TaskRegion& self) { self.TaskRegion::setupChain(); },
           "Rebuild the one-body chain from the current bounds.")
      .def_property(
          "_min", [](const TaskRegion& self) { return storedView(self.minStorage()); },
          [](TaskRegion& self, py::handle value) { self.setMinStorage(assignedBounds(value)); },
          "The six lower bounds (position x, y, z, then orientation) as the region holds them: "
          "numpy's concatenation of the bounds given, or any object assigned (read as six "
          "numbers where the model or the box is made); an in-place change is written into the "
          "next model.")
      .def_property(
          "_max", [](const TaskRegion& self) { return storedView(self.maxStorage()); },
          [](TaskRegion& self, py::handle value) { self.setMaxStorage(assignedBounds(value)); },
          "The six upper bounds as the region holds them (see _min).");
  guardBaseInit(m.attr("TaskRegion"));
  collectableNodes(m, {"TaskRegion"});
  nodeCopies(m.attr("TaskRegion"), py::make_tuple(""), {"_min", "_max"});
}
