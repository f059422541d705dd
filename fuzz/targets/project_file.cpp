// Project files: JSON text -> snapshot -> the task programme rebuilt step by step, listed, and
// written back; the written text must read back.
#include <string>

#include "behavior/behavior.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "fuzz/target.hpp"
#include "pelmora/msg/project.pb.h"

PELMORA_FUZZ_TARGET(project_file) {
  using namespace pelmora;
  msg::ProjectSnapshot snapshot;
  try {
    messageFromJson(std::string(reinterpret_cast<const char*>(data), size), snapshot);
  } catch (const ParseError&) {
    return;
  }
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
  msg::ProjectSnapshot reread;
  messageFromJson(messageToJson(again), reread);
}
