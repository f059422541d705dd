// pelmora.item: the item base, desks and custom items.

#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/item_trampoline.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "devices/custom_item.hpp"
#include "devices/item.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// All four arguments are converted before makeNode runs, in the order of the signature, so a
// failing conversion leaves no half-built item. A file of None is passed on as an empty model
// path.
std::shared_ptr<Item> buildItem(py::handle cls, py::handle name, py::handle mesh_file_path,
                                py::handle file, py::handle display_link_frames) {
  std::string n = argStr(name, "name");
  std::string path = pathText(mesh_file_path, "mesh_file_path");
  std::string model = file.is_none() ? std::string() : pathText(file, "file");
  py::list frames = frameList(display_link_frames);
  std::shared_ptr<Item> node = makeNode<Item>(cls, std::move(n), std::move(path), model);
  keepFrameList(*node, std::move(frames));
  return node;
}

// A desk takes only a name from the script; its folder and model file come from the module and the
// class.
std::shared_ptr<Desk> buildDesk(py::handle cls, py::handle name) {
  std::string n = argStr(name, "name");
  const std::string resources = resourcePath("pelmora.item");
  // The file name is read from cls, not from the C++ constant, at each construction. A script
  // subclass can therefore name another model by defining its own REL_PMO_FILENAME.
  return makeNode<Desk>(cls, std::move(n), resources,
                        pathText(cls.attr("REL_PMO_FILENAME"), "REL_PMO_FILENAME"));
}

std::shared_ptr<CustomItem> buildCustomItem(py::handle cls, py::handle name) {
  return makeNode<CustomItem>(cls, argStr(name, "name"));
}

// A shape list property (_obstacles, _surfaces) reads the script's object of the list: the one
// held (what a script assigned, as it is), or a new list made from the core's and kept. An
// assignment holds any object.
using Fields = CustomItem::HeldFields;

// One getter serves both properties: Field picks the slot in the held fields and Nodes picks the
// matching core accessor. The two must name the same kind of shape, as the registrations below do
// with obstacles and surfaces.
template <std::shared_ptr<CustomItem::HeldList> Fields::*Field,
          const std::vector<NodePtr>& (CustomItem::*Nodes)() const>
py::object shapesOf(CustomItem& self) {
  // A reference to the item's own slot, not a copy of the pointer: the callback below stores the
  // new list through it, and a copy would lose that list after the call.
  std::shared_ptr<CustomItem::HeldList>& held = self.heldFields().*Field;
  // An empty slot gives a null pointer here, since dynamic_cast of null is null, and so falls
  // through to building the list.
  if (const auto* list = dynamic_cast<const ScriptNodeList*>(held.get())) {
    // Borrowing adds a reference, so the script gets the very object that is held and in-place
    // changes to it are seen at the next read.
    return py::reinterpret_borrow<py::object>(list->list());
  }
  return heldNodeList(held, (self.*Nodes)(), [&held](auto list) { held = std::move(list); });
}

// Only the slot is replaced, with no check of the value's type; the core's own vector of nodes is
// not written here.
template <std::shared_ptr<CustomItem::HeldList> Fields::*Field>
void assignShapes(CustomItem& self, py::handle value) {
  self.heldFields().*Field = std::make_shared<ScriptNodeList>(value);
}

// Compares what the class offers, not the instance: an attribute set on one object is not noticed.
// An inherited method is the same object on both types, so a subclass that defines only __init__
// gives false for "_resetItem", while one with its own _resetItem gives true. CustomItem itself is
// answered without any lookup.
bool overrides(py::handle self, const char* name) {
  py::handle type = py::type::handle_of(self);
  py::handle base = py::type::of<CustomItem>();
  return !type.is(base) && !type.attr(name).is(base.attr(name));
}

// The core reset the item before the Python object existed; a script class that changes the
// reset, the name it reads or the chain it resets gets its own reset now.
void resetScriptItem(py::handle self, py::handle) {
  if (overrides(self, "_resetItem") || overrides(self, "name") || scriptChain(self)) {
    // Looked up on the Python object, so the most derived _resetItem runs. It runs during the base
    // __init__, so attributes that a script sets after its base call do not exist yet.
    self.attr("_resetItem")();
  }
}

