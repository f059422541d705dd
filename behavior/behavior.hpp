#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/export.hpp"
#include "geometry/property.hpp"
#include "pelmora/msg/execution.pb.h"

namespace pelmora {

class Behavior;
using BehaviorPtr = std::shared_ptr<Behavior>;
// A step's children in the order they were added. Held through a shared_ptr so that a list handed
// out earlier keeps the former children when the step starts a new one.
using BehaviorList = std::vector<BehaviorPtr>;

// Which field of the step message an exact step class writes, in the order the fields are read.
enum class StepKind {
  kNone,  // Behavior itself: has no message
  kRepeatRoutine,
  kSequenceRoutine,
  kInitializePerception,
  kShutdownPerception,
  kCalibrateCameraFromMarker,
  kGenerateGraspCandidates,
  kGeneratePlaceCandidates,
  kGenerateGraspPlacePairs,
  kGotoJointPositions,
  kGotoTaskRegion,
  kInitializeController,
  kShutdownController,
  kOpenGripper,
  kCloseGripper,
  kStartRecordingData,
  kStopRecordingData,
};

// Deepest programme (levels, the top step being level 1) that converts to a step message. The
// message runtime's JSON printer handles at most 64 nested messages; every level takes two, a
// step's vectors one more and the project file one more, so a deeper tree could not be saved.
constexpr int kMaxBehaviorDepth = 30;

// A behaviour whose exact class has no step message (Behavior itself, a script subclass, a null
// entry of a sequence). behavior() is the offending node, or null for a null entry; the bindings
// use it to name the class as the script knows it. A node reached through the tree is held by the
// error: naming it may run a script's code that takes it out of the tree.
class PELMORA_API UnsupportedBehavior : public TypeError {
 public:
  explicit UnsupportedBehavior(const Behavior* behavior,
                               std::shared_ptr<const Behavior> holder = nullptr);
  const Behavior* behavior() const { return behavior_; }

 private:
  std::shared_ptr<const Behavior> holder_;
  const Behavior* behavior_;
};

// A task step: a name, its parameters and an ordered list of child steps. Nothing executes a
// step; steps leave the system only as step messages.
class PELMORA_API Behavior : public WithProperties {
 public:
  explicit Behavior(std::string name);
  ~Behavior() override;
  Behavior(const Behavior&) = delete;
  Behavior& operator=(const Behavior&) = delete;

  std::string type() const override { return "Behavior"; }
  virtual StepKind kind() const { return StepKind::kNone; }

  // Appends child (which may be null) without any check.
  void addChild(BehaviorPtr child);
  // Starts a new, empty child list; a list obtained earlier keeps the former children.
  void clearChildren();
  const std::shared_ptr<BehaviorList>& children() const { return children_; }

  // Indented listing of this step and its descendants, one line per step, depth first. Steps that
  // print themselves (customText) are honoured at every node, this one included.
  std::string str(long long depth) const;
  // The same listing, but this step's own line is always the default one: what a script's
  // override of the text form gets from its base class.
  std::string ownText(long long depth) const;

  // A script subclass may replace the text of its whole subtree; nullopt keeps the default.
  virtual std::optional<std::string> customText(long long /*depth*/) const {
    return std::nullopt;
  }
  // The same where a container joins this subtree's text into its own (str, for a workspace or
  // a project): the bindings hold a script's text to what joining text takes.
  virtual std::optional<std::string> joinedText(long long depth) const { return customText(depth); }

  // Writes this step's own message (without children) into its field of out. Routines write their
  // children through toModel. Behavior itself has no message.
  virtual void writeStep(msg::Behavior& out) const;

 private:
  std::shared_ptr<BehaviorList> children_;
};

// The step message of a whole tree: name plus the field of the step's exact class, children nested
// depth first. Throws UnsupportedBehavior for a node without a step message, RecursionError for a
// step that is its own descendant or a tree deeper than kMaxBehaviorDepth, ValueError for a
// RepeatRoutine with more than one child or a count beyond the message's range. Nothing is
// returned on failure.
PELMORA_API msg::Behavior toModel(const Behavior& behavior);

// A new tree from a step message: the class of the first step field set, in StepKind order. A
// message without a step field logs "Unknown behavior: '<name>'" and gives null; routines skip such
// children.
PELMORA_API BehaviorPtr fromModel(const msg::Behavior& model);

}  // namespace pelmora
