// pelmora.workspace: the Workspace container of one cell.

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/mapping_view.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/workspace/table.hpp"
#include "common/files.hpp"
#include "workspace/item_table.hpp"
#include "workspace/workspace.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

using Collection = Workspace::Collection;

// The five collections as the script sees them: argument name and class named in type errors.
struct CollectionNames {
  Collection collection;
  const char* add;
  const char* get_all;
  const char* get_one;
  const char* argument;
};

constexpr CollectionNames kCollections[] = {
    {Collection::Items, "addItem", "getItems", "getItem", "item"},
    {Collection::Robots, "addRobot", "getRobots", "getRobot", "robot"},
    {Collection::Cameras, "addCamera", "getCameras", "getCamera", "camera"},
    {Collection::Fiducials, "addFiducial", "getFiducials", "getFiducial", "fiducial"},
    {Collection::TaskRegions, "addTaskRegion", "getTaskRegions", "getTaskRegion", "task_region"},
};

// A collection's view takes nodes only: None or another object would leave an entry that no
// operation of the workspace could use.
class NodeMapAdapter : public SharedPtrMapAdapter<Node> {
 public:
  using SharedPtrMapAdapter<Node>::SharedPtrMapAdapter;
  void set(const std::string& key, py::handle value) override {
    if (!py::isinstance<Node>(value)) raiseArgumentType("value", "Node", value);
    SharedPtrMapAdapter<Node>::set(key, value);
  }
};

// A live view of one collection; the view holds that collection, so it outlives a reset.
py::object collectionView(const Workspace& self, Collection collection) {
  const std::shared_ptr<NodeMap>& map = self.collection(collection);
  return makeMappingView(std::make_unique<NodeMapAdapter>(map, map.get()));
}

// Builds a model's objects through the classes this module imported, looked up when the load
// runs, so each device reads its resource folder and class constants as a script's would.
class ScriptFactory : public WorkspaceFactory {
 public:
  explicit ScriptFactory(py::module_ module) : module_(std::move(module)) {}

  NodePtr make(Kind kind, const std::string& name) override {
    py::object cls = module_.attr(className(kind));
    py::object made = kind == Kind::RobotiqGripper2F85 ? cls() : cls(py::arg("name") = name);
    return holdNode<Node>(made, "node", "Node");
  }

 private:
  static const char* className(Kind kind) {
    switch (kind) {
      case Kind::Desk: return "Desk";
      case Kind::CustomItem: return "CustomItem";
      case Kind::KinovaGen3Robot7d: return "KinovaGen3Robot7d";
      case Kind::RobotiqGripper2F85: return "RobotiqGripper2F85";
      case Kind::RealsenseD435i: return "RealsenseD435i";
      case Kind::VisualMarker: return "VisualMarker";
      case Kind::TaskRegion: break;
    }
    return "TaskRegion";
  }

  py::module_ module_;
};

}  // namespace

