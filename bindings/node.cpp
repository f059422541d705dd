// pelmora.node: Node, the base of every placed thing of the cell.

#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/mapping_view.hpp"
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

// The list _getChildren hands out: made from the mounted nodes on first request, then kept by the
// node as the children themselves. Mounts are appended to it; what a script appends or removes is
// taken in when the core next reads the children. entries_ holds the list's objects of the core's
// vector, index for index, so an unchanged list costs one pointer compare per child.
class ScriptChildList : public Node::ChildListener, public HoldsPython {
 public:
  ScriptChildList(py::list list, const std::vector<NodePtr>& children)
      : list_(list.release().ptr()) {
    entries_.reserve(children.size());
    for (const NodePtr& child : children) entries_.push_back(anyNodeObject(child).release().ptr());
  }
  ~ScriptChildList() override {
    if (!Py_IsInitialized()) return;  // the interpreter is gone, and the list with it
    py::gil_scoped_acquire gil;
    Py_DECREF(list_);
    for (PyObject* entry : entries_) Py_DECREF(entry);
  }
  ScriptChildList(const ScriptChildList&) = delete;
  ScriptChildList& operator=(const ScriptChildList&) = delete;

  void mounted(const NodePtr& child) override {
    py::gil_scoped_acquire gil;
    if (!PyList_Check(list_)) return;  // taken by the cycle collector: the node is garbage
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
  void refresh(std::vector<NodePtr>& children) const override {
    py::gil_scoped_acquire gil;
    if (!PyList_Check(list_)) return;
    const auto size = static_cast<std::size_t>(PyList_GET_SIZE(list_));
    if (size == entries_.size()) {
      std::size_t i = 0;
      while (i < size && PyList_GET_ITEM(list_, i) == entries_[i]) ++i;
      if (i == size) return;
    }
    // A copy of the list: making a stand-in may run script code that changes it.
    const py::list now = py::reinterpret_steal<py::list>(PySequence_List(list_));
    if (!now) throw py::error_already_set();
    std::unordered_map<PyObject*, NodePtr> known;
    for (std::size_t i = 0; i < entries_.size() && i < children.size(); ++i) {
      known.emplace(entries_[i], children[i]);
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
    children.swap(held);
  }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(list_);
    for (PyObject* const& entry : entries_) walk.python(entry);
  }

  PyObject* list() const { return list_; }

 private:
  PyObject* list_;
  mutable std::vector<PyObject*> entries_;
};

py::object childrenOf(Node& node) {
  auto* held = dynamic_cast<ScriptChildList*>(node.childListener().get());
  if (held && PyList_Check(held->list())) return py::reinterpret_borrow<py::list>(held->list());
  const std::vector<NodePtr>& children = node.children();
  py::list list;
  for (const NodePtr& child : children) list.append(anyNodeObject(child));
  node.setChildListener(std::make_shared<ScriptChildList>(list, children));
  return std::move(list);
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
          [](Node& self, py::handle link) {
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
            self.cast<Node&>().Node::addChild(holdAnyNode(child), link_name);
          },
          py::arg("child"), py::arg("interface_link_name"),
          "Mount child (any object offering _setParentLink) at this chain's link of that name. "
          "ValueError when child is this node or holds it below; KeyError for an unknown link; "
          "nothing changes on error.")
      .def("_getChildren", &childrenOf,
           "The mounted nodes, in mount order: the node's own list, which sees later mounts and "
           "whose changes the node sees.")
      .def("_getVisualGroup", &Node::visualGroup, "New VisualGroup of the chain's elements.")
      .def(
          "showCoordinates",
          [](Node& self, py::handle show) { self.Node::showCoordinates(toBool(show)); },
          py::arg("show"), "Show or hide the frames of the display links (all links when none).")
      .def(
          "showSurfaces",
          [](Node& self, py::handle show) { self.Node::showSurfaces(toBool(show)); },
          py::arg("show"), "Show or hide every surface of the chain.")
      .def(
          "showObstacles",
          [](Node& self, py::handle show) { self.Node::showObstacles(toBool(show)); },
          py::arg("show"), "Show or hide every obstacle of the chain.")
      .def("getBasePose", &basePoseObject, "The base pose object itself (not a copy).")
      .def(
          "setBasePose",
          [](Node& self, py::handle pose) {
            // A script's Pose subclass too is read through its own getters.
            if (isExactPose(pose)) return self.Node::setBasePose(holdObject<Pose>(pose));
            self.setBasePoseSource(std::make_shared<ScriptPoseSource>(pose));
          },
          py::arg("pose"),
          "Keep pose itself as the placement of the base link in the frame of the link the node "
          "hangs from; an in-place change moves the node at the next walk. Any object offering "
          "position() and orientation() places the node; they are read wherever the pose is used.")
      .def(
          "_getModel", [](py::handle) -> py::object { throw NotImplementedError(); },
          "The node's model message; every concrete node class provides it.")
      .def(
          "_setModel", [](py::handle, py::handle) { throw NotImplementedError(); },
          py::arg("model"), "Read the node's model message; every concrete node class provides it.")
      .def_property_readonly("_parent", &Node::parent, "The node this one is mounted on, or None.")
      .def_property_readonly("_children", &childrenOf,
                             "The mounted nodes, in mount order: the node's own list.")
      .def_property_readonly("_base_pose", &basePoseObject, "The base pose object itself.")
      .def_property_readonly("_chain", &Node::chain, "The node's _Chain, one for its whole life.")
      .def_property_readonly(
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
          "The list of link names whose frames showCoordinates switches (all when empty), "
          "as it was given.")
      .def_property_readonly("_mesh_file_path", &Node::meshFilePath,
                             "The folder the chain's mesh files resolve in.");
  guardBaseInit(m.attr("Node"));
  collectableNodes(m, {"Node"});
}
