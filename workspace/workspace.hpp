#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/export.hpp"
#include "common/ordered_map.hpp"
#include "dynamics/link.hpp"
#include "pelmora/msg/workspace.pb.h"
#include "scene/node.hpp"

namespace pelmora {

using NodeMap = OrderedMap<NodePtr>;
using HeldNodeMap = HeldMap<NodePtr>;
class ItemTable;

// Makes the objects a workspace model names, each of exactly the named class with every setting
// at its default, ready for its setModel. The bindings build them through the script-visible
// classes (so the resource folder is the one the device modules use); the gripper ignores name.
class PELMORA_API WorkspaceFactory {
 public:
  enum class Kind {
    Desk, CustomItem, KinovaGen3Robot7d, RobotiqGripper2F85, RealsenseD435i, VisualMarker,
    TaskRegion
  };
  virtual ~WorkspaceFactory() = default;
  virtual NodePtr make(Kind kind, const std::string& name) = 0;
};

// The container of one cell: five collections of placed things keyed by name (robots, items,
// cameras, fiducials, task regions) and the origin link, the root of the cell's link tree, below
// which every object added is hung.
//
// Collections keep the order in which names were first added; adding under a present name
// replaces the object in place. Each collection is held through its own shared_ptr, and a reset
// or a load installs new ones: a collection (or origin link) handed out earlier keeps the former
// content. No operation removes an entry; a script's dict of a collection may (HeldNodeMap).
class PELMORA_API Workspace {
 public:
  enum class Collection { Robots, Items, Cameras, Fiducials, TaskRegions };

  // The origin link and the five collections of one cell.
  struct Content {
    std::shared_ptr<Link> origin_link;
    std::shared_ptr<NodeMap> robots, items, cameras, fiducials, task_regions;
    // The script's dict of each collection, by Collection, once one was handed out: the
    // collection's own from then on (a new collection starts without).
    std::array<std::shared_ptr<HeldNodeMap>, 5> held;

    // A new origin link named "Workspace origin link" and five empty collections.
    static Content fresh();
    NodeMap& at(Collection collection) const;
    std::shared_ptr<HeldNodeMap>& heldOf(Collection collection) {
      return held[static_cast<std::size_t>(collection)];
    }
    // Brings every collection in line with its script's dict (a null compare each without).
    void refresh() const;
  };

  Workspace();
  virtual ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // A new origin link and five new empty collections; the former ones are dropped, not emptied.
  void reset();

  // "  Robots\n" and each robot's text at depth 2, then the same for "  Items\n", "  Cameras\n",
  // "  Fiducials\n" and "  Task Regions\n". Cost: one line per object and mounted node.
  std::string str() const;

  const std::shared_ptr<Link>& originLink() const { return content_.origin_link; }
  const Content& content() const { return content_; }
  Content& content() { return content_; }
  const std::shared_ptr<NodeMap>& collection(Collection collection) const;

  // The collection addItem files node in: robots, cameras, fiducials and task regions (script
  // subclasses included), everything else (foreign objects too) among the items.
  static Collection route(const Node& node);

  // Hangs node below the origin link (its setParentLink), then files it under its currentKey()
  // in the routed collection (addItem) or in the named one (add, which tests no class). TypeError
  // for null; errors of the hanging (AttributeError: no base link) store nothing; an error of the
  // name (or of a script's dict filing it) leaves the node hung without an entry. O(1) for a text
  // name.
  void addItem(const NodePtr& node) { add(route(*node), node); }
  void add(Collection collection, const NodePtr& node);

  // The entry of that name in one collection; KeyError(name) when absent. O(1), or O(n) pointer
  // compares when a script holds the collection's dict.
  const NodePtr& get(Collection collection, const std::string& name) const;

  static const char* sectionTitle(Collection collection);

  // New message: every robot's, item's, camera's and fiducial's own state under its name.
  // TypeError "Unsupported robot: {name}" (item, camera) for an object whose state is of another
  // kind than its collection's; AttributeError for an object without state. Changes nothing.
  msg::WorkspaceState getState() const;
  // Applies each entry, kinds in the order items, robots, cameras, fiducials and names in sorted
  // order, to the object of that name in that kind's collection; an absent name is logged as the
  // warning "{Item|Robot|Camera|Fiducial} {name} not found in Workspace". An object's refusal
  // ends the call with the earlier entries applied.
  void setState(const msg::WorkspaceState& state);

