// Project files: JSON text -> snapshot -> the task programme rebuilt step by step and the
// workspace rebuilt from its model and state, both listed and written back; the written text must
// read back.
#include <memory>
#include <string>

#include "behavior/behavior.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "devices/camera.hpp"
#include "devices/custom_item.hpp"
#include "devices/effector.hpp"
#include "devices/item.hpp"
#include "devices/robot.hpp"
#include "fuzz/target.hpp"
#include "pelmora/msg/project.pb.h"
#include "scene/task.hpp"
#include "workspace/fiducial.hpp"
#include "workspace/workspace.hpp"

namespace {

// The device classes themselves, over the resource folder (the bindings make script-visible
// objects instead).
class CoreFactory : public pelmora::WorkspaceFactory {
 public:
  pelmora::NodePtr make(Kind kind, const std::string& name) override {
    using namespace pelmora;
    const std::string resources = fuzz::sourcePath("python/pelmora/resources");
    switch (kind) {
      case Kind::Desk: return std::make_shared<Desk>(name, resources);
      case Kind::CustomItem: return std::make_shared<CustomItem>(name);
      case Kind::KinovaGen3Robot7d: return std::make_shared<KinovaGen3Robot7d>(name, resources);
      case Kind::RobotiqGripper2F85: return std::make_shared<RobotiqGripper2F85>(name, resources);
      case Kind::RealsenseD435i: return std::make_shared<RealsenseD435i>(name, resources);
      case Kind::VisualMarker: return std::make_shared<VisualMarker>(name);
      case Kind::TaskRegion: return std::make_shared<TaskRegion>(name);
    }
    return nullptr;
  }
};

}  // namespace

PELMORA_FUZZ_TARGET(project_file) {
  using namespace pelmora;
  msg::ProjectSnapshot snapshot;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    messageFromJson(text, snapshot);
  } catch (const ParseError&) {
    return;
  }
  fuzz::requireTrailingCommaRefused<msg::ProjectSnapshot>(
      text, [](const std::string& t, msg::ProjectSnapshot& m) { messageFromJson(t, m); });
  msg::ProjectSnapshot again = snapshot;
  for (auto& [name, model] : *again.mutable_behaviors()) {
    try {
      const BehaviorPtr step = fromModel(model);
      if (!step) continue;
      step->str(0);
      model = toModel(*step);
    } catch (const Error&) {
    }
  }
  try {
    Workspace workspace;
    CoreFactory factory;
    workspace.setSnapshot(snapshot.workspace(), factory);
    workspace.str();
    *again.mutable_workspace() = workspace.getSnapshot();
  } catch (const Error&) {
  }
  msg::ProjectSnapshot reread;
  messageFromJson(messageToJson(again), reread);
}