// A switch of a custom item: the core's walk, or for a script class with its own _getChildren or
// _chain, the chain, then each node that gives through its own switch.
void customSwitch(py::handle self, py::handle show, bool surfaces) {
  // self arrives as a bare handle because the override checks need the Python object, so its type
  // is checked here before the cast.
  if (!py::isinstance<CustomItem>(self)) raiseArgumentType("self", "CustomItem", self);
  CustomItem& item = py::cast<CustomItem&>(self);
  // Converted before anything is switched, so a show value that is refused changes nothing.
  const bool on = toBool(show);
  const py::object chain = scriptChain(self, item);
  if (!chain && !overrides(self, "_getChildren")) {
    // The qualified names bypass virtual dispatch: a script's showSurfaces that calls its base
    // class reaches the core walk instead of itself.
    surfaces ? item.CustomItem::showSurfaces(on) : item.CustomItem::showObstacles(on);
    return;
  }
  const char* name = surfaces ? "showSurfaces" : "showObstacles";
  // The item's own chain is switched first. When only _getChildren is overridden there is no
  // script chain, and the core's chain is switched directly.
  if (chain) {
    switchThrough(chain, self, name, on);
  } else {
    surfaces ? item.chain()->showSurfaces(on) : item.chain()->showObstacles(on);
  }
  // Each child is called through its Python method of the same name, with show as a keyword, so a
  // child of any type works if it has that method. An exception from one child ends the loop, with
  // the chain and the earlier children already switched.
  for (py::handle child : self.attr("_getChildren")()) child.attr(name)(py::arg("show") = on);
}

}  // namespace

