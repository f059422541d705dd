#pragma once

// A mounted node keeps the node it is mounted on alive through that node's Python object, as a
// plain `_parent` attribute would; the cycle collector sees the reference through the walk of the
// node that holds it (cycles.cpp), so a dropped cell is freed by a collection.

#include <pybind11/pybind11.h>

#include "bindings/common/cycles.hpp"
#include "bindings/common/toolkit.hpp"
#include "scene/node.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// Every keep a node holds is one of these (the bindings make them all).
class PythonParent final : public Node::ParentKeep, public HoldsPython {
 public:
  explicit PythonParent(py::handle object)
      : object_(py::reinterpret_borrow<py::object>(object)) {}

  // None once the cycle collector cleared it.
  py::object object() const { return object_.get(); }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_.slot()); }

 private:
  KeptPython<> object_;
};

// Makes every mount keep the parent's Python object (once, when the node module loads).
void keepParentsInPython();

// A node's _parent: what keeps its parent (an assigned object included), else None.
py::object parentObject(const Node& node);
// `node._parent = object`: any object, kept as it is.
void setParentObject(Node& node, py::handle object);

}  // namespace pelmora::bind
