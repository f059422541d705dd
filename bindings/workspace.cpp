// pelmora.workspace: the Workspace container of one cell.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/trampoline.hpp"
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
  const char* attribute;
};

constexpr CollectionNames kCollections[] = {
    {Collection::Items, "addItem", "getItems", "getItem", "item", "_items"},
    {Collection::Robots, "addRobot", "getRobots", "getRobot", "robot", "_robots"},
    {Collection::Cameras, "addCamera", "getCameras", "getCamera", "camera", "_cameras"},
    {Collection::Fiducials, "addFiducial", "getFiducials", "getFiducial", "fiducial",
     "_fiducials"},
    {Collection::TaskRegions, "addTaskRegion", "getTaskRegions", "getTaskRegion", "task_region",
     "_task_regions"},
};

// The collection's attribute: its dict (the same object until a reset or a load starts a new
// collection), or whatever a script assigned.
py::object collectionObject(Workspace& self, Collection collection) {
  Workspace::Content& content = self.content();
  return ScriptNodeMap::objectOf(content.heldOf(collection), content.at(collection));
}

// A getter of a whole collection: the attribute, which must be a dict or None.
py::object collectionDict(Workspace& self, Collection collection) {
  py::object held = collectionObject(self, collection);
  if (!held.is_none() && !PyDict_Check(held.ptr())) raiseResultType("dict", held);
  return held;
}

// A copy's collection: the attribute's object of the state, read in at the next use.
template <Collection C>
CopiedAttribute<Workspace> copiedCollection(const char* name) {
  return {name, [](Workspace& self) -> py::object { return collectionObject(self, C); },
          [](Workspace& self, py::handle collection) {
            self.content().heldOf(C) = std::make_shared<ScriptNodeMap>(collection);
          }};
}

// A single getter: after the exact-text test of name, a lookup in the script's dict (or object)
// where there is one (its KeyError carries the name), else in the core's collection.
py::object entry(Workspace& self, Collection collection, py::handle name) {
  if (!isExactStr(name)) raiseArgumentType("name", "str", name);
  const auto& held = self.content().held[std::size_t(collection)];
  PyObject* dict = ScriptNodeMap::liveDict(held);
  if (held && (!dict || !PyDict_CheckExact(dict))) {
    py::object own = collectionObject(self, collection);
    PyObject* found = PyObject_GetItem(own.ptr(), name.ptr());
    if (!found) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(found);
  }
  if (!dict) return anyNodeObject(self.get(collection, name.cast<std::string>()));
  if (PyObject* found = PyDict_GetItemWithError(dict, name.ptr())) {
    return py::reinterpret_borrow<py::object>(found);
  }
  if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name.ptr());
  throw py::error_already_set();
}

// The origin link as a script sees it: the link, or the object a script assigned.
py::object originLinkObject(const Workspace& self) {
  const auto& link = self.originLink();
  if (const auto* held = dynamic_cast<const HeldStandIn<Link>*>(link.get())) return held->object();
  return py::cast(link);
}

// True when self is a script's subclass of Workspace: the operations other operations are
// specified through are then looked up on it, so its overrides are called. Checked once a call.
bool isSubclass(py::handle self) {
  static PyTypeObject* workspace_type =
      reinterpret_cast<PyTypeObject*>(py::type::of<Workspace>().ptr());
  return Py_TYPE(self.ptr()) != workspace_type;
}

const CollectionNames& namesOf(Collection collection) {
  for (const CollectionNames& c : kCollections) {
    if (c.collection == collection) return c;
  }
  return kCollections[0];
}

// addItem: robots, cameras, fiducials and task regions go to their own add (a subclass's
// override of it included), anything else is added directly among the items.
void addItem(py::handle self, py::handle item) {
  auto& workspace = self.cast<Workspace&>();
  NodePtr held = holdAnyNode(item);
  const Collection collection = Workspace::route(*held);
  if (collection != Collection::Items && isSubclass(self)) {
    const CollectionNames& names = namesOf(collection);
    self.attr(names.add)(py::arg(names.argument) = item);
    return;
  }
  workspace.add(collection, held);
}

// The entries a subclass's getter yields, in its order.
Workspace::Entries entriesOf(py::handle self, const char* getter) {
  Workspace::Entries out;
  py::object entries = self.attr(getter)().attr("items")();
  for (py::handle entry : entries) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(entry);
    py::handle key = pair[0];
    out.emplace_back(keyOf(key, out.size()), holdAnyNode(pair[1]));
  }
  return out;
}

msg::WorkspaceModel modelOf(py::handle self) {
  const auto& workspace = self.cast<const Workspace&>();
  if (!isSubclass(self)) return workspace.getModel();
  // One statement each: the getters are called in this order (arguments have none).
  const Workspace::Entries items = entriesOf(self, "getItems");
  const Workspace::Entries robots = entriesOf(self, "getRobots");
  const Workspace::Entries cameras = entriesOf(self, "getCameras");
  const Workspace::Entries fiducials = entriesOf(self, "getFiducials");
  const Workspace::Entries task_regions = entriesOf(self, "getTaskRegions");
  return Workspace::modelOf(items, robots, cameras, fiducials, task_regions);
}

