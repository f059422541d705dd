#pragma once

// A core object standing in for any Python object a container holds beside its core objects (a
// workspace's foreign items, a project's non-step behaviours). Name, class name and text form
// are the object's own, looked up when used: one it lacks is that operation's AttributeError.

#include <optional>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "behavior/behavior.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/mapping_view.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/trampoline.hpp"
#include "scene/node.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The kept object alone, for core classes that ask it nothing themselves (a link's joint, body,
// child or parent): the bindings look its operations up when the core reaches it.
template <typename Base>
class HeldStandIn : public Base, public HoldsPython {
 public:
  template <typename... BaseArgs>
  explicit HeldStandIn(py::handle object, BaseArgs&&... base_args)
      : Base(std::forward<BaseArgs>(base_args)...),
        object_(py::reinterpret_borrow<py::object>(object)) {}
  ~HeldStandIn() override {
    // The last core reference may go away on a thread without the GIL.
    py::gil_scoped_acquire gil;
    object_ = py::object();
  }

  const py::object& object() const { return object_; }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(const_cast<py::object&>(object_).ptr());
  }

 protected:
  py::object object_;
};

template <typename Base>
class StandIn : public HeldStandIn<Base> {
 public:
  using HeldStandIn<Base>::HeldStandIn;
  using HeldStandIn<Base>::object_;

  std::string type() const override {
    py::gil_scoped_acquire gil;
    return py::str(py::type::handle_of(object_).attr("__name__")).cast<std::string>();
  }
  std::string currentName() const override {
    py::gil_scoped_acquire gil;
    return nameResult(object_.attr("name")());
  }
  std::string nameText() const override {
    py::gil_scoped_acquire gil;
    return py::str(object_.attr("name")()).cast<std::string>();
  }
  std::optional<std::string> customText(long long depth) const override {
    py::gil_scoped_acquire gil;
    return py::str(object_.attr("_str")(depth)).cast<std::string>();
  }
  std::optional<std::string> joinedText(long long depth) const override {
    py::gil_scoped_acquire gil;
    return joinedResult(object_.attr("_str")(depth));
  }
};

// An object held beside the core's nodes (in a workspace's collection, mounted on a node, a
// custom item's shape or region, a robot's effector): every operation the core uses is the
// object's own, looked up when it is used.
class ScriptObject : public StandIn<ForeignNode> {
 public:
  using StandIn::StandIn;

  // Mounted, it records its parent node first, as a node's own mounting does. The switches a
  // custom item passes on and a robot's effector positions are the object's own.
  void setParentLink(const std::shared_ptr<Link>& link) override {
    py::gil_scoped_acquire gil;
    if (NodePtr mounted_on = parent()) py::setattr(object_, "_parent", py::cast(mounted_on));
    object_.attr("_setParentLink")(py::arg("link") = link);
  }
  void showSurfaces(bool show) override { ownSwitch("showSurfaces", show); }
  void showObstacles(bool show) override { ownSwitch("showObstacles", show); }
  std::vector<double> getPositions() const override {
    py::gil_scoped_acquire gil;
    return arrayLikeN(object_.attr("getPositions")());
  }
  void setPositions(const std::vector<double>& positions) override {
    py::gil_scoped_acquire gil;
    object_.attr("setPositions")(
        copyOf(positions.data(), static_cast<py::ssize_t>(positions.size())));
  }
  void writeState(google::protobuf::Message& out) const override {
    py::gil_scoped_acquire gil;
    messageFromPython(object_.attr("_getState")(), out);
  }
  void writeModel(google::protobuf::Message& out) const override {
    py::gil_scoped_acquire gil;
    messageFromPython(object_.attr("_getModel")(), out);
  }
  void applyState(const google::protobuf::Message& state) override {
    py::gil_scoped_acquire gil;
    object_.attr("_setState")(py::arg("state") = messageToPython(state));
  }

 private:
  void ownSwitch(const char* name, bool show) {
    py::gil_scoped_acquire gil;
    object_.attr(name)(py::arg("show") = show);
  }
};

// What the core holds for an argument a node operation takes as any object: a node as itself (a
// script's subclass with its Python half), anything else in a ScriptObject. Decided once.
inline NodePtr holdAnyNode(py::handle object) { return holdOrStandIn<Node, ScriptObject>(object); }
// The script's object of what holdAnyNode made (None for null).
inline py::object anyNodeObject(const NodePtr& held) { return scriptObjectOf<ScriptObject>(held); }

// A node's base pose that is not exactly a Pose (a script's subclass, or any object): kept as it
// is, read through its position() and orientation() wherever the pose is used.
class ScriptPoseSource : public PoseSource, public HoldsPython {
 public:
  explicit ScriptPoseSource(py::handle object)
      : object_(py::reinterpret_borrow<py::object>(object).release().ptr()) {}
  ~ScriptPoseSource() override {
    if (!Py_IsInitialized()) return;  // the interpreter is gone, and the object with it
    py::gil_scoped_acquire gil;
    Py_DECREF(object_);
  }
  ScriptPoseSource(const ScriptPoseSource&) = delete;
  ScriptPoseSource& operator=(const ScriptPoseSource&) = delete;

  void read(Pose& pose) const override {
    py::gil_scoped_acquire gil;
    const Pose now = poseOf(object_);
    pose.setPosition(now.position());
    pose.setOrientation(now.orientation());
  }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_); }

  py::object object() const { return py::reinterpret_borrow<py::object>(object_); }

 private:
  PyObject* object_;  // a slot the cycle collector may clear to None
};

// The script's object a node is placed by (a Pose as itself, anything else as given).
inline py::object basePoseObject(const Node& node) {
  if (const auto* source = dynamic_cast<const ScriptPoseSource*>(node.basePoseSource().get())) {
    return source->object();
  }
  return py::cast(node.basePose());
}

// A step list's entry that is no step: any object with name() (or any value a script stores),
// whose text form is its own _str.
class ScriptBehavior : public StandIn<Behavior> {
 public:
  explicit ScriptBehavior(py::handle object) : StandIn(object, std::string()) {}
};

}  // namespace pelmora::bind
