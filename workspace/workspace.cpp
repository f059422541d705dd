/*
 * Keeps the cell's nodes in five collections below one origin link, files new nodes into them and
 * lists them as text. All of it sits in one Content, which a reset replaces as a whole. A script
 * may hold a dict of a collection and change it, so str and get refresh the collections before
 * reading. Filing works on whichever Content it is given, so staged content is filled the same way
 * as the workspace's own.
 */
#include "workspace/workspace.hpp"

#include "common/errors.hpp"
#include "devices/camera.hpp"
#include "devices/robot.hpp"
#include "scene/task.hpp"
#include "workspace/fiducial.hpp"

namespace pelmora {
namespace {

// The order of the sections in str, which shows only the collections listed here.
constexpr Workspace::Collection kTextOrder[] = {
    Workspace::Collection::Robots, Workspace::Collection::Items, Workspace::Collection::Cameras,
    Workspace::Collection::Fiducials, Workspace::Collection::TaskRegions};

}  // namespace

Workspace::Content Workspace::Content::fresh() {
  // held stays null, so refresh skips each new collection until a dict is handed out for it.
  Content content;
  content.origin_link = std::make_shared<Link>(nullptr, "Workspace origin link");
  content.robots = std::make_shared<NodeMap>();
  content.items = std::make_shared<NodeMap>();
  content.cameras = std::make_shared<NodeMap>();
  content.fiducials = std::make_shared<NodeMap>();
  content.task_regions = std::make_shared<NodeMap>();
  return content;
}

// Const covers only the pointers: the map returned can be changed. Every pointer must be set, as
// fresh does, since none is tested here.
NodeMap& Workspace::Content::at(Collection collection) const {
  switch (collection) {
    case Collection::Robots: return *robots;
    case Collection::Items: return *items;
    case Collection::Cameras: return *cameras;
    case Collection::Fiducials: return *fiducials;
    case Collection::TaskRegions: break;
  }
  return *task_regions;
}

void Workspace::Content::refresh() const {
  // These indices are the Collection values that heldOf casts to an index; reordering the enum
  // without this list would refresh a map from another collection's dict.
  if (held[0]) held[0]->refresh(*robots);
  if (held[1]) held[1]->refresh(*items);
  if (held[2]) held[2]->refresh(*cameras);
  if (held[3]) held[3]->refresh(*fiducials);
  if (held[4]) held[4]->refresh(*task_regions);
}

Workspace::Workspace() { reset(); }
Workspace::~Workspace() = default;

void Workspace::reset() { content_ = Content::fresh(); }

// The reference is to the workspace's own pointer, which a reset or load redirects to the new
// collection; copy the pointer to keep the former one.
const std::shared_ptr<NodeMap>& Workspace::collection(Collection collection) const {
  switch (collection) {
    case Collection::Robots: return content_.robots;
    case Collection::Items: return content_.items;
    case Collection::Cameras: return content_.cameras;
    case Collection::Fiducials: return content_.fiducials;
    case Collection::TaskRegions: break;
  }
  return content_.task_regions;
}

const char* Workspace::sectionTitle(Collection collection) {
  switch (collection) {
    case Collection::Robots: return "  Robots\n";
    case Collection::Items: return "  Items\n";
    case Collection::Cameras: return "  Cameras\n";
    case Collection::Fiducials: return "  Fiducials\n";
    case Collection::TaskRegions: break;
  }
  return "  Task Regions\n";
}

std::string Workspace::str() const {
  content_.refresh();
  std::string text;
  for (Collection collection : kTextOrder) {
    text += sectionTitle(collection);
    // A script's text form may add to the collection while it runs: walk a snapshot.
    const NodeMap& map = content_.at(collection);
    // The copied pointers also keep each node alive if its entry is replaced during the walk.
    std::vector<NodePtr> nodes;
    nodes.reserve(map.size());
    for (const auto& entry : map) nodes.push_back(entry.second);
    for (const NodePtr& node : nodes) node->appendStr(text, 2);
  }
  return text;
}

// The first match decides. Items have no test of their own, so a node of unknown class is not
// refused here but goes among them.
Workspace::Collection Workspace::route(const Node& node) {
  if (dynamic_cast<const Robot*>(&node)) return Collection::Robots;
  if (dynamic_cast<const Camera*>(&node)) return Collection::Cameras;
  if (dynamic_cast<const Fiducial*>(&node)) return Collection::Fiducials;
  if (dynamic_cast<const TaskRegion*>(&node)) return Collection::TaskRegions;
  return Collection::Items;
}

void Workspace::addTo(Content& content, Collection collection, const NodePtr& node) {
  if (!node) throw TypeError("a workspace holds nodes, not None");
  // Hanging comes before filing, so a node that cannot be hung never gets an entry.
  node->setParentLink(content.origin_link);
  fileUnder(node->currentKey(), content.at(collection), content.heldOf(collection), node);
}

void Workspace::add(Collection collection, const NodePtr& node) {
  addTo(content_, collection, node);
}

const NodePtr& Workspace::get(Collection collection, const std::string& name) const {
  content_.refresh();
  return content_.at(collection).at(name);
}

}  // namespace pelmora