msg::WorkspaceSnapshot snapshotOf(py::handle self) {
  if (!isSubclass(self)) return self.cast<const Workspace&>().getSnapshot();
  msg::WorkspaceSnapshot snapshot;
  messageFromPython(self.attr("_getModel")(), *snapshot.mutable_model());
  messageFromPython(self.attr("_getState")(), *snapshot.mutable_state());
  return snapshot;
}

// The loader's addItem and getItem as a subclass defines them, and the attaching of every row
// through the item's own operation when the item is a script's (a subclass or any object).
class ScriptTableHost : public Workspace::ItemTableHost {
 public:
  ScriptTableHost(py::handle self, Workspace& workspace)
      : ItemTableHost(workspace), self_(self), subclass_(isSubclass(self)) {}
  void addItem(const NodePtr& item) override {
    if (!subclass_) return ItemTableHost::addItem(item);
    self_.attr("addItem")(py::arg("item") = anyNodeObject(item));
  }
  NodePtr getItem(const std::string& name) override {
    if (!subclass_) return ItemTableHost::getItem(name);
    return holdAnyNode(self_.attr("getItem")(py::arg("name") = name));
  }
  bool attach(const NodePtr& item, const char* operation, const char* argument,
              const NodePtr& child) override {
    if (!dynamic_cast<const ScriptObject*>(item.get()) && !isScriptSubclass(*item)) return false;
    anyNodeObject(item).attr(operation)(py::arg(argument) = child);
    return true;
  }

 private:
  py::handle self_;
  bool subclass_;
};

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

// _setModel of a script's subclass: the model's objects are all built and filled first, so an
// entry of no known kind or a refused message changes nothing; then the subclass's own _reset
// and adds run, and if one of them raises the former content is put back.
void setModelThroughOperations(py::handle self, const msg::WorkspaceModel& model) {
  auto& workspace = self.cast<Workspace&>();
  ScriptFactory factory(py::module_::import("pelmora.workspace"));
  const std::vector<Workspace::Built> built = Workspace::buildObjects(model, factory);
  const Workspace::Content former = workspace.content();
  former.refresh();
  // A _reset that keeps the collections lets the adds write into them, and into their dicts:
  // their entries too.
  std::vector<NodeMap> maps;
  std::vector<py::object> dicts;
  for (const CollectionNames& c : kCollections) {
    maps.push_back(former.at(c.collection));
    PyObject* dict = ScriptNodeMap::liveDict(former.held[std::size_t(c.collection)]);
    dicts.push_back(dict ? py::reinterpret_steal<py::object>(PyDict_Copy(dict)) : py::object());
    if (dict && !dicts.back()) throw py::error_already_set();
  }
  try {
    self.attr("_reset")();
    for (const Workspace::Built& object : built) {
      const CollectionNames& names = namesOf(object.collection);
      self.attr(names.add)(py::arg(names.argument) = anyNodeObject(object.node));
    }
  } catch (...) {
    for (std::size_t i = 0; i < std::size(kCollections); ++i) {
      const Collection collection = kCollections[i].collection;
      former.at(collection) = std::move(maps[i]);
      auto* held = dynamic_cast<ScriptNodeMap*>(former.held[std::size_t(collection)].get());
      if (!held || !dicts[i]) continue;
      // The next read takes the restored dict in afresh.
      PyObject* dict = ScriptNodeMap::liveDict(former.held[std::size_t(collection)]);
      if (dict) {
        PyDict_Clear(dict);
        if (PyDict_Update(dict, dicts[i].ptr()) != 0) PyErr_Clear();
      }
      held->forgetSeen();
    }
    workspace.install(former);
    throw;
  }
}

// Workspace(): a subclass's _reset runs as the constructor's own.
void initWorkspace(py::detail::value_and_holder& v_h) {
  auto holder = std::make_shared<Workspace>();
  v_h.value_ptr() = holder.get();
  v_h.type->init_instance(v_h.inst, &holder);
  py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
  if (isSubclass(self)) self.attr("_reset")();
}

}  // namespace