PELMORA_MODULE(item, m) {
  // Loads pelmora.node before the classes below are registered, because Item names Node as its
  // base and pybind11 must know that type already.
  importModules({"pelmora.node", "pelmora.conversions", "pelmora.shape", "pelmora.task"});
  importConstants(m);
  // These assignments make the names readable as attributes of this module, so that a script can
  // write from pelmora.item import Surface. An import that fails here makes loading this module
  // fail too.
  m.attr("os") = py::module_::import("os");
  m.attr("List") = py::module_::import("typing").attr("List");
  m.attr("item_pb2") = py::module_::import("harlix.api.item_pb2");
  m.attr("dynamics_pb2") = py::module_::import("harlix.api.dynamics_pb2");
  m.attr("Node") = py::module_::import("pelmora.node").attr("Node");
  py::module_ conversions = py::module_::import("pelmora.conversions");
  m.attr("_pose3ToPb") = conversions.attr("_pose3ToPb");
  m.attr("_pbToPose3") = conversions.attr("_pbToPose3");
  py::module_ shape = py::module_::import("pelmora.shape");
  m.attr("Surface") = shape.attr("Surface");
  m.attr("Obstacle") = shape.attr("Obstacle");
  m.attr("TaskRegion") = py::module_::import("pelmora.task").attr("TaskRegion");
  m.doc() = "Items: the item base, desks and custom items.";

  // Base classes must be registered before derived ones, which fixes the order Item, then Desk and
  // CustomItem.
  py::class_<Item, NodeAlias<Item>, std::shared_ptr<Item>, Node> item(
      m, "Item", "A placed thing whose live state is its base pose.");
  item.def("__init__", nodeInit(&buildItem), py::detail::is_new_style_constructor(),
           py::arg("name"), py::arg("mesh_file_path") = "./", py::arg("file") = py::none(),
           py::arg("display_link_frames") = py::list(),
           "Item whose chain resolves meshes in mesh_file_path and is loaded from the model file "
           "file when one is given.");
  defState<Item>(item, "New item_pb2.ItemState holding the base pose.",
                 "Place the item at a new Pose made from state.base_pose.");

  py::class_<Desk, NodeAlias<Desk>, std::shared_ptr<Desk>, Item> desk(
      m, "Desk", "A desk built from its model file in the resource folder.");
  // _setModel takes its argument as a bare handle and ignores it, so any object is accepted and
  // the desk stays unchanged.
  desk.def("__init__", nodeInit(&buildDesk), py::detail::is_new_style_constructor(),
           py::arg("name"),
           "Desk loaded from REL_PMO_FILENAME under this module's RESOURCE_PATH.")
      .def(
          "_getModel", [](const Desk& self) { return self.model(); },
          "New empty item_pb2.Desk: a desk is rebuilt from its model file.")
      .def(
          "_setModel", [](Desk&, py::handle) {}, py::arg("model"),
          "Nothing to read: the desk's geometry comes from its model file.");
  // buildDesk reads this attribute from the class, so it must be set before the first desk is
  // built.
  desk.attr("REL_PMO_FILENAME") = Desk::kRelPmoFilename;

  // resetScriptItem is handed to nodeInit next to the builder because it needs the finished Python
  // object, which the builder does not have. The two switches take self as a handle for the same
  // reason: customSwitch inspects the script's class.
  py::class_<CustomItem, NodeAlias<CustomItem>, std::shared_ptr<CustomItem>, Item>(
      m, "CustomItem", "An item assembled from surfaces, obstacles and task regions.")
      .def("__init__", nodeInit(&buildCustomItem, &resetScriptItem),
           py::detail::is_new_style_constructor(),
           py::arg("name"),
           "Custom item whose chain holds one empty body named \"{name}-body\".")
      .def(
          "showSurfaces",
          [](py::handle self, py::handle show) { customSwitch(self, show, true); },
          py::arg("show"), "Show or hide the own surfaces, then those of every attached node.")
      .def(
          "showObstacles",
          [](py::handle self, py::handle show) { customSwitch(self, show, false); },
          py::arg("show"), "Show or hide the own obstacles, then those of every attached node.")
      .def(
          "addSurface",
          [](CustomItem& self, py::handle surface) { self.addSurface(holdAnyNode(surface)); },
          py::arg("surface"), "Attach a surface node (any object) at the item's base link.")
      .def(
          "addObstacle",
          [](CustomItem& self, py::handle obstacle) { self.addObstacle(holdAnyNode(obstacle)); },
          py::arg("obstacle"), "Attach an obstacle node (any object) at the item's base link.")
      .def(
          "addTaskRegion",
          [](CustomItem& self, py::handle task_region) {
            // The qualified call keeps a script's own addTaskRegion, when it calls its base class,
            // from being entered again.
            self.CustomItem::addTaskRegion(holdAnyNode(task_region));
          },
          py::arg("task_region"),
          "Attach a task region (any object answering name()) at the item's base link and keep "
          "it under its name.")
      .def("_getModel", &CustomItem::model,
           "New item_pb2.CustomItem: the own body's shapes, then the attached surfaces and "
           "obstacles where they are drawn, then every region's model by name.")
      .def(
          "_setModel",
          [](CustomItem& self, const msg::CustomItem& model) { self.setModel(model); },
          py::arg("model"),
          "Reset, take the message's shapes as the own body's, then rebuild its regions.")
      .def(
          "_resetItem", [](CustomItem& self) { self.CustomItem::resetItem(); },
           "One empty body; forget the attached shapes and regions (they stay children).")
      .def_property(
          "_task_regions",
          [](CustomItem& self) {
            // The getter passes both the slot and the core's regions.
            return ScriptNodeMap::objectOf(self.heldFields().task_regions, self.taskRegions());
          },
          [](CustomItem& self, py::handle value) {
            // Assignment swaps the holder alone and leaves the core's regions as they are.
            self.heldFields().task_regions = std::make_shared<ScriptNodeMap>(value);
          },
          "The item's regions by the name they were stored under: its dict (the same until a "
          "reset) or any object a script assigned, stored into by item assignment and read "
          "through items(); the model is written from it.")
      .def_property("_obstacles", shapesOf<&Fields::obstacles, &CustomItem::obstacles>,
                    assignShapes<&Fields::obstacles>,
                    "The attached obstacles, in attach order: the item's list (the same until a "
                    "reset) or any object a script assigned, appended to and iterated.")
      .def_property("_surfaces", shapesOf<&Fields::surfaces, &CustomItem::surfaces>,
                    assignShapes<&Fields::surfaces>,
                    "The attached surfaces, in attach order: the item's list (the same until a "
                    "reset) or any object a script assigned, appended to and iterated.");
  // The names are fetched from the module, so this must stay after all three registrations.
  for (const char* name : {"Item", "Desk", "CustomItem"}) guardBaseInit(m.attr(name));
  collectableNodes(m, {"Item", "Desk", "CustomItem"});
}
