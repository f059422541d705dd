// Model, state and snapshot messages of the workspace.

#include <algorithm>
#include <typeinfo>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "common/script_subclass.hpp"
#include "devices/camera.hpp"
#include "devices/effector.hpp"
#include "devices/custom_item.hpp"
#include "devices/item.hpp"
#include "devices/robot.hpp"
#include "scene/task.hpp"
#include "workspace/fiducial.hpp"
#include "workspace/workspace.hpp"

namespace pelmora {
namespace {

using Collection = Workspace::Collection;
using Kind = WorkspaceFactory::Kind;

// The object as exactly T (not a subclass, not a script's subclass), or null.
template <typename T>
std::shared_ptr<T> exactly(const NodePtr& node) {
  if (!node || typeid(*node) != typeid(T) || isScriptSubclass(*node)) return nullptr;
  return std::static_pointer_cast<T>(node);
}

// Map keys in sorted order: the message runtime's map order is unspecified, a load must not be.
template <typename Map>
std::vector<std::string> sortedKeys(const Map& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A snapshot of a collection's entries: a script's own operations may change the collection
// while it is walked.
std::vector<NodeMap::Item> entries(const NodeMap& map) { return {map.begin(), map.end()}; }

[[noreturn]] void unsupported(const char* kind, const std::string& name) {
  throw TypeError(std::string("Unsupported ") + kind + ": " + std::string(shownKey(name)));
}

[[noreturn]] void noStateOperation(const Node& node, const char* operation) {
  throw AttributeError("'" + node.type() + "' object has no attribute '" + operation + "'");
}

// Copies an object's state message into a map entry of the expected type; another type (a
// camera filed among the robots) is a TypeError, never a copy across types.
template <typename Entry>
void copyState(const google::protobuf::Message& state, Entry& entry, const char* kind,
               const std::string& name) {
  if (state.GetDescriptor() != Entry::descriptor()) unsupported(kind, name);
  entry.CopyFrom(state);
}

// An item's, robot's or camera's state into its map entry: a foreign object's own _getState, a
// core item's state message.
template <typename Entry>
void writeState(const Node& node, Entry& entry, const char* kind, const std::string& name) {
  if (const auto* foreign = dynamic_cast<const ForeignNode*>(&node)) {
    foreign->writeState(entry);
    return;
  }
  const auto* item = dynamic_cast<const Item*>(&node);
  if (!item) noStateOperation(node, "_getState");
  copyState(*item->getState(), entry, kind, name);
}

// The entry applied to its object: a foreign object's own _setState, a core item's.
void applyItemState(Node& node, const google::protobuf::Message& entry) {
  if (auto* foreign = dynamic_cast<ForeignNode*>(&node)) {
    foreign->applyState(entry);
    return;
  }
  auto* item = dynamic_cast<Item*>(&node);
  if (!item) noStateOperation(node, "_setState");
  item->setState(entry);
}

// The object of that name, or null after logging "{kind} {name} not found in Workspace".
NodePtr lookup(const NodeMap& map, const char* kind, const std::string& name) {
  if (map.contains(name)) return map.at(name);
  logWarning(std::string(kind) + " " + name + " not found in Workspace");
  return nullptr;
}

template <typename T>
std::shared_ptr<T> build(WorkspaceFactory& factory, Kind kind, const std::string& name) {
  std::shared_ptr<T> object = exactly<T>(factory.make(kind, name));
  if (!object) throw TypeError("the workspace factory built an object of another class");
  return object;
}

}  // namespace

// ---- state ----------------------------------------------------------------------------------

msg::WorkspaceState Workspace::getState() const {
  content_.refresh();
  // Each map entry is made before the object is asked for its state: a key that is no text fails
  // first.
  msg::WorkspaceState state;
  for (const auto& [name, node] : entries(*content_.robots)) {
    writeState(*node, (*state.mutable_robots())[mapKey(name)], "robot", name);
  }
  for (const auto& [name, node] : entries(*content_.items)) {
    writeState(*node, (*state.mutable_items())[mapKey(name)], "item", name);
  }
  for (const auto& [name, node] : entries(*content_.cameras)) {
    writeState(*node, (*state.mutable_cameras())[mapKey(name)], "camera", name);
  }
  for (const auto& [name, node] : entries(*content_.fiducials)) {
    auto& entry = (*state.mutable_fiducials())[mapKey(name)];
    if (const auto* foreign = dynamic_cast<const ForeignNode*>(node.get())) {
      foreign->writeState(entry);
      continue;
    }
    const auto* fiducial = dynamic_cast<const Fiducial*>(node.get());
    if (!fiducial) noStateOperation(*node, "_getState");
    entry = fiducial->getState();
  }
  return state;
}

void Workspace::applyState(const Content& content, const msg::WorkspaceState& state) {
  content.refresh();
  // Each entry is applied to a node held for the call: a script's own operation may replace it.
  for (const std::string& name : sortedKeys(state.items())) {
    if (NodePtr node = lookup(*content.items, "Item", name)) {
      applyItemState(*node, state.items().at(name));
    }
  }
  for (const std::string& name : sortedKeys(state.robots())) {
    if (NodePtr node = lookup(*content.robots, "Robot", name)) {
      applyItemState(*node, state.robots().at(name));
    }
  }
  for (const std::string& name : sortedKeys(state.cameras())) {
    if (NodePtr node = lookup(*content.cameras, "Camera", name)) {
      applyItemState(*node, state.cameras().at(name));
    }
  }
  for (const std::string& name : sortedKeys(state.fiducials())) {
    if (NodePtr node = lookup(*content.fiducials, "Fiducial", name)) {
      if (auto* foreign = dynamic_cast<ForeignNode*>(node.get())) {
        foreign->applyState(state.fiducials().at(name));
        continue;
      }
      auto* fiducial = dynamic_cast<Fiducial*>(node.get());
      if (!fiducial) noStateOperation(*node, "_setState");
      fiducial->setState(state.fiducials().at(name));
    }
  }
}

void Workspace::setState(const msg::WorkspaceState& state) { applyState(content_, state); }

// ---- model ----------------------------------------------------------------------------------

msg::WorkspaceModel Workspace::getModel() const {
  content_.refresh();
  return modelOf(entries(*content_.items), entries(*content_.robots), entries(*content_.cameras),
                 entries(*content_.fiducials), entries(*content_.task_regions));
}

msg::WorkspaceModel Workspace::modelOf(const Entries& items, const Entries& robots,
                                       const Entries& cameras, const Entries& fiducials,
                                       const Entries& task_regions) {
  msg::WorkspaceModel model;
  for (const auto& [name, node] : items) {
    msg::ItemModel wrapper;
    if (auto desk = exactly<Desk>(node)) {
      *wrapper.mutable_desk() = desk->model();
    } else if (auto custom = exactly<CustomItem>(node)) {
      *wrapper.mutable_custom_item() = custom->model();
    } else {
      unsupported("item", name);
    }
    (*model.mutable_items())[mapKey(name)] = std::move(wrapper);
  }
  for (const auto& [name, node] : robots) {
    msg::RobotModel wrapper;
    auto arm = exactly<KinovaGen3Robot7d>(node);
    if (!arm) unsupported("robot", name);
    *wrapper.mutable_kinova_gen3_robot_7d() = arm->model();
    // Another effector class has no place in the message: left out, as the robot's own state is.
    if (exactly<RobotiqGripper2F85>(arm->effector())) {
      *wrapper.mutable_robotiq_gripper_2f85() = msg::RobotiqGripper2F85();
    }
    (*model.mutable_robots())[mapKey(name)] = std::move(wrapper);
  }
  for (const auto& [name, node] : cameras) {
    msg::CameraModel wrapper;
    auto camera = exactly<RealsenseD435i>(node);
    if (!camera) unsupported("camera", name);
    *wrapper.mutable_realsense_d435i() = camera->model();
    (*model.mutable_cameras())[mapKey(name)] = std::move(wrapper);
  }
  for (const auto& [name, node] : fiducials) {
    msg::FiducialModel wrapper;
    auto marker = exactly<VisualMarker>(node);
    if (!marker) unsupported("fiducial", name);
    *wrapper.mutable_visual_marker() = marker->getModel();
    (*model.mutable_fiducials())[mapKey(name)] = std::move(wrapper);
  }
  for (const auto& [name, node] : task_regions) {
    // No class test: a foreign object writes its own _getModel() (of the region's message type).
    if (const auto* foreign = dynamic_cast<const ForeignNode*>(node.get())) {
      foreign->writeModel((*model.mutable_task_regions())[mapKey(name)]);
      continue;
    }
    const auto* region = dynamic_cast<const TaskRegion*>(node.get());
    if (!region) unsupported("task region", name);
    (*model.mutable_task_regions())[mapKey(name)] = region->getModel();
  }
  return model;
}

std::vector<Workspace::Built> Workspace::buildObjects(const msg::WorkspaceModel& model,
                                                      WorkspaceFactory& factory) {
  std::vector<Built> built;
  built.reserve(static_cast<std::size_t>(model.items_size() + model.robots_size() +
                                         model.cameras_size() + model.fiducials_size() +
                                         model.task_regions_size()));
  for (const std::string& name : sortedKeys(model.items())) {
    const msg::ItemModel& wrapper = model.items().at(name);
    NodePtr item;
    if (wrapper.has_desk()) {
      // A desk's model carries nothing to read.
      item = build<Desk>(factory, Kind::Desk, name);
    } else if (wrapper.has_custom_item()) {
      auto custom = build<CustomItem>(factory, Kind::CustomItem, name);
      custom->setModel(wrapper.custom_item());
      item = custom;
    } else {
      unsupported("item", name);
    }
    built.push_back({Collection::Items, std::move(item)});
  }
  for (const std::string& name : sortedKeys(model.robots())) {
    const msg::RobotModel& wrapper = model.robots().at(name);
    if (!wrapper.has_kinova_gen3_robot_7d()) unsupported("robot", name);
    auto arm = build<KinovaGen3Robot7d>(factory, Kind::KinovaGen3Robot7d, name);
    arm->setModel(wrapper.kinova_gen3_robot_7d());
    if (wrapper.has_robotiq_gripper_2f85()) {
      // The gripper's model carries nothing to read.
      arm->setEffector(build<RobotiqGripper2F85>(factory, Kind::RobotiqGripper2F85, std::string()));
    }
    built.push_back({Collection::Robots, std::move(arm)});
  }
  for (const std::string& name : sortedKeys(model.cameras())) {
    const msg::CameraModel& wrapper = model.cameras().at(name);
    if (!wrapper.has_realsense_d435i()) unsupported("camera", name);
    auto camera = build<RealsenseD435i>(factory, Kind::RealsenseD435i, name);
    camera->setModel(wrapper.realsense_d435i());
    built.push_back({Collection::Cameras, std::move(camera)});
  }
  for (const std::string& name : sortedKeys(model.fiducials())) {
    const msg::FiducialModel& wrapper = model.fiducials().at(name);
    if (!wrapper.has_visual_marker()) unsupported("fiducial", name);
    auto marker = build<VisualMarker>(factory, Kind::VisualMarker, name);
    marker->setModel(wrapper.visual_marker());
    built.push_back({Collection::Fiducials, std::move(marker)});
  }
  for (const std::string& name : sortedKeys(model.task_regions())) {
    auto region = build<TaskRegion>(factory, Kind::TaskRegion, name);
    region->setModel(model.task_regions().at(name));
    built.push_back({Collection::TaskRegions, std::move(region)});
  }
  return built;
}

Workspace::Content Workspace::buildContent(const msg::WorkspaceModel& model,
                                           WorkspaceFactory& factory) {
  Content staged = Content::fresh();
  for (const Built& object : buildObjects(model, factory)) {
    addTo(staged, object.collection, object.node);
  }
  return staged;
}

void Workspace::setModel(const msg::WorkspaceModel& model, WorkspaceFactory& factory) {
  install(buildContent(model, factory));
}

msg::WorkspaceSnapshot Workspace::getSnapshot() const {
  msg::WorkspaceSnapshot snapshot;
  *snapshot.mutable_model() = getModel();
  *snapshot.mutable_state() = getState();
  return snapshot;
}

void Workspace::setSnapshot(const msg::WorkspaceSnapshot& snapshot, WorkspaceFactory& factory) {
  Content staged = buildContent(snapshot.model(), factory);
  applyState(staged, snapshot.state());
  install(std::move(staged));
}

}  // namespace pelmora