PELMORA_MODULE(workspace, m) {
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
      m, "Workspace", "One cell: five collections by name and the origin link of its link tree.",
      collectableType<&workspaceRoot>());
  defCopies(cls, [](bool) { return std::make_shared<Workspace>(); },
            {{"_origin_link", &originLinkObject,
              [](Workspace& self, py::handle link) {
                self.content().origin_link = holdAny<Link, ForeignLink>(link);
              }},
             copiedCollection<Collection::Robots>("_robots"),
             copiedCollection<Collection::Items>("_items"),
             copiedCollection<Collection::Cameras>("_cameras"),
             copiedCollection<Collection::Fiducials>("_fiducials"),
             copiedCollection<Collection::TaskRegions>("_task_regions")});
  cls.def("__init__", &initWorkspace, py::detail::is_new_style_constructor(),
          "An empty workspace with a new origin link (through _reset).")
      .def("_reset", &Workspace::reset,
           "A new origin link and five new empty collections (dicts handed out keep the old).")
      .def("__str__", &Workspace::str,
           "Section lines (Robots, Items, Cameras, Fiducials, Task Regions), each followed by its "
           "objects' text trees at depth 2.")
      .def("_getOriginLink", &originLinkObject,
           "The origin link, root of the cell's link tree (a new one after every reset or load).")
      .def_property(
          "_origin_link", &originLinkObject,
          [](Workspace& self, py::handle link) {
            self.content().origin_link = holdAny<Link, ForeignLink>(link);
          },
          "The origin link (any object a script assigns): the adds hang objects below it.");

  for (const CollectionNames& c : kCollections) {
    const Collection collection = c.collection;
    const char* argument = c.argument;
    if (collection == Collection::Items) {
      cls.def(c.add, &addItem, py::arg(argument),
              "Hang the object below the origin link and file it by its name(): robots, cameras, "
              "fiducials and task regions through their own adds, anything else among the items.");
    } else {
      cls.def(
          c.add,
          [collection](Workspace& self, py::handle object) {
            self.add(collection, holdAnyNode(object));
          },
          py::arg(argument),
          "Hang the object (anything offering _setParentLink and name) below the origin link and "
          "file it by its name() (no class test).");
    }
    cls.def(
        c.get_all, [collection](Workspace& self) { return collectionDict(self, collection); },
        "The collection itself, a dict in insertion order (the same dict until a reset or a "
        "load): what a script stores or deletes there, the workspace reads.");
    cls.def(
        c.get_one,
        [collection](Workspace& self, py::handle name) { return entry(self, collection, name); },
        py::arg("name"), "The entry of that name; KeyError(name) when there is none.");
    cls.def_property(
        c.attribute, [collection](Workspace& self) { return collectionObject(self, collection); },
        [collection](Workspace& self, py::handle value) {
          self.content().heldOf(collection) = std::make_shared<ScriptNodeMap>(value);
        },
        "The collection: its dict, or any object a script assigned, which the adds store into "
        "by item assignment and the readers read through items().");
  }

  cls.def("_getState", &Workspace::getState,
          "New workspace_pb2.WorkspaceState: each robot's, item's, camera's and fiducial's own "
          "state under its name.")
      .def("_setState", &Workspace::setState, py::arg("state"),
           "Apply each entry to the object of its name (names in sorted order); an absent name is "
           "a warning on the root logger.")
      .def("_getModel", &modelOf,
           "New workspace_pb2.WorkspaceModel of what the getters yield, each object written by "
           "its exact class; TypeError \"Unsupported item: {name}\" (robot, camera, fiducial) "
           "for any other class.")
      .def(
          "_setModel",
          [](py::handle self, const msg::WorkspaceModel& model) {
            if (isSubclass(self)) return setModelThroughOperations(self, model);
            ScriptFactory factory(py::module_::import("pelmora.workspace"));
            self.cast<Workspace&>().setModel(model, factory);
          },
          py::arg("model"),
          "Rebuild every object from the model under a new origin link (a subclass: its _reset, "
          "then its adds); all or nothing: on error the workspace is exactly as it was.")
      .def("_getSnapshot", &snapshotOf,
           "New workspace_pb2.WorkspaceSnapshot: _getModel() and _getState().")
      .def(
          "_setSnapshot",
          [](py::handle self, py::handle snapshot) {
            if (isSubclass(self)) {
              self.attr("_setModel")(snapshot.attr("model"));
              self.attr("_setState")(snapshot.attr("state"));
              return;
            }
            ScriptFactory factory(py::module_::import("pelmora.workspace"));
            self.cast<Workspace&>().setSnapshot(py::cast<msg::WorkspaceSnapshot>(snapshot),
                                                factory);
          },
          py::arg("snapshot"),
          "_setModel with the snapshot's model, then _setState with its state; for a Workspace "
          "itself all or nothing (the state is applied to the new objects before they are "
          "installed).")
      .def(
          "loadPelmoraTableCsv",
          [](py::handle self, py::handle filename, py::handle path) {
            auto& workspace = self.cast<Workspace&>();
            const std::string name = pathText(filename, "filename");
            const std::string folder = pathText(path, "path");
            const ItemTable table = readItemTable(joinPath(folder, name));
            ScriptTableHost host(self, workspace);
            try {
              workspace.loadItemTable(table, folder, host);
            } catch (const NonFiniteRotation& e) {
              py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
              PyErr_SetString(error.ptr(), e.what());
              throw py::error_already_set();
            }
          },
          py::arg("filename"), py::arg("path") = ".",
          "Add custom items, and the obstacles, meshes and task regions attached to them, from "
          "the CSV item table path/filename (read by pandas.read_csv); meshes are looked for in "
          "path under their base names. Prints one line per attached row.");
}
