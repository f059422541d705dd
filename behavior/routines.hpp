#pragma once

// Composite steps. Both keep their children in the Behavior child list and nest to any depth.

#include <cstdint>
#include <string>

#include "behavior/behavior.hpp"

namespace pelmora {

// One child step repeated a number of times. The count is not range-checked here; a count the
// message cannot carry is refused when the routine is converted.
class PELMORA_API RepeatRoutine : public Behavior {
 public:
  explicit RepeatRoutine(std::string name, std::int64_t repetitions = 1);
  std::string type() const override { return "RepeatRoutine"; }
  StepKind kind() const override { return StepKind::kRepeatRoutine; }

  std::int64_t repetitions() const { return repetitions_.value(); }
  void setRepetitions(std::int64_t repetitions) { repetitions_ = repetitions; }
  StepValue<std::int64_t>& repetitionsValue() { return repetitions_; }
  // The count as the message carries it, for a routine of child_count children. ValueError for
  // more than one child (the message has room for one) or a count beyond the message's range.
  std::int32_t savedRepetitions(std::size_t child_count) const;
  // Adds a further child (an earlier one is not replaced); null is ignored. Only a routine with
  // exactly one child converts to a message.
  void setBehavior(BehaviorPtr behavior);

  // Message of the routine and its child subtree (see toModel for the errors).
  msg::RepeatRoutine getModel() const;
  // Takes the count and appends the child read from the message; earlier children stay.
  void setModel(const msg::RepeatRoutine& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepValue<std::int64_t> repetitions_;
};

// Child steps in order.
class PELMORA_API SequenceRoutine : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "SequenceRoutine"; }
  StepKind kind() const override { return StepKind::kSequenceRoutine; }

  // Appends behavior as the last child; null adds nothing.
  void addBehavior(BehaviorPtr behavior);

  msg::SequenceRoutine getModel() const;
  // Replaces the children by those read from the message, skipping entries without a step.
  void setModel(const msg::SequenceRoutine& model);
  void writeStep(msg::Behavior& out) const override;
};

}  // namespace pelmora
