#pragma once

// The one trampoline of the node family (Node and every class derived from it in any module), and
// the constructor helper that goes with it. A module binding a derived class writes
//
//   using ItemClass = py::class_<Item, NodeAlias<Item>, std::shared_ptr<Item>, Node>;
//   ItemClass(m, "Item", "...")
//       .def("__init__", nodeInit(&buildItem), py::detail::is_new_style_constructor(),
//            py::arg("name"), ...);
//
// where buildItem(py::handle cls, ...) checks its arguments, reads class constants from cls (the
// class being instantiated, so a script subclass's constant wins) and returns makeNode<Item>(cls,
// core constructor arguments...). A class whose own virtuals a script may override (a typed
// getModel, say) specialises NodeAliasOf with a trampoline derived from ScriptNode<T> (see task.cpp).
// Nodes a core object stores (children, workspace entries, a mounted effector) go in through
// holdNode, so a script subclass keeps its Python half while only the core holds it.

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/link_names.hpp"
#include "bindings/common/node_chain.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/trampoline.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/script_subclass.hpp"
#include "dynamics/link.hpp"
#include "scene/node.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// A display-frame list as the script gave it: the list object itself, asked with Python's `in`
// at every switch, so a later change to the list counts and any entry equal to a link name (a
// numpy.str_, say) names it, while a list that names no link switches none. Any other object a
// script assigned is refused at the switch, as the chain refuses link_names that are no list.
class ScriptLinkFrames : public DisplayLinkFrames, public HoldsPython {
 public:
  explicit ScriptLinkFrames(py::object list)
      : given_list_(PyList_Check(list.ptr())), list_(std::move(list)) {}

  // Used while the caller holds this object, and with the interpreter lock. Once the cycle
  // collector took the list (the node is garbage then) no link is named.
  Chain::LinkSelection selection() const override {
    if (!given_list_) raiseArgumentType("link_names", "list", list_.get());
    if (!PyList_Check(list_->ptr())) return [](const std::string&) { return false; };
    return linkSelection(list_->ptr());
  }
  void pythonRefs(CoreWalk& walk) const override { walk.python(list_.slot()); }

  py::object list() const { return list_.get(); }

 private:
  bool given_list_;
  KeptPython<> list_;
};

// The frame list argument of a node constructor: exactly a list (TypeError naming the argument),
// kept as it is.
inline py::list frameList(py::handle list) { return argList(list, "display_link_frames"); }

inline void keepFrameList(Node& node, py::object list) {
  node.setDisplayLinkFrames(std::make_shared<ScriptLinkFrames>(std::move(list)));
}

// Trampoline of a node class made from a script. The ScriptSubclass marker lets exact-class tests
// (which model message a container writes) refuse it.
template <typename Base>
class ScriptNode : public Base, public ScriptSubclass {
 public:
  using Base::Base;

