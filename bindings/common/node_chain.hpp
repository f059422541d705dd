#pragma once

// A node whose script class defines `_chain` itself (a class attribute or a property) works
// through what that attribute reads: every node operation calls it as the node's own chain is
// called, and construction assigns the node's chain to it, as `self._chain = ...` would. A
// class that keeps the node's own attribute pays one type lookup per operation.

#include <pybind11/pybind11.h>

#include "scene/node.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// What self._chain reads where the class defines its own _chain or a script assigned one the
// core does not hold (not exactly a _Chain); empty while it reads the node's own chain, which
// the core serves.
py::object scriptChain(py::handle self, const Node& node);
py::object scriptChain(py::handle self);
// The same for a node the core holds (empty without a Python half).
py::object scriptChain(const Node& node);

// _chain assigned: exactly a _Chain becomes the node's chain, any other object is kept and the
// node's operations go through it.
void assignChain(Node& node, py::handle chain);
py::object chainObject(Node& node);

// The node's Python object (empty without one).
py::handle nodeObject(const Node& node);

// Construction's assignment of the node's chain, for a class that defines its own _chain.
void assignClassChain(py::handle self, const Node& node);

// The node operations through such a chain, as the node calls its own.
void hangThrough(const py::object& chain, py::handle link);
void mountThrough(const py::object& chain, Node& node, const NodePtr& child,
                  const std::string& interface_link_name);
// name: "showCoordinates" (with the node's _display_link_frames), "showSurfaces" or
// "showObstacles".
void switchThrough(const py::object& chain, py::handle self, const char* name, bool show);
void placeThrough(const py::object& chain, Node& node, std::shared_ptr<Pose> pose);

}  // namespace pelmora::bind
