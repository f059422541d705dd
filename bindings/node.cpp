// pelmora.node: Node, the base of every placed thing of the cell.

#include <limits>
#include <new>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/node_chain.hpp"
#include "bindings/common/node_parent.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "scene/node.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The one empty list every node built without display_link_frames shares (also the answer of a
// node whose class takes no such list).
const py::list& sharedEmptyFrames() {
  static auto* frames = new py::list();
  return *frames;
}

py::object childrenOf(Node& node) {
  // An object a script assigned is the children as it is.
  const auto* held = dynamic_cast<const ScriptNodeList*>(node.childListener().get());
  if (held && held->throughOperations()) return py::reinterpret_borrow<py::object>(held->list());
  return heldNodeList(node.childListener(), node.heldChildren(),
                      [&node](auto list) { node.setChildListener(std::move(list)); });
}

// A joint a script set on a node's base link is placed through its own setBasePose.
bool placeScriptJoint(Joint& joint, const Node& node) {
  py::handle object =
      py::detail::get_object_handle(&joint, py::detail::get_type_info(typeid(Joint)));
  if (!object || isExactClass<Joint>(object)) return false;
  py::reinterpret_borrow<py::object>(object).attr("setBasePose")(
      py::arg("pose") = basePoseObject(node));
  return true;
}

// Any int is a depth: one below the range of long long indents nothing, at no level of any tree;
// one above it could never be indented in memory.
long long depthOf(py::handle depth) {
  if (!isExactInt(depth)) raiseArgumentType("depth", "int", depth);
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(depth.ptr(), &overflow);
  if (overflow < 0) return std::numeric_limits<long long>::min() / 2;
  if (overflow > 0) throw std::bad_alloc();
  return value;
}

// The node an operation bound to the Python object is called on: TypeError for any other object,
// as a typed self gives.
Node& selfNode(py::handle self) {
  py::detail::make_caster<Node> caster;
  if (!caster.load(self, false)) raiseArgumentType("self", "Node", self);
  return py::detail::cast_op<Node&>(caster);
}

// A switch of the node's own (a script's override calling its base class reaches this, not
// itself), through the chain a script's class defines where it does.
auto nodeSwitch(const char* name, void (*own)(Node&, bool)) {
  return [name, own](py::handle py_self, py::handle show) {
    Node& self = selfNode(py_self);
    const bool on = toBool(show);
    if (py::object chain = scriptChain(py_self, self)) return switchThrough(chain, py_self, name, on);
    own(self, on);
  };
}

std::shared_ptr<Node> buildNode(py::handle cls, py::handle name, py::handle mesh_file_path,
                                py::handle file, py::handle display_link_frames) {
  // Every type first, then the paths' content.
  std::string n = argStr(name, "name");
  argStr(mesh_file_path, "mesh_file_path");
  if (!file.is_none()) argStr(file, "file");
  py::list frames = frameList(display_link_frames);
  std::string path = pathText(mesh_file_path, "mesh_file_path");
  std::string model = file.is_none() ? std::string() : pathText(file, "file");
  std::shared_ptr<Node> node = makeNode<Node>(cls, std::move(n), std::move(path), model);
  keepFrameList(*node, std::move(frames));
  return node;
}

}  // namespace

