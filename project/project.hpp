#pragma once

// The project document: one live state for the project's whole life and the task programme as
// top-level behaviours keyed by name. Its workspace may be any object offering the operations the
// project uses, so the bindings hold it; the file's JSON form lives here, and the workspace and
// step messages inside it are filled by their own subsystems.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "behavior/behavior.hpp"
#include "common/export.hpp"
#include "common/ordered_map.hpp"
#include "pelmora/msg/project.pb.h"
#include "project/system.hpp"
#include "workspace/workspace.hpp"

namespace pelmora {

using BehaviorMap = OrderedMap<BehaviorPtr>;
using HeldBehaviorMap = HeldMap<BehaviorPtr>;

class PELMORA_API Project {
 public:
  // An empty live state, no behaviours.
  Project();
  virtual ~Project() = default;
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // "Workspace\n", the workspace's text (given), "Behaviors\n", then each behaviour's text at
  // depth 1 in map order.
  std::string str(const std::string& workspace_text) const;

  const std::shared_ptr<System>& system() const { return system_; }
  // A copy's: the live state of the project it was copied from (never null).
  void setSystem(std::shared_ptr<System> system);

  // The live behaviours map; load installs a new one, so a map handed out earlier keeps the
  // former steps.
  const std::shared_ptr<BehaviorMap>& behaviors() const { return behaviors_; }
  // The script's dict of the map, once one was handed out, until a new map is installed.
  std::shared_ptr<HeldBehaviorMap>& heldBehaviors() { return held_behaviors_; }
  const std::shared_ptr<HeldBehaviorMap>& heldBehaviors() const { return held_behaviors_; }
  // Stores the step under its currentKey() (a present name keeps its place). Never null.
  void addBehavior(const BehaviorPtr& behavior);
  void installBehaviors(std::shared_ptr<BehaviorMap> behaviors);

  // The behaviours in map order (brought in line with the script's dict first), null entries
  // left out: a stable list to walk while a script's code (a step's own text form) may change
  // the map.
  std::vector<std::pair<std::string, BehaviorPtr>> behaviorEntries() const;

 private:
  std::shared_ptr<System> system_;
  std::shared_ptr<BehaviorMap> behaviors_;
  std::shared_ptr<HeldBehaviorMap> held_behaviors_;
};

// Writes the snapshot's JSON text to file: the folder part (if any) is created with its parents,
// the text is built whole, then written atomically. OSError naming the path on failure; an
// existing file is then unchanged. Cost: linear in the snapshot.
PELMORA_API void writeProjectFile(const std::string& file, const msg::ProjectSnapshot& snapshot);

// Reads and parses a project file into a new snapshot: OSError for a file that cannot be read or
// exceeds kMaxProjectFileBytes, ParseError for text that is not the JSON form of a snapshot
// (invalid UTF-8 included).
inline constexpr std::size_t kMaxProjectFileBytes = 512u << 20;
PELMORA_API msg::ProjectSnapshot readProjectFile(const std::string& file);

}  // namespace pelmora
