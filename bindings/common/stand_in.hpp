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
#include "bindings/common/messages.hpp"
#include "bindings/common/trampoline.hpp"
#include "workspace/workspace.hpp"

namespace pelmora::bind {

namespace py = pybind11;

template <typename Base>
class StandIn : public Base, public HoldsPython {
 public:
  template <typename... BaseArgs>
  explicit StandIn(py::handle object, BaseArgs&&... base_args)
      : Base(std::forward<BaseArgs>(base_args)...),
        object_(py::reinterpret_borrow<py::object>(object)) {}
  ~StandIn() override {
    // The last core reference may go away on a thread without the GIL.
    py::gil_scoped_acquire gil;
    object_ = py::object();
  }

  const py::object& object() const { return object_; }

  std::string type() const override {
    py::gil_scoped_acquire gil;
    return py::str(py::type::handle_of(object_).attr("__name__")).cast<std::string>();
  }
  std::string currentName() const override {
    py::gil_scoped_acquire gil;
    return nameResult(object_.attr("name")());
  }
  std::optional<std::string> customText(long long depth) const override {
    py::gil_scoped_acquire gil;
    return nameResult(object_.attr("_str")(depth));
  }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(const_cast<py::object&>(object_).ptr());
  }

 protected:
  py::object object_;
};

// An object held beside the core's nodes (in a workspace's collection, mounted on a node): every
// operation the core uses is the object's own, looked up when it is used.
class ScriptObject : public StandIn<ForeignNode> {
 public:
  using StandIn::StandIn;

  void setParentLink(const std::shared_ptr<Link>& link) override {
    py::gil_scoped_acquire gil;
    object_.attr("_setParentLink")(py::arg("link") = link);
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
};

// A step list's entry that is no step: any object with name() (or any value a script stores),
// whose text form is its own _str.
class ScriptBehavior : public StandIn<Behavior> {
 public:
  explicit ScriptBehavior(py::handle object) : StandIn(object, std::string()) {}
};

}  // namespace pelmora::bind
