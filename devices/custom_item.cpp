#include "devices/custom_item.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "common/errors.hpp"
#include "geometry/conversions.hpp"
#include "scene/shape.hpp"
#include "scene/task.hpp"

namespace pelmora {
namespace {

// The shape message of a node as the item's own body would hold it: its pose composed with the
// node's base pose, which places it under the same link.
template <typename Model>
Model placed(Model model, const Pose& base_pose) {
  *model.mutable_pose() = pose3ToPb(base_pose.compose(pbToPose3(model.pose())));
  return model;
}

// A switch of a custom item: its own chain, then every child in attach order, where a nested
// custom item passes it on to its own children in turn. Walked with an explicit stack in that
// same order, so a deep nesting of items cannot exhaust the native stack.
// A nested item of a script class that has its own switch gets that instead.
// Each step holds its node: a script reached on the way may drop it from a child list. An item
// listed below itself (a script's list can say so) is a RecursionError.
template <typename OwnChain, typename Other>
void passOn(CustomItem& item, const char* name, bool show, OwnChain own_chain, Other other) {
  struct Step {
    Node* node;
    NodePtr hold;
    bool leave;  // the walk leaves node's subtree here
  };
  std::vector<Step> stack{{&item, nullptr, false}};
  std::unordered_set<const Node*> on_path;
  while (!stack.empty()) {
    const Step step = std::move(stack.back());
    stack.pop_back();
    if (step.leave) {
      on_path.erase(step.node);
      continue;
    }
    auto* nested = dynamic_cast<CustomItem*>(step.node);
    if (!nested) {
      other(*step.node);
      continue;
    }
    if (nested != &item && nested->ownSwitch(name, show)) continue;
    if (!on_path.insert(nested).second) {
      throw RecursionError("the nodes form a cycle: item '" + nested->nameText() +
                           "' is listed below itself");
    }
    stack.push_back({nested, nullptr, true});
    own_chain(*nested->chain());
    const auto& children = nested->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back({it->get(), *it, false});
    }
  }
}

// A region's own model; a foreign region's is its _getModel().
msg::TaskRegion regionModel(const Node& node) {
  if (const auto* region = dynamic_cast<const TaskRegion*>(&node)) return region->getModel();
  msg::TaskRegion out;
  if (const auto* foreign = dynamic_cast<const ForeignNode*>(&node)) {
    foreign->writeModel(out);
    return out;
  }
  throw TypeError("task region '" + node.nameText() + "' is a " + node.type() +
                  ", which has no task region model");
}

}  // namespace

CustomItem::CustomItem(std::string name) : Item(std::move(name)) { resetItem(); }

void CustomItem::resetItem() {
  auto model = std::make_shared<msg::Chain>();
  model->add_bodies()->set_name(nameText() + "-body");
  giveChainModel(std::move(model));
  task_regions_.clear();
  obstacles_.clear();
  surfaces_.clear();
  held_ = HeldFields();
}

void CustomItem::refreshFields() const {
  if (held_.task_regions) held_.task_regions->refresh(task_regions_);
  if (held_.obstacles) held_.obstacles->refresh(obstacles_);
  if (held_.surfaces) held_.surfaces->refresh(surfaces_);
}

void CustomItem::giveChainModel(std::shared_ptr<msg::Chain> model) {
  chain()->setModel(std::move(model));
}

std::string CustomItem::baseLinkName() const {
  const auto& base = chain()->baseLink();
  if (!base) throw AttributeError("'NoneType' object has no attribute 'name'");
  return base->currentName();
}

void CustomItem::showSurfaces(bool show) {
  passOn(*this, "showSurfaces", show, [show](Chain& chain) { chain.showSurfaces(show); },
         [show](Node& node) { node.showSurfaces(show); });
}

void CustomItem::showObstacles(bool show) {
  passOn(*this, "showObstacles", show, [show](Chain& chain) { chain.showObstacles(show); },
         [show](Node& node) { node.showObstacles(show); });
}

