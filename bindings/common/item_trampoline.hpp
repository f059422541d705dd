#pragma once

// Trampolines of the item family. The workspace calls an item's state operations from the core,
// so a script's overrides of `_getState` and `_setState` must be reached from there too (every
// node's trampoline reaches `getPositions` and `setPositions`).
// Every module binding an item class includes this header before its py::class_ lines.

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <google/protobuf/message.h>
#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/stand_in.hpp"
#include "devices/camera.hpp"
#include "devices/custom_item.hpp"
#include "devices/effector.hpp"
#include "devices/item.hpp"
#include "devices/robot.hpp"
#include "scene/task.hpp"

namespace pelmora::bind {

// A new empty message of the given type (the core's generated classes).
inline std::unique_ptr<google::protobuf::Message> newMessage(
    const google::protobuf::Descriptor* descriptor) {
  return std::unique_ptr<google::protobuf::Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

template <typename Base>
class ScriptItem : public ScriptNode<Base> {
 public:
  using ScriptNode<Base>::ScriptNode;

  // A script's state must still be of the class's state type: the caster refuses any other.
  std::unique_ptr<google::protobuf::Message> getState() const override {
    py::gil_scoped_acquire gil;
    if (py::function f = scriptOverride<Base>(this, "_getState")) {
      auto out = newMessage(this->stateDescriptor());
      messageFromPython(f(), *out);
      return out;
    }
    return Base::getState();
  }

  void setState(const google::protobuf::Message& state) override {
    py::gil_scoped_acquire gil;
    if (py::function f = scriptOverride<Base>(this, "_setState")) {
      f(py::arg("state") = messageToPython(state));
      return;
    }
    Base::setState(state);
  }
};

// A custom item of a script's class: its model is read through its own _resetItem and
// addTaskRegion, and an outer item passes its switches on from the core to its own switch, or to
// the switch through its own _getChildren.
class ScriptCustomItem : public ScriptItem<CustomItem> {
 public:
  using ScriptItem<CustomItem>::ScriptItem;

  bool ownSwitch(const char* name, bool show) override {
    py::gil_scoped_acquire gil;
    if (!scriptOverride<CustomItem>(this, name) &&
        !scriptOverride<CustomItem>(this, "_getChildren") && !scriptChain(*this)) {
      return false;
    }
    py::handle self =
        py::detail::get_object_handle(this, py::detail::get_type_info(typeid(CustomItem)));
    if (!self) return false;
    self.attr(name)(py::arg("show") = show);
    return true;
  }

  void resetItem() override {
    {
      py::gil_scoped_acquire gil;
      if (py::function f = scriptOverride<CustomItem>(this, "_resetItem")) {
        f();
        return;
      }
    }
    CustomItem::resetItem();
  }

  void addTaskRegion(const NodePtr& task_region) override {
    {
      py::gil_scoped_acquire gil;
      if (py::function f = scriptOverride<CustomItem>(this, "addTaskRegion")) {
        f(py::arg("task_region") = anyNodeObject(task_region));
        return;
      }
    }
    CustomItem::addTaskRegion(task_region);
  }

 protected:
  // Through the chain the script's class defines, where it does: the Part's calls of _chain.
  std::string baseLinkName() const override {
    {
      py::gil_scoped_acquire gil;
      if (py::object chain = scriptChain(*this)) {
        return nameResult(chain.attr("_getBaseLink")().attr("name")());
      }
    }
    return CustomItem::baseLinkName();
  }

  void giveChainModel(std::shared_ptr<msg::Chain> model) override {
    {
      py::gil_scoped_acquire gil;
      if (py::object chain = scriptChain(*this)) {
        chain.attr("_setModel")(py::arg("model") = messageToPython(*model));
        return;
      }
    }
    CustomItem::giveChainModel(std::move(model));
  }

  void extendChainModel(const msg::CustomItem& model) override {
    {
      py::gil_scoped_acquire gil;
      if (py::object chain = scriptChain(*this)) {
        py::object given = messageToPython(model);
        py::object current = chain.attr("_getModel")();
        py::object body = current.attr("bodies")[py::int_(0)];
        body.attr("surfaces").attr("extend")(given.attr("surfaces"));
        body.attr("obstacles").attr("extend")(given.attr("obstacles"));
        chain.attr("_setModel")(py::arg("model") = current);
        return;
      }
    }
    CustomItem::extendChainModel(model);
  }

  void writeOwnShapes(msg::CustomItem& out) const override {
    {
      py::gil_scoped_acquire gil;
      if (py::object chain = scriptChain(*this)) {
        msg::Body body;
        messageFromPython(chain.attr("_getModel")().attr("bodies")[py::int_(0)], body);
        *out.mutable_surfaces() = body.surfaces();
        *out.mutable_obstacles() = body.obstacles();
        return;
      }
    }
    CustomItem::writeOwnShapes(out);
  }
};

template <>
struct NodeAliasOf<Item> {
  using type = ScriptItem<Item>;
};
template <>
struct NodeAliasOf<Desk> {
  using type = ScriptItem<Desk>;
};
template <>
struct NodeAliasOf<CustomItem> {
  using type = ScriptCustomItem;
};
template <>
struct NodeAliasOf<Camera> {
  using type = ScriptItem<Camera>;
};
template <>
struct NodeAliasOf<RealsenseD435i> {
  using type = ScriptItem<RealsenseD435i>;
};
template <>
struct NodeAliasOf<Effector> {
  using type = ScriptItem<Effector>;
};
template <>
struct NodeAliasOf<RobotiqGripper2F85> {
  using type = ScriptItem<RobotiqGripper2F85>;
};
template <>
struct NodeAliasOf<Robot> {
  using type = ScriptItem<Robot>;
};
template <>
struct NodeAliasOf<KinovaGen3Robot7d> {
  using type = ScriptItem<KinovaGen3Robot7d>;
};

// The value of RESOURCE_PATH in the namespace of the named module at this moment, so a script
// that points it elsewhere is obeyed; NameError when the module has none.
inline std::string resourcePath(const char* module_name) {
  py::module_ module = py::module_::import(module_name);
  PyObject* value = PyDict_GetItemString(PyModule_GetDict(module.ptr()), "RESOURCE_PATH");
  if (value == nullptr) {
    PyErr_SetString(PyExc_NameError, "name 'RESOURCE_PATH' is not defined");
    throw py::error_already_set();
  }
  return pathText(value, "RESOURCE_PATH");
}

// _getState and _setState of item class T: the state message of T's own type (the caster refuses
// another), T's own operations (a script's override, if any, is reached by Python itself).
template <typename T, typename Class>
void defState(Class& cls, const char* get_doc, const char* set_doc) {
  cls.def(
         "_getState", [](const T& self) { return messageToPython(*self.T::getState()); }, get_doc)
      .def(
          "_setState",
          [](py::handle py_self, py::handle state) {
            T& self = py_self.cast<T&>();
            if (!isMessageObject(state)) {
              // The state is not type-tested: its fields are read as the conversions read them,
              // so an object lacking one fails there with its AttributeError.
              py::module_ conversions = py::module_::import("pelmora.conversions");
              py_self.attr("setBasePose")(conversions.attr("_pbToPose3")(state.attr("base_pose")));
              if constexpr (std::is_same_v<T, Robot>) {
                py::object to_vector = conversions.attr("_pbToVectorX");
                py_self.attr("setPositions")(to_vector(state.attr("joint_positions")));
                if (self.effector()) {
                  anyNodeObject(self.effector())
                      .attr("setPositions")(to_vector(state.attr("effector_positions")));
                }
              }
              return;
            }
            auto message = newMessage(self.stateDescriptor());
            messageFromPython(state, *message);
            self.T::setState(*message);
          },
          py::arg("state"), set_doc);
}

// Every public name of pelmora.constants, as `from pelmora.constants import *` gives them.
inline void importConstants(py::module_& module) {
  py::module_ constants = py::module_::import("pelmora.constants");
  for (py::handle key : constants.attr("__dict__").attr("keys")()) {
    const std::string name = py::str(key);
    if (!name.empty() && name[0] != '_') module.attr(key) = constants.attr(key);
  }
}

}  // namespace pelmora::bind
