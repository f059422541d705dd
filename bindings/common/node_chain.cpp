/*
 * Tells whether a node's _chain is the core's own Chain or one a script put in its place, and
 * carries out operations through the script's. scriptChain returns an empty object when the core's
 * chain applies. Otherwise its result can go to the functions at the end, which call the chain's
 * Python methods, so that a script's overrides take effect.
 */
#include "bindings/common/node_chain.hpp"

#include <cstring>

#include "bindings/common/attributes.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"

namespace pelmora::bind {

namespace {

PyObject* chainName() {
  static PyObject* name = PyUnicode_InternFromString("_chain");
  return name;
}

// The _chain attribute Node's own class defines.
PyObject* ownChainAttribute() {
  static OnceObject own;
  return own
      .get([] {
        // The type lookup finds the attribute without running it, so a property comes back as the
        // property object, and as a borrowed reference.
        return py::reinterpret_borrow<py::object>(
            _PyType_Lookup(reinterpret_cast<PyTypeObject*>(py::type::of<Node>().ptr()), chainName()));
      })
      .ptr();
}

bool classDefinesChain(py::handle self) {
  static ClassAttribute<> chain;
  return chain.differs(Py_TYPE(self.ptr()), chainName(), ownChainAttribute());
}

constexpr const char* kChain = "_chain";

// An object assigned to _chain that the core does not hold, or an empty object.
py::object assignedChain(const Node& node) {
  const NodeAttributes* kept = keptAttributesOf(node);
  return kept ? kept->get(kChain) : py::object();
}

}  // namespace

py::object scriptChain(py::handle self, const Node& node) {
  // An assigned object wins over a _chain that the class defines.
  if (py::object assigned = assignedChain(node)) return assigned;
  if (!classDefinesChain(self)) return py::object();
  py::object chain = self.attr("_chain");
  // Compared by address: a class's _chain that merely returns the core's chain counts as none. An
  // instance of a Chain subclass is still the script's, even if the node holds it.
  if (isExactClass<Chain>(chain) && &py::cast<const Chain&>(chain) == node.chain().get()) {
    return py::object();
  }
  return chain;
}

py::object scriptChain(py::handle self) { return scriptChain(self, py::cast<const Node&>(self)); }

void assignChain(Node& node, py::handle chain) {
  const bool ours = isExactClass<Chain>(chain);
  // Any other object, a Chain subclass included, is only kept as an attribute, and node.chain()
  // stays as it was.
  if (ours) node.setChain(holdObject<Chain>(chain));
  keepAttribute(node, kChain, nullptr, chain, ours);
}

py::object chainObject(Node& node) {
  return attributeOf(node, kChain, [](const Node& n) { return py::cast(n.chain()); });
}

py::handle nodeObject(const Node& node) {
  // A trampoline's type is registered as its class's; every node class derives from Node alone,
  // so the node's address is the object's.
  const py::detail::type_info* type = py::detail::get_type_info(typeid(node));
  // Null when the type is not registered or the node has no Python object; scriptChain then finds
  // no class to ask.
  return type ? py::detail::get_object_handle(&node, type) : nullptr;
}

py::object scriptChain(const Node& node) {
  if (py::object assigned = assignedChain(node)) return assigned;
  py::handle self = nodeObject(node);
  return self ? scriptChain(self, node) : py::object();
}

void assignClassChain(py::handle self, const Node& node) {
  if (classDefinesChain(self)) self.attr("_chain") = py::cast(node.chain());
}

void hangThrough(const py::object& chain, py::handle link) {
  // The argument goes by keyword, so a script's setParent must accept the name link.
  chain.attr("_getBaseLink")().attr("setParent")(py::arg("link") = link);
}

void mountThrough(const py::object& chain, Node& node, const NodePtr& child,
                  const std::string& interface_link_name) {
  // The callback captures locals by reference, so it must run before mount returns.
  node.mount(child, [&] {
    const py::object link = chain.attr("_findLink")(interface_link_name);
    anyNodeObject(child).attr("_setParentLink")(py::arg("link") = link);
  });
}

void switchThrough(const py::object& chain, py::handle self, const char* name, bool show) {
  // Only showCoordinates also takes link_names, read from self at the time of the call.
  if (std::strcmp(name, "showCoordinates") == 0) {
    chain.attr(name)(py::arg("show") = show,
                     py::arg("link_names") = self.attr("_display_link_frames"));
    return;
  }
  chain.attr(name)(py::arg("show") = show);
}

void placeThrough(const py::object& chain, Node& node, std::shared_ptr<Pose> pose) {
  // Kept first, so the node has the new pose even when the chain has no base link and nothing more
  // is called.
  node.keepBasePose(std::move(pose));
  py::object base = chain.attr("_getBaseLink")();
  if (base.is_none()) return;
  base.attr("getJoint")().attr("setBasePose")(py::arg("pose") = basePoseObject(node));
}

}  // namespace pelmora::bind
