#pragma once

#include <memory>
#include <string>

#include "common/export.hpp"
#include "common/ordered_map.hpp"
#include "dynamics/link.hpp"
#include "scene/node.hpp"

namespace pelmora {

using NodeMap = OrderedMap<NodePtr>;

// The container of one cell: five collections of placed things keyed by name (robots, items,
// cameras, fiducials, task regions) and the origin link, the root of the cell's link tree, below
// which every object added is hung.
//
// Collections keep the order in which names were first added; adding under a present name
// replaces the object in place. Each collection is held through its own shared_ptr, and a reset
// or a load installs new ones: a collection (or origin link) handed out earlier keeps the former
// content. No operation removes an entry.
class PELMORA_API Workspace {
 public:
  enum class Collection { Robots, Items, Cameras, Fiducials, TaskRegions };

  // The origin link and the five collections of one cell.
  struct Content {
    std::shared_ptr<Link> origin_link;
    std::shared_ptr<NodeMap> robots, items, cameras, fiducials, task_regions;

    // A new origin link named "Workspace origin link" and five empty collections.
    static Content fresh();
    NodeMap& at(Collection collection) const;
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
  const std::shared_ptr<NodeMap>& collection(Collection collection) const;

  // The collection addItem files node in: robots, cameras, fiducials and task regions (script
  // subclasses included), everything else among the items.
  static Collection route(const Node& node);

  // Hangs node below the origin link, then files it under its name in the routed collection
  // (addItem) or in the named one (add, which tests no class). TypeError for null; errors of
  // the hanging (AttributeError: no base link) store nothing. O(1).
  void addItem(const NodePtr& node) { add(route(*node), node); }
  void add(Collection collection, const NodePtr& node);

  // The entry of that name in one collection; KeyError(name) when absent. O(1).
  const NodePtr& get(Collection collection, const std::string& name) const;

  static const char* sectionTitle(Collection collection);

 protected:
  static void addTo(const Content& content, Collection collection, const NodePtr& node);
  void install(Content content) { content_ = std::move(content); }

 private:
  Content content_;
};

}  // namespace pelmora
