// Step messages of whole trees, written and read with explicit stacks so that the depth of a
// programme never turns into depth of the C++ stack.

#include <algorithm>
#include <utility>

#include "behavior/conversion.hpp"
#include "behavior/routines.hpp"
#include "behavior/steps.hpp"
#include "common/log.hpp"
#include "common/script_subclass.hpp"

namespace pelmora {
namespace detail {

void writeTree(const Behavior& root, msg::Behavior& out, bool check_root) {
  struct Frame {
    const Behavior* node;
    BehaviorPtr owner;  // null for the root, which the caller holds
    Behavior::Children children;
    std::size_t next;
  };
  std::vector<Frame> stack;

  // Writes one step's own part; routines then get a frame for their children.
  // holder is null for the root, which the caller holds.
  auto visit = [&stack](const Behavior& node, const BehaviorPtr& holder, msg::Behavior& target,
                        bool check_class) {
    target.set_name(fieldText(node.currentKey()));
    if (check_class && (node.kind() == StepKind::kNone || isScriptSubclass(node))) {
      throw UnsupportedBehavior(&node, holder);
    }
    for (const Frame& frame : stack) {
      if (frame.node == &node) {
        throw RecursionError("behavior '" + node.name() + "' contains itself");
      }
    }
    if (stack.size() >= static_cast<std::size_t>(kMaxBehaviorDepth)) {
      throw RecursionError("behavior '" + node.name() + "' is nested more than " +
                           std::to_string(kMaxBehaviorDepth) + " levels deep");
    }
    node.writeStep(target);
    const StepKind kind = node.kind();
    if (kind == StepKind::kRepeatRoutine || kind == StepKind::kSequenceRoutine) {
      stack.push_back({&node, holder, node.children(), 0});
    }
  };

  visit(root, nullptr, out, check_root);
  // Child messages are created in the parent's message as they are reached; the whole message is
  // discarded by the caller on any error.
  std::vector<msg::Behavior*> targets{&out};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    msg::Behavior& parent = *targets[stack.size() - 1];
    if (frame.next >= frame.children.size()) {
      stack.pop_back();
      targets.pop_back();
      continue;
    }
    const BehaviorPtr child = frame.children.at(frame.next++);
    const bool repeat = frame.node->kind() == StepKind::kRepeatRoutine;
    // None converts to no message: a repeat routine's only child then stays unset, while a
    // sequence has no entry that could stand for it.
    if (!child && repeat) continue;
    if (!child) throw UnsupportedBehavior(nullptr);
    msg::Behavior* target = repeat ? parent.mutable_repeat_routine()->mutable_behavior()
                                   : parent.mutable_sequence_routine()->add_behaviors();
    const std::size_t depth_before = stack.size();
    visit(*child, child, *target, true);
    if (stack.size() > depth_before) targets.push_back(target);
  }
}

}  // namespace detail

namespace {

// A step of class T named name that has read its own fields from model.
template <typename T, typename Model>
BehaviorPtr stepWithModel(const std::string& name, const Model& model) {
  auto step = std::make_shared<T>(name);
  step->setModel(model);
  return step;
}

// The step of the first set field, in StepKind order, with its own fields; null for none.
BehaviorPtr makeStep(const msg::Behavior& m) {
  const std::string& name = m.name();
  if (m.has_repeat_routine()) {
    return std::make_shared<RepeatRoutine>(name, m.repeat_routine().repetitions());
  }
  if (m.has_sequence_routine()) return std::make_shared<SequenceRoutine>(name);
  if (m.has_initialize_perception()) return std::make_shared<InitializePerception>(name);
  if (m.has_shutdown_perception()) return std::make_shared<ShutdownPerception>(name);
  if (m.has_calibrate_camera_from_marker())
    return stepWithModel<CalibrateCameraFromMarker>(name, m.calibrate_camera_from_marker());
  if (m.has_generate_grasp_candidates()) return std::make_shared<GenerateGraspCandidates>(name);
  if (m.has_generate_place_candidates()) return std::make_shared<GeneratePlaceCandidates>(name);
  if (m.has_generate_grasp_place_pairs()) return std::make_shared<GenerateGraspPlacePairs>(name);
  if (m.has_goto_joint_positions())
    return stepWithModel<GotoJointPositions>(name, m.goto_joint_positions());
  if (m.has_goto_task_region()) return stepWithModel<GotoTaskRegion>(name, m.goto_task_region());
  if (m.has_initialize_controller())
    return stepWithModel<InitializeController>(name, m.initialize_controller());
  if (m.has_shutdown_controller()) return std::make_shared<ShutdownController>(name);
  if (m.has_open_gripper()) return stepWithModel<OpenGripper>(name, m.open_gripper());
  if (m.has_close_gripper()) return stepWithModel<CloseGripper>(name, m.close_gripper());
  if (m.has_start_recording_data())
    return stepWithModel<StartRecordingData>(name, m.start_recording_data());
  if (m.has_stop_recording_data()) return std::make_shared<StopRecordingData>(name);
  logWarning("Unknown behavior: '" + name + "'");
  return nullptr;
}

}  // namespace

msg::Behavior toModel(const Behavior& behavior) {
  msg::Behavior out;
  detail::writeTree(behavior, out, true);
  return out;
}

BehaviorPtr fromModel(const msg::Behavior& model) {
  struct Pending {
    const msg::Behavior* model;
    Behavior* parent;
  };
  BehaviorPtr root;
  // Depth first, children in order, so warnings come in the order the entries stand.
  std::vector<Pending> stack{{&model, nullptr}};
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    BehaviorPtr node = makeStep(*pending.model);
    if (!node) continue;
    Behavior* raw = node.get();
    if (pending.parent) {
      pending.parent->addChild(std::move(node));
    } else {
      root = std::move(node);
    }
    if (raw->kind() == StepKind::kRepeatRoutine) {
      // An unset child reads as an empty message: warned about, no child.
      stack.push_back({&pending.model->repeat_routine().behavior(), raw});
    } else if (raw->kind() == StepKind::kSequenceRoutine) {
      const auto& entries = pending.model->sequence_routine().behaviors();
      for (int i = entries.size(); i-- > 0;) stack.push_back({&entries.Get(i), raw});
    }
  }
  return root;
}

}  // namespace pelmora
