#include "bindings/common/node_parent.hpp"

#include <memory>

#include "bindings/common/stand_in.hpp"

namespace pelmora::bind {

namespace {

std::shared_ptr<const Node::ParentKeep> keepParent(Node& parent) {
  py::gil_scoped_acquire gil;
  // The parent's own object (made if the core built it unseen), so its class and attributes last.
  return std::make_shared<PythonParent>(anyNodeObject(parent.shared_from_this()));
}

}  // namespace

void keepParentsInPython() { Node::setParentKeeper(&keepParent); }

py::object parentObject(const Node& node) {
  const auto* keep = static_cast<const PythonParent*>(node.parentKeep().get());
  return keep ? keep->object() : py::none();
}

void setParentObject(Node& node, py::handle object) {
  node.setParentKeep(std::make_shared<PythonParent>(object));
}

}  // namespace pelmora::bind