PELMORA_MODULE(node, m) {
  importModules({"pelmora.property", "pelmora.pose", "pelmora.visual", "pelmora.dynamics"});
  py::object extension = py::module_::import("pelmora.constants").attr("PM_OBJECT_FILE_EXT");
  Node::setObjectFileExtension(argStr(extension, "PM_OBJECT_FILE_EXT"));
  Node::setJointPlacer(&placeScriptJoint);
  keepParentsInPython();
  m.attr("PM_OBJECT_FILE_EXT") = extension;
  m.doc() = "Node: the base of every placed thing of the cell (name, chain, base pose, children).";

  py::class_<Node, NodeAlias<Node>, NodePtr, WithProperties>(
      m, "Node", "A named placed thing owning one kinematic chain.", py::dynamic_attr())
      .def("__init__", nodeInit(&buildNode), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("mesh_file_path") = "./", py::arg("file") = py::none(),
           py::arg("display_link_frames") = sharedEmptyFrames(),
           "Node whose chain resolves meshes in mesh_file_path and is loaded from the model file "
           "file when one is given; display_link_frames (kept, not copied) names the links whose "
           "frames showCoordinates switches, all when empty.")
      .def(
          "_str",
          [](const Node& self, py::handle depth) { return self.ownText(depthOf(depth)); },
          py::arg("depth"),
          "Text tree of the node and the nodes mounted below it, two spaces per level of depth.")
      .def(
          "__str__",
          [](py::handle self) {
            py::object text = self.attr("_str")(0);
            if (!isExactStr(text)) raiseResultType("str", text);
            return text;
          },
          "The text tree without indentation.")
      .def(
          "_setParentLink",
          // The node's own hanging, not the virtual: a script override calling its base class
          // would otherwise reach itself again. Any other object goes to the base link's own
          // setParent, which takes any object.
          [](py::handle py_self, py::handle link) {
            Node& self = selfNode(py_self);
            if (py::object chain = scriptChain(py_self, self)) return hangThrough(chain, link);
            if (py::isinstance<Link>(link)) {
              return self.Node::setParentLink(link.cast<std::shared_ptr<Link>>());
            }
            const std::shared_ptr<Link>& base = self.chain()->baseLink();
            if (!base) throw AttributeError("'NoneType' object has no attribute 'setParent'");
            py::cast(base).attr("setParent")(py::arg("link") = link);
          },
          py::arg("link"), "Hang the chain's base link below link.")
      .def(
          "_addChild",
          [](py::handle self, py::handle child, py::handle interface_link_name) {
            std::string link_name = argStr(interface_link_name, "interface_link_name");
            // Any object is mounted: a node as itself, anything else kept as it is, given its
            // _parent and hung through its own _setParentLink. The node's own mounting: a
            // script's _addChild calling its base reaches this.
            Node& node = selfNode(self);
            if (py::object chain = scriptChain(self, node)) {
              return mountThrough(chain, node, holdAnyNode(child), link_name);
            }
            node.Node::addChild(holdAnyNode(child), link_name);
          },
          py::arg("child"), py::arg("interface_link_name"),
          "Mount child (any object offering _setParentLink) at this chain's link of that name. "
          "ValueError when child is this node or holds it below (nothing changes); a KeyError "
          "for an unknown link, or the child's failing _setParentLink, leaves it listed with "
          "its _parent set.")
      .def("_getChildren", &childrenOf,
           "The mounted nodes, in mount order: the node's own list, which sees later mounts and "
           "whose changes the node sees.")
      .def(
          "_getVisualGroup",
          [](py::handle py_self) -> py::object {
            const Node& self = selfNode(py_self);
            if (py::object chain = scriptChain(py_self, self)) return chain.attr("getVisualGroup")();
            const std::shared_ptr<Chain>& chain = self.chain();
            for (const auto& entry : chain->links()) {
              // A scripted body's elements are its own: the chain's getVisualGroup gathers them.
              if (entry.second->bodyScripted()) return py::cast(chain).attr("getVisualGroup")();
            }
            return py::cast(self.visualGroup());
          },
          "New VisualGroup of the chain's elements.")
      .def(
          "showCoordinates",
          nodeSwitch("showCoordinates", [](Node& n, bool on) { n.Node::showCoordinates(on); }),
          py::arg("show"), "Show or hide the frames of the display links (all links when none).")
      .def(
          "showSurfaces",
          nodeSwitch("showSurfaces", [](Node& n, bool on) { n.Node::showSurfaces(on); }),
          py::arg("show"), "Show or hide every surface of the chain.")
      .def(
          "showObstacles",
          nodeSwitch("showObstacles", [](Node& n, bool on) { n.Node::showObstacles(on); }),
          py::arg("show"), "Show or hide every obstacle of the chain.")
      .def("getBasePose", &basePoseObject, "The base pose object itself (not a copy).")
      .def(
          "setBasePose",
          [](py::handle py_self, py::handle pose) {
            Node& self = selfNode(py_self);
            if (py::object chain = scriptChain(py_self, self)) {
              return placeThrough(chain, self, holdAnyPose(pose));
            }
            self.Node::setBasePose(holdAnyPose(pose));
          },
          py::arg("pose"),
          "Keep pose itself as the placement of the base link in the frame of the link the node "
          "hangs from; an in-place change moves the node at the next walk. Any object is kept, "
          "as the base link joint's setBasePose keeps it: the walk composes it through its own @, "
          "messages read its position() and orientation().")
      .def(
          "_getModel", [](py::handle) -> py::object { throw NotImplementedError(); },
          "The node's model message; every concrete node class provides it.")
      .def(
          "_setModel", [](py::handle, py::handle) { throw NotImplementedError(); },
          py::arg("model"), "Read the node's model message; every concrete node class provides it.")
      .def_property(
          "_parent", [](const Node& self) { return parentObject(self); },
          [](Node& self, py::handle parent) { setParentObject(self, parent); },
          "The node this one was last mounted on (kept alive by this one), or what a script "
          "assigned; None before.")
      .def_property(
          "_children", &childrenOf,
          [](Node& self, py::handle value) {
            self.setChildListener(std::make_shared<ScriptNodeList>(value));
          },
          "The mounted nodes, in mount order: the node's own list, or any object assigned, which "
          "mounting appends to and the text form and walks iterate.")
      .def_property(
          "_base_pose", &basePoseObject,
          [](Node& self, py::handle value) { self.keepBasePose(holdAnyPose(value)); },
          "The base pose object itself; assigning one (any object) places no link, as "
          "setBasePose does.")
      .def_property("_chain", &chainObject, &assignChain,
                    "The node's _Chain; any object assigned is the chain every node operation "
                    "calls from then on.")
      .def_property(
          "_display_link_frames",
          [](const Node& self) -> py::object {
            const DisplayLinkFrames* frames = self.displayLinkFrames().get();
            if (const auto* script = dynamic_cast<const ScriptLinkFrames*>(frames)) {
              return script->list();
            }
            const auto* named = dynamic_cast<const NamedLinkFrames*>(frames);
            if (!named || named->names().empty()) return sharedEmptyFrames();
            py::list out;
            for (const auto& name : named->names()) out.append(name);
            return std::move(out);
          },
          [](Node& self, py::handle value) {
            keepFrameList(self, py::reinterpret_borrow<py::object>(value));
          },
          "The list of link names whose frames showCoordinates switches (all when empty), "
          "as it was given or assigned; showCoordinates refuses one that is no list.")
      .def_property_readonly("_mesh_file_path", &Node::meshFilePath,
                             "The folder the chain's mesh files resolve in.");
  guardBaseInit(m.attr("Node"));
  collectableNodes(m, {"Node"});
}
