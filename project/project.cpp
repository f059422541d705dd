/*
 * Holds a live state and a behaviour map behind shared pointers, and turns snapshots into files
 * and back. Text output lists the behaviours through behaviorEntries, which first brings the map
 * in line with the held dict, if there is one. The two file functions work on a snapshot alone and
 * touch no Project.
 */
#include "project/project.hpp"

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/json.hpp"

namespace pelmora {

Project::Project()
    : system_(std::make_shared<System>()),
      behaviors_(std::make_shared<BehaviorMap>()) {}

std::string Project::str(const std::string& workspace_text) const {
  std::string out = "Workspace\n";
  out += workspace_text;
  out += "Behaviors\n";
  for (const auto& entry : behaviorEntries()) entry.second->appendStr(out, 1);
  return out;
}

void Project::addBehavior(const BehaviorPtr& behavior) {
  if (!behavior) throw TypeError("a project's behaviour cannot be None");
  fileUnder(behavior->currentKey(), *behaviors_, held_behaviors_, behavior);
}

void Project::setSystem(std::shared_ptr<System> system) {
  PELMORA_ASSERT(system != nullptr);
  system_ = std::move(system);
}

void Project::installBehaviors(std::shared_ptr<BehaviorMap> behaviors) {
  PELMORA_ASSERT(behaviors != nullptr);
  behaviors_ = std::move(behaviors);
  // The held dict mirrors the former map; if kept, the next behaviorEntries would refresh the new
  // map from it.
  held_behaviors_.reset();
}

std::vector<std::pair<std::string, BehaviorPtr>> Project::behaviorEntries() const {
  if (held_behaviors_) held_behaviors_->refresh(*behaviors_);
  std::vector<std::pair<std::string, BehaviorPtr>> out;
  out.reserve(behaviors_->size());
  for (const auto& item : *behaviors_) {
    if (item.second) out.push_back(item);
  }
  return out;
}

void writeProjectFile(const std::string& file, const msg::ProjectSnapshot& snapshot) {
  const auto slash = file.rfind('/');
  // "out/a.json" creates "out"; "a.json" and "/a.json" name no folder to create.
  if (slash != std::string::npos && slash > 0) makeDirectories(file.substr(0, slash));
  writeFileAtomically(file, messageToJson(snapshot));
}

msg::ProjectSnapshot readProjectFile(const std::string& file) {
  const std::string text = readFile(file, kMaxProjectFileBytes);
  msg::ProjectSnapshot snapshot;
  messageFromJson(text, snapshot);
  return snapshot;
}

}  // namespace pelmora