  // New message of every object's model, in a wrapper chosen by the object's exact class
  // (Desk, CustomItem, KinovaGen3Robot7d with an exactly-RobotiqGripper2F85 effector,
  // RealsenseD435i, VisualMarker; task regions as they are). TypeError "Unsupported item: {key}"
  // (robot, camera, fiducial, task region) for any other class, script subclasses included.
  msg::WorkspaceModel getModel() const;
  // The same for given entries (what a script subclass's getters yield), in their order.
  using Entries = std::vector<NodeMap::Item>;
  static msg::WorkspaceModel modelOf(const Entries& items, const Entries& robots,
                                     const Entries& cameras, const Entries& fiducials,
                                     const Entries& task_regions);
  // All or nothing: builds the model's objects (keys in sorted order) under a new origin link
  // into new collections and installs them only when every entry was built; on any error the
  // workspace is exactly as it was. TypeError "Unsupported item: {key}" (robot, camera,
  // fiducial) for an entry of no known kind.
  void setModel(const msg::WorkspaceModel& model, WorkspaceFactory& factory);
  // The model's objects, each built and filled from its entry (an arm with its gripper mounted)
  // but hung nowhere, with the collection each belongs to: items, robots, cameras, fiducials,
  // task regions, keys in sorted order. Errors as setModel's; nothing of the workspace changes.
  struct Built {
    Collection collection;
    NodePtr node;
  };
  static std::vector<Built> buildObjects(const msg::WorkspaceModel& model,
                                         WorkspaceFactory& factory);
  // Makes content the workspace's own (a load's staged content, or the former content put back).
  void install(Content content) { content_ = std::move(content); }
  msg::WorkspaceSnapshot getSnapshot() const;
  // As setModel, with the snapshot's state applied to the new objects before they are installed.
  void setSnapshot(const msg::WorkspaceSnapshot& snapshot, WorkspaceFactory& factory);

  // Fills the workspace from an item table: custom items first (rows of kind "CustomItem", placed
  // below the origin link), then every other row attached to the item its Parent names, printing
  // "Adding {kind} to Item" through the output sink before each is built; then shows the
  // obstacles of the items made. A mesh is looked for as path joined with its base name. Errors
  // end the call with the earlier rows done, each what the operation a row reaches raises:
  // KeyError (a column, or the parent's name), TypeError (a name that is not text, a size or
  // position that is not a number), AttributeError for a parent that is not a custom item, the
  // rotation's errors (ItemTable::rotation; a matrix that is no rotation is a ValueError naming
  // the row, before anything of the row is built), the shapes' own errors (a missing mesh file
  // is a bare AssertionError). Cost: one object per row.
  void loadItemTable(const ItemTable& table, const std::string& path);

  // What the item table loader asks of the workspace and of the items: this workspace's own
  // addItem and get, and the custom item's own attaching. The bindings replace them where a
  // script's subclass or object defines them.
  class ItemTableHost {
   public:
    explicit ItemTableHost(Workspace& workspace) : workspace_(workspace) {}
    virtual ~ItemTableHost() = default;
    virtual void addItem(const NodePtr& item) { workspace_.addItem(item); }
    virtual NodePtr getItem(const std::string& name) {
      return workspace_.get(Collection::Items, name);
    }
    // Attaches child to item through the item's operation (its argument named argument) and
    // returns true, or returns false to leave it to the core's custom item.
    virtual bool attach(const NodePtr& /*item*/, const char* /*operation*/,
                        const char* /*argument*/, const NodePtr& /*child*/) {
      return false;
    }

   private:
    Workspace& workspace_;
  };
  void loadItemTable(const ItemTable& table, const std::string& path, ItemTableHost& host);

 protected:
  static void addTo(Content& content, Collection collection, const NodePtr& node);
  static Content buildContent(const msg::WorkspaceModel& model, WorkspaceFactory& factory);
  static void applyState(const Content& content, const msg::WorkspaceState& state);

 private:
  Content content_;
};

}  // namespace pelmora
