#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/export.hpp"
#include "common/ordered_map.hpp"
#include "devices/item.hpp"
#include "pelmora/msg/item.pb.h"

namespace pelmora {

// An item assembled from surfaces, obstacles and task regions. Its chain has one body named
// "{name}-body" and no joints; that body's link is the base link and the interface link of every
// node attached.
class PELMORA_API CustomItem : public Item {
 public:
  explicit CustomItem(std::string name);
  std::string type() const override { return "CustomItem"; }

  // The own chain (every link) first, then every child node in attach order.
  void showSurfaces(bool show) override;
  void showObstacles(bool show) override;

  // Each records the node, then hangs it at the base link as a child node; a failed record
  // mounts nothing, and a failed mount (a cycle, a missing base link) leaves the record. Any node
  // is taken (a script's object in a ForeignNode); a region is keyed by its currentKey(), and replaces one of the same name in the map; the former stays a
  // child. Cost: the node's cycle check.
  void addSurface(const NodePtr& surface);
  void addObstacle(const NodePtr& obstacle);
  // Virtual: setModel attaches its regions through a script's addTaskRegion.
  virtual void addTaskRegion(const NodePtr& task_region);

  // The own body's surfaces and obstacles; then one entry per attached Surface and Obstacle node,
  // in attach order, placed where it is drawn (the node's base pose composed with its shape pose),
  // so that a reload gives them back as own shapes at the same place (any other object attached
  // is not written); then each region's own model under its key (a foreign region's _getModel;
  // TypeError for another kind of node). IndexError when the chain's model has no body.
  msg::CustomItem model() const;
  // Resets, appends the message's shapes to the first body of the chain's message itself (the
  // script's, when one holds it) and rebuilds the chain from it, then builds and attaches one
  // region per entry, in key order. A failure stops where it happens. The message is only read.
  void setModel(const msg::CustomItem& model);
  // One empty body named after nameText() (a new base link that hangs nowhere); new empty
  // region map and shape lists (a script's objects of the former ones keep their entries). Nodes attached before stay children, hung from the former link.
  // Virtual: setModel resets through a script's _resetItem.
  virtual void resetItem();

  // The fields as the core holds them, without asking a script's objects of them (model() brings
  // them in line first).
  const OrderedMap<NodePtr>& taskRegions() const { return task_regions_; }
  const std::vector<NodePtr>& obstacles() const { return obstacles_; }
  const std::vector<NodePtr>& surfaces() const { return surfaces_; }

  // The script's own object of a field, once a script has asked for one or assigned one, and
  // until a reset starts new ones: told of every record, and asked to bring the field in line
  // with what the script changed in it before the core reads it. Null (the default) costs nothing.
  using HeldList = Node::ChildListener;
  using HeldRegions = HeldMap<NodePtr>;
  struct HeldFields {
    std::shared_ptr<HeldRegions> task_regions;
    std::shared_ptr<HeldList> obstacles;
    std::shared_ptr<HeldList> surfaces;
  };
  HeldFields& heldFields() { return held_; }
  const HeldFields& heldFields() const { return held_; }

  // Runs a script class's own switch ("showSurfaces" or "showObstacles"), or the switch through
  // its own _getChildren, when a parent item passes the switch on to this nested item; false
  // (the item passes it on itself) without either.
  virtual bool ownSwitch(const char* /*name*/, bool /*show*/) { return false; }

 protected:
  // The item's work on its chain, which the bindings do through the chain's own operations where
  // a script's class defines the chain: the base link's name (AttributeError without one); the
  // reset's one-body message handed to the chain; the message's shapes appended to the first
  // body of the chain's message, which the chain is built from again; that body's shapes written
  // into out.
  virtual std::string baseLinkName() const;
  virtual void giveChainModel(std::shared_ptr<msg::Chain> model);
  virtual void extendChainModel(const msg::CustomItem& model);
  virtual void writeOwnShapes(msg::CustomItem& out) const;

 private:
  // Brings the fields in line with the script's objects of them.
  void refreshFields() const;

  mutable OrderedMap<NodePtr> task_regions_;
  mutable std::vector<NodePtr> obstacles_;
  mutable std::vector<NodePtr> surfaces_;
  HeldFields held_;
};

}  // namespace pelmora
