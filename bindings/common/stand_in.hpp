#pragma once

// A core object standing in for any Python object a container holds beside its core objects (a
// workspace's foreign items, a project's non-step behaviours). Name, class name and text form
// are the object's own, looked up when used: one it lacks is that operation's AttributeError.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "behavior/behavior.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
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

// Whether a script's list still holds exactly the entries last seen, in order: one pointer
// compare per entry (the entries seen are held, so none can be freed and its address reused).
inline PyObject* entryObject(PyObject* entry) { return entry; }
inline PyObject* entryObject(const py::object& entry) { return entry.ptr(); }
template <typename Entries>
bool listHoldsSeen(PyObject* list, const Entries& seen) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  if (static_cast<std::size_t>(size) != seen.size()) return false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (PyList_GET_ITEM(list, i) != entryObject(seen[i])) return false;
  }
  return true;
}

// A script's list of the nodes a core object holds (a node's children, a custom item's shapes):
// made from them on first request, then kept by their holder as the nodes themselves. What the
// core records is appended to it; what a script appends or removes is taken in when the core next
// reads the nodes. entries_ holds the list's objects of the core's vector, index for index, so an
// unchanged list costs one pointer compare per node.
class ScriptNodeList : public Node::ChildListener, public HoldsPython {
 public:
  ScriptNodeList(py::list list, const std::vector<NodePtr>& nodes)
      : list_(list.release().ptr()) {
    entries_.reserve(nodes.size());
    for (const NodePtr& node : nodes) entries_.push_back(anyNodeObject(node).release().ptr());
  }
  ~ScriptNodeList() override {
    if (!Py_IsInitialized()) return;  // the interpreter is gone, and the list with it
    py::gil_scoped_acquire gil;
    Py_DECREF(list_);
    for (PyObject* entry : entries_) Py_DECREF(entry);
  }
  ScriptNodeList(const ScriptNodeList&) = delete;
  ScriptNodeList& operator=(const ScriptNodeList&) = delete;

  void mounted(const NodePtr& child) override {
    py::gil_scoped_acquire gil;
    if (!PyList_Check(list_)) return;  // taken by the cycle collector: the holder is garbage
    py::object entry = anyNodeObject(child);
    entries_.reserve(entries_.size() + 1);
    if (PyList_Append(list_, entry.ptr()) != 0) throw py::error_already_set();
    entries_.push_back(entry.release().ptr());
  }
  // Runs while an error is on its way out: it must not raise.
  void undone() override {
    py::gil_scoped_acquire gil;
    if (!PyList_Check(list_)) return;
    const Py_ssize_t size = PyList_GET_SIZE(list_);
    if (size > 0 && PyList_SetSlice(list_, size - 1, size, nullptr) != 0) PyErr_Clear();
    if (!entries_.empty()) {
      Py_DECREF(entries_.back());
      entries_.pop_back();
    }
  }
  void refresh(std::vector<NodePtr>& nodes) const override {
    GilForRead gil;
    if (PyList_Check(list_) && !listHoldsSeen(list_, entries_)) follow(nodes);
  }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(list_);
    for (PyObject* const& entry : entries_) walk.python(entry);
  }

  PyObject* list() const { return list_; }

 private:
  // Out of line: an unchanged list is the common case.
  [[gnu::noinline]] void follow(std::vector<NodePtr>& nodes) const {
    // A copy of the list: making a stand-in may run script code that changes it.
    const py::list now = py::reinterpret_steal<py::list>(PySequence_List(list_));
    if (!now) throw py::error_already_set();
    std::unordered_map<PyObject*, NodePtr> known;
    for (std::size_t i = 0; i < entries_.size() && i < nodes.size(); ++i) {
      known.emplace(entries_[i], nodes[i]);
    }
    std::vector<NodePtr> held;
    held.reserve(now.size());
    for (py::handle entry : now) {
      auto found = known.find(entry.ptr());
      held.push_back(found != known.end() ? found->second : holdAnyNode(entry));
    }
    std::vector<PyObject*> entries;
    entries.reserve(now.size());
    for (py::handle entry : now) entries.push_back(entry.inc_ref().ptr());
    for (PyObject* entry : entries_) Py_DECREF(entry);
    entries_ = std::move(entries);
    nodes.swap(held);
  }

  PyObject* list_;
  mutable std::vector<PyObject*> entries_;
};

// The script's list of nodes: the one held's, or a new one made from nodes and handed to keep.
template <typename Keep>
py::object heldNodeList(const std::shared_ptr<Node::ChildListener>& held,
                        const std::vector<NodePtr>& nodes, Keep keep) {
  const auto* list = dynamic_cast<const ScriptNodeList*>(held.get());
  if (list && PyList_Check(list->list())) return py::reinterpret_borrow<py::list>(list->list());
  py::list out;
  for (const NodePtr& node : nodes) out.append(anyNodeObject(node));
  keep(std::make_shared<ScriptNodeList>(out, nodes));
  return std::move(out);
}

// What a joint or a node keeps for a part given as any object: one of ours as itself (a script's
// subclass with its Python half), anything else standing in.
template <typename T, typename Foreign>
std::shared_ptr<T> holdAny(py::handle object) {
  if (py::isinstance<T>(object)) return holdObject<T>(object);
  return std::make_shared<Foreign>(object);
}

// A pose that is any object: the walks compose it through its own @; messages read its own
// position() and orientation().
class HeldPose : public HeldStandIn<Pose> {
 public:
  using HeldStandIn::HeldStandIn;
  Eigen::Vector3d currentPosition() const override { return own("position"); }
  Eigen::Vector3d currentOrientation() const override { return own("orientation"); }

 private:
  Eigen::Vector3d own(const char* name) const {
    py::gil_scoped_acquire gil;
    return messageValues3(object_.attr(name)());
  }
};
inline std::shared_ptr<Pose> holdAnyPose(py::handle pose) { return holdAny<Pose, HeldPose>(pose); }

// The script's object a node is placed by (a Pose, of a script's class too, as itself; anything
// else as given).
inline py::object basePoseObject(const Node& node) {
  if (const auto* held = dynamic_cast<const HeldPose*>(node.basePose().get())) return held->object();
  return py::cast(node.basePose());
}

// A step list's entry that is no step: any object with name() (or any value a script stores),
// whose text form is its own _str.
class ScriptBehavior : public StandIn<Behavior> {
 public:
  explicit ScriptBehavior(py::handle object) : StandIn(object, std::string()) {}
};

}  // namespace pelmora::bind