PYBIND11_MODULE(workspace, m) {
  setupModule();
  // The names a load builds with, imported as the module's own (pandas is imported by the item
  // table loader when first used: it takes half a second).
  const std::pair<const char*, std::vector<const char*>> imports[] = {
      {"pelmora.dynamics", {"_Link"}},
      {"pelmora.item", {"Item", "Desk", "CustomItem"}},
      {"pelmora.robot", {"Robot", "KinovaGen3Robot7d"}},
      {"pelmora.effector", {"RobotiqGripper2F85"}},
      {"pelmora.camera", {"Camera", "RealsenseD435i"}},
      {"pelmora.fiducial", {"Fiducial", "VisualMarker"}},
      {"pelmora.task", {"TaskRegion"}},
      {"pelmora.pose", {"Pose"}},
      {"pelmora.material", {"Material"}},
      {"pelmora.shape", {"Box", "Sphere", "Cylinder", "Capsule", "Mesh", "Obstacle", "Surface"}},
  };
  for (const auto& [module, names] : imports) {
    py::module_ imported = py::module_::import(module);
    for (const char* name : names) m.attr(name) = imported.attr(name);
  }
  // Returned messages are harlix.api objects; make sure their modules are loaded.
  messageClass(msg::WorkspaceSnapshot::descriptor());
  m.doc() = "Workspace: the container of one cell's robots, items, cameras, fiducials and task "
            "regions under one origin link.";

  py::class_<Workspace, std::shared_ptr<Workspace>> cls(
      m, "Workspace", "One cell: five collections by name and the origin link of its link tree.");
  cls.def(py::init<>(), "An empty workspace with a new origin link.")
      .def("_reset", &Workspace::reset,
           "A new origin link and five new empty collections (views handed out keep the old).")
      .def("__str__", &Workspace::str,
           "Section lines (Robots, Items, Cameras, Fiducials, Task Regions), each followed by its "
           "objects' text trees at depth 2.")
      .def("_getOriginLink", &Workspace::originLink,
           "The origin link, root of the cell's link tree (a new one after every reset or load).");

  for (const CollectionNames& c : kCollections) {
    const Collection collection = c.collection;
    const char* argument = c.argument;
    if (collection == Collection::Items) {
      cls.def(
          c.add,
          [](Workspace& self, py::handle item) { self.addItem(holdNode<Node>(item, "item", "Node")); },
          py::arg(argument),
          "Hang the object below the origin link and file it by its name: robots, cameras, "
          "fiducials and task regions in their own collections, anything else among the items.");
    } else {
      cls.def(
          c.add,
          [collection, argument](Workspace& self, py::handle node) {
            self.add(collection, holdNode<Node>(node, argument, "Node"));
          },
          py::arg(argument),
          "Hang the object below the origin link and file it by its name (no class test).");
    }
    cls.def(
        c.get_all, [collection](const Workspace& self) { return collectionView(self, collection); },
        "Live view of the collection in insertion order (a MutableMapping, not a dict).");
    cls.def(
        c.get_one,
        [collection](const Workspace& self, py::handle name) {
          return self.get(collection, argStr(name, "name"));
        },
        py::arg("name"), "The entry of that name; KeyError(name) when there is none.");
  }

  cls.def("_getState", &Workspace::getState,
          "New workspace_pb2.WorkspaceState: each robot's, item's, camera's and fiducial's own "
          "state under its name.")
      .def("_setState", &Workspace::setState, py::arg("state"),
           "Apply each entry to the object of its name (names in sorted order); an absent name is "
           "a warning on the root logger.")
      .def("_getModel", &Workspace::getModel,
           "New workspace_pb2.WorkspaceModel, each object written by its exact class; TypeError "
           "\"Unsupported item: {name}\" (robot, camera, fiducial) for any other class.")
      .def(
          "_setModel",
          [](Workspace& self, const msg::WorkspaceModel& model) {
            ScriptFactory factory(py::module_::import("pelmora.workspace"));
            self.setModel(model, factory);
          },
          py::arg("model"),
          "Rebuild every object from the model under a new origin link; all or nothing: on error "
          "the workspace is exactly as it was.")
      .def("_getSnapshot", &Workspace::getSnapshot,
           "New workspace_pb2.WorkspaceSnapshot: the model and the state.")
      .def(
          "_setSnapshot",
          [](Workspace& self, const msg::WorkspaceSnapshot& snapshot) {
            ScriptFactory factory(py::module_::import("pelmora.workspace"));
            self.setSnapshot(snapshot, factory);
          },
          py::arg("snapshot"),
          "Rebuild from the model and apply the state to the new objects; all or nothing.")
      .def(
          "loadPelmoraTableCsv",
          [](Workspace& self, py::handle filename, py::handle path) {
            const std::string name = pathText(filename, "filename");
            const std::string folder = pathText(path, "path");
            const ItemTable table = readItemTable(joinPath(folder, name));
            self.loadItemTable(table, folder);
          },
          py::arg("filename"), py::arg("path") = ".",
          "Add custom items, and the obstacles, meshes and task regions attached to them, from "
          "the CSV item table path/filename (read by pandas.read_csv); meshes are looked for in "
          "path under their base names. Prints one line per attached row.");
}
