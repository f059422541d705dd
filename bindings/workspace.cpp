// pelmora.workspace: the Workspace container of one cell.

#include <pybind11/pybind11.h>

#include "bindings/common/mapping_view.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/toolkit.hpp"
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

// A live view of one collection; the view holds that collection, so it outlives a reset.
py::object collectionView(const Workspace& self, Collection collection) {
  const std::shared_ptr<NodeMap>& map = self.collection(collection);
  return mappingView<Node>(map, map.get());
}

}  // namespace

PYBIND11_MODULE(workspace, m) {
  setupModule();
  importModules({"pelmora.dynamics", "pelmora.node", "pelmora.pose", "pelmora.material",
                 "pelmora.fiducial"});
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
}