namespace {

// Records node in the script's list and in nodes, then mounts it. A failed mount leaves the
// record, as the item's own steps do; a failed record (the script's list refusing the append)
// mounts nothing.
template <typename Mount>
void recordThenMount(std::vector<NodePtr>& nodes, const std::shared_ptr<CustomItem::HeldList>& held,
                     const NodePtr& node, Mount mount) {
  if (held) held->mounted(node);
  nodes.push_back(node);
  mount();
}

}  // namespace

void CustomItem::addSurface(const NodePtr& surface) {
  recordThenMount(surfaces_, held_.surfaces, surface,
                  [&] { addChild(surface, baseLinkName()); });
}

void CustomItem::addObstacle(const NodePtr& obstacle) {
  recordThenMount(obstacles_, held_.obstacles, obstacle,
                  [&] { addChild(obstacle, baseLinkName()); });
}

void CustomItem::addTaskRegion(const NodePtr& task_region) {
  // The key is taken first (a script's name() may fail).
  const NameKey name = task_region ? task_region->currentKey() : NameKey{};
  fileUnder(name, task_regions_, held_.task_regions, task_region);
  // A failed mount leaves the region stored, as the item's own steps do.
  addChild(task_region, baseLinkName());
}

msg::CustomItem CustomItem::model() const {
  refreshFields();
  msg::CustomItem out;
  writeOwnShapes(out);
  for (const auto& node : surfaces_) {
    if (const auto* surface = dynamic_cast<const Surface*>(node.get())) {
      *out.add_surfaces() = placed(surface->getModel(), *surface->basePose());
    }
  }
  for (const auto& node : obstacles_) {
    if (const auto* obstacle = dynamic_cast<const Obstacle*>(node.get())) {
      *out.add_obstacles() = placed(obstacle->getModel(), *obstacle->basePose());
    }
  }
  auto& regions = *out.mutable_task_regions();
  for (const auto& [key, node] : task_regions_) regions[mapKey(key)] = regionModel(*node);
  return out;
}

void CustomItem::writeOwnShapes(msg::CustomItem& out) const {
  const auto& chain_model = *chain()->model();
  if (chain_model.bodies_size() == 0) throw IndexError("list index out of range");
  const msg::Body& body = chain_model.bodies(0);
  *out.mutable_surfaces() = body.surfaces();
  *out.mutable_obstacles() = body.obstacles();
}

void CustomItem::setModel(const msg::CustomItem& model) {
  resetItem();
  extendChainModel(model);

  // Map order is unspecified in the message runtime; key order makes a reload repeatable.
  std::vector<std::string> keys;
  keys.reserve(static_cast<std::size_t>(model.task_regions_size()));
  for (const auto& entry : model.task_regions()) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    auto region = std::make_shared<TaskRegion>(key);
    region->setModel(model.task_regions().at(key));
    addTaskRegion(region);
  }
}

void CustomItem::extendChainModel(const msg::CustomItem& model) {
  // The shapes go into the message the reset left with the chain (a script's own, when its reset
  // gave one), which the chain then builds from again.
  const std::shared_ptr<msg::Chain> current = chain()->model();
  if (!current || current->bodies_size() == 0) throw IndexError("list index out of range");
  if (const std::shared_ptr<ChainScriptModel> script = chain()->source()->script) {
    const msg::Body& body = current->bodies(0);
    int index = body.surfaces_size();
    for (const auto& surface : model.surfaces()) {
      script->write({{"bodies", 0}, {"surfaces", index++}}, surface);
    }
    index = body.obstacles_size();
    for (const auto& obstacle : model.obstacles()) {
      script->write({{"bodies", 0}, {"obstacles", index++}}, obstacle);
    }
  } else {
    msg::Body* body = current->mutable_bodies(0);
    body->mutable_surfaces()->MergeFrom(model.surfaces());
    body->mutable_obstacles()->MergeFrom(model.obstacles());
  }
  chain()->buildChain();
}

}  // namespace pelmora