  std::string type() const override { return scriptTypeName<Base>(this, &Base::type); }
  std::string currentName() const override { return scriptName<Base>(this); }
  NameKey currentKey() const override { return scriptKey<Base>(this); }
  std::string nameText() const override { return scriptNameText<Base>(this); }
  std::optional<std::string> customText(long long depth) const override {
    return scriptText<Base>(this, depth);
  }
  std::optional<std::string> joinedText(long long depth) const override {
    return scriptText<Base>(this, depth, true);
  }
  // A parent's addChild and the workspace's adds reach a script's way of hanging.
  void setParentLink(const std::shared_ptr<pelmora::Link>& link) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<Base>(this, "_setParentLink")) {
        override(py::arg("link") = link);
        return;
      }
      if (py::object chain = scriptChain(*this)) return hangThrough(chain, py::cast(link));
    }
    Base::setParentLink(link);
  }
  // A custom item's adds and a robot's setEffector mount through a script's _addChild.
  void addChild(const NodePtr& child, const std::string& interface_link_name) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<Base>(this, "_addChild")) {
        override(py::arg("child") = anyNodeObject(child),
                 py::arg("interface_link_name") = interface_link_name);
        return;
      }
      if (py::object chain = scriptChain(*this)) {
        return mountThrough(chain, *this, child, interface_link_name);
      }
    }
    Base::addChild(child, interface_link_name);
  }
  // State and model messages write the pose a script's getBasePose gives: a Pose as it is,
  // anything else read through its position() and orientation().
  std::shared_ptr<Pose> currentBasePose() const override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<Base>(this, "getBasePose")) {
        py::object pose = override();
        if (py::isinstance<Pose>(pose)) return holdObject<Pose>(pose);
        return std::make_shared<Pose>(poseOf(pose));
      }
    }
    return Base::currentBasePose();
  }
  // A state read or a region's model places the node through a script's setBasePose (by
  // position, as the state operations pass it).
  void setBasePose(std::shared_ptr<Pose> pose) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<Base>(this, "setBasePose")) {
        override(std::move(pose));
        return;
      }
      if (py::object chain = scriptChain(*this)) return placeThrough(chain, *this, std::move(pose));
    }
    Base::setBasePose(std::move(pose));
  }
  // A robot carrying this node as its effector reads and writes the positions through the
  // script's own operations (by position), whatever the node's class.
  void setPositions(const std::vector<double>& positions) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<Base>(this, "setPositions")) {
        override(copyOf(positions.data(), static_cast<py::ssize_t>(positions.size())));
        return;
      }
    }
    Base::setPositions(positions);
  }
  std::vector<double> getPositions() const override {
    {
      py::gil_scoped_acquire gil;
      if (py::function override = scriptOverride<Base>(this, "getPositions")) {
        return arrayLikeN(override());
      }
    }
    return Base::getPositions();
  }
  // Core callers (a custom item passing a switch on to its children) reach a script's switches.
  void showCoordinates(bool show) override {
    if (!scriptSwitch("showCoordinates", show)) Base::showCoordinates(show);
  }
  void showSurfaces(bool show) override {
    if (!scriptSwitch("showSurfaces", show)) Base::showSurfaces(show);
  }
  void showObstacles(bool show) override {
    if (!scriptSwitch("showObstacles", show)) Base::showObstacles(show);
  }

 private:
  // The script's own switch, or its class's chain's.
  bool scriptSwitch(const char* name, bool show) {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<Base>(this, name)) {
      override(py::arg("show") = show);
      return true;
    }
    py::object chain = scriptChain(*this);
    if (!chain) return false;
    switchThrough(chain, nodeObject(*this), name, show);
    return true;
  }
};

// The trampoline used for T; specialise for a class with further overridable virtuals.
template <typename T>
struct NodeAliasOf {
  using type = ScriptNode<T>;
};
template <typename T>
using NodeAlias = typename NodeAliasOf<T>::type;

// T itself for T's own Python class, its trampoline for a script's subclass of it.
template <typename T, typename... Args>
std::shared_ptr<T> makeNode(py::handle cls, Args&&... args) {
  if (cls.is(py::type::of<T>())) return std::make_shared<T>(std::forward<Args>(args)...);
  return std::make_shared<NodeAlias<T>>(std::forward<Args>(args)...);
}

// __init__ of a node class: build(cls, args...) gets the class being instantiated, so it can read
// class constants through it; after(self, args...), when given, runs once self holds the new node
// (to set the Python attributes of the instance). Bind with py::detail::is_new_style_constructor().
template <typename T, typename... H>
auto nodeInit(std::shared_ptr<T> (*build)(py::handle, H...),
              void (*after)(py::handle, H...) = nullptr) {
  return [build, after](py::detail::value_and_holder& v_h, H... args) {
    py::handle cls(reinterpret_cast<PyObject*>(Py_TYPE(v_h.inst)));
    std::shared_ptr<T> holder = build(cls, args...);
    if (!holder) throw py::type_error("node constructor returned no object");
    if (Py_TYPE(v_h.inst) != v_h.type->type && !isScriptSubclass(*holder)) {
      throw py::type_error("a subclass of " + std::string(v_h.type->type->tp_name) +
                           " must be built through its trampoline");
    }
    v_h.value_ptr() = holder.get();
    v_h.type->init_instance(v_h.inst, &holder);
    if (Py_TYPE(v_h.inst) != v_h.type->type) {
      assignClassChain(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), *holder);
    }
    if (after) after(py::handle(reinterpret_cast<PyObject*>(v_h.inst)), args...);
  };
}

// Node classes report what their core node owns alone to the cycle collector (cycles.hpp).
inline void collectableNodes(const py::module_& m, std::initializer_list<const char*> names) {
  for (const char* name : names) collectable<&nodeRoot>(m.attr(name));
}

// A node argument the core will store: TypeError naming the argument for anything else.
template <typename T>
std::shared_ptr<T> holdNode(py::handle object, const char* argument, const char* expected) {
  if (!py::isinstance<T>(object)) raiseArgumentType(argument, expected, object);
  return holdWithPython<T>(object);
}

}  // namespace pelmora::bind
