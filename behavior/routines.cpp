/*
 * Converts the two composite steps to and from their messages. Writing starts in getModel, which
 * has detail::writeTree fill a scratch step message; writeTree calls back into writeStep for a
 * routine's own part and then descends to the children itself. Reading goes through fromModel,
 * which builds the child subtrees.
 */
#include "behavior/routines.hpp"

#include <limits>
#include <utility>

#include "behavior/conversion.hpp"

namespace pelmora {

RepeatRoutine::RepeatRoutine(std::string name, std::int64_t repetitions)
    : Behavior(std::move(name)), repetitions_(repetitions) {}

void RepeatRoutine::setBehavior(BehaviorPtr behavior) {
  if (behavior) addChild(std::move(behavior));
}

msg::RepeatRoutine RepeatRoutine::getModel() const {
  msg::Behavior whole;
  detail::writeTree(*this, whole, false);
  msg::RepeatRoutine model;
  // Swap takes the finished field out of the scratch message without copying the subtree.
  model.Swap(whole.mutable_repeat_routine());
  return model;
}

void RepeatRoutine::setModel(const msg::RepeatRoutine& model) {
  // Assigning a plain count replaces the whole StepValue, so a source held before is dropped.
  repetitions_ = model.repetitions();
  // An unset child reads as an empty step message: fromModel warns and gives null.
  setBehavior(fromModel(model.behavior()));
}

void RepeatRoutine::writeStep(msg::Behavior& out) const {
  // writeTree calls this before it reaches a child, so a surplus child or a bad count fails before
  // a child is written. Null entries count as children here.
  out.mutable_repeat_routine()->set_repetitions(savedRepetitions(children().size()));
}

void RepeatRoutine::forEachSource(const SourceVisitor& visit) const {
  if (repetitions_.source()) visit(repetitions_.source());
}

std::int32_t RepeatRoutine::savedRepetitions(std::size_t count) const {
  // The message has room for one child; silently dropping the others would lose the programme.
  if (count > 1) {
    throw ValueError("RepeatRoutine '" + name() + "' holds " + std::to_string(count) +
                     " behaviors; only one can be saved");
  }
  const std::int64_t repetitions = repetitions_.value();
  // 2147483647 still fits; 2147483648 throws instead of being cut by the cast below.
  if (repetitions < std::numeric_limits<std::int32_t>::min() ||
      repetitions > std::numeric_limits<std::int32_t>::max()) {
    throw ValueError("RepeatRoutine '" + name() + "' has repetitions " +
                     std::to_string(repetitions) + ", out of range for a step message");
  }
  return static_cast<std::int32_t>(repetitions);
}

void SequenceRoutine::addBehavior(BehaviorPtr behavior) {
  if (behavior) addChild(std::move(behavior));
}

msg::SequenceRoutine SequenceRoutine::getModel() const {
  msg::Behavior whole;
  detail::writeTree(*this, whole, false);
  msg::SequenceRoutine model;
  model.Swap(whole.mutable_sequence_routine());
  return model;
}

void SequenceRoutine::setModel(const msg::SequenceRoutine& model) {
  clearChildren();
  for (const auto& entry : model.behaviors()) {
    if (BehaviorPtr child = fromModel(entry)) addChild(std::move(child));
  }
}

// Touching the field marks it as set, so an empty sequence still reads back as a SequenceRoutine.
void SequenceRoutine::writeStep(msg::Behavior& out) const { out.mutable_sequence_routine(); }

}  // namespace pelmora
