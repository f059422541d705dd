#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/export.hpp"
#include "geometry/property.hpp"
#include "pelmora/msg/execution.pb.h"

namespace pelmora {

class Behavior;
using BehaviorPtr = std::shared_ptr<Behavior>;
// A step's children in the order they were added. Held through a shared_ptr so that a walk keeps
// the list it is reading when the step starts a new one.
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

// Deepest programme (levels, the top step being level 1) that converts to a step message: the
// deepest whose project file reads back. The JSON reader takes objects nested 100 deep; the
// project file and its map of behaviours take two, every level two and a step's vectors one more,
// so a deeper tree would be saved but never load.
constexpr int kMaxBehaviorDepth = 48;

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

// A step's parameter: the value the core set, or an outside object (what a script passed or
// assigned) read afresh at each use, so that a later change to it is written into the next
// message. Reading an object the message cannot take fails there, not when it is handed in.
class PELMORA_API StepSource {
 public:
  virtual ~StepSource() = default;
};

template <typename T>
class StepValue {
 public:
  class Source : public StepSource {
   public:
    virtual T read() const = 0;
  };

  StepValue(T value = {}) : value_(std::move(value)) {}  // NOLINT
  T value() const { return typed_ ? typed_->read() : value_; }
  // The core's own value, without a copy; null while a source holds the value.
  const T* stored() const { return typed_ ? nullptr : &value_; }
  // Held as its base, so walks that count a source's holders see the step's one reference.
  const std::shared_ptr<const StepSource>& source() const { return source_; }
  void hold(std::shared_ptr<const Source> source) {
    typed_ = source.get();
    source_ = std::move(source);
    value_ = T{};
  }

 private:
  T value_;
  std::shared_ptr<const StepSource> source_;
  const Source* typed_ = nullptr;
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

  // Where the children live once a script holds the child list itself (the bindings hand out a
  // list of their own): read by position at every use, so a change made through it is seen, and
  // appended to by addChild.
  class ChildSource {
   public:
    virtual ~ChildSource() = default;
    virtual std::size_t size() const = 0;
    virtual BehaviorPtr at(std::size_t index) const = 0;  // index < size()
    virtual void append(BehaviorPtr child) = 0;
  };

  // The children as a walk reads them: by position, afresh at every step, so an edit made while
  // the walk runs (by a script's override) is seen as iterating a list sees it. Keeps the list it
  // was made of, also when the step starts a new one.
  class Children {
   public:
    std::size_t size() const { return source_ ? source_->size() : list_->size(); }
    BehaviorPtr at(std::size_t index) const {
      return source_ ? source_->at(index) : (*list_)[index];
    }

   private:
    friend class Behavior;
    std::shared_ptr<BehaviorList> list_;
    std::shared_ptr<ChildSource> source_;
  };

  // Appends child (which may be null) without any check. O(1).
  void addChild(BehaviorPtr child);
  // Starts a new, empty child list (and drops the source); a list obtained earlier keeps the
  // former children.
  void clearChildren();
  Children children() const {
    Children out;
    out.list_ = children_;
    out.source_ = source_;
    return out;
  }
  // The held list itself (empty while a source holds the children), for walks that count its
  // holders.
  const std::shared_ptr<BehaviorList>& heldChildren() const { return children_; }
  // From now on the children are the source's (the held list is emptied).
  void setChildSource(std::shared_ptr<ChildSource> source);
  const std::shared_ptr<ChildSource>& childSource() const { return source_; }

  // Indented listing of this step and its descendants, one line per step, depth first. Steps that
  // print themselves (customText) are honoured at every node, this one included.
  std::string str(long long depth) const;
  // The same listing, but this step's own line is always the default one: what a script's
  // override of the text form gets from its base class.
  std::string ownText(long long depth) const;
  // str appended to out, as a container joins it into its own text (joinedText honoured).
  void appendStr(std::string& out, long long depth) const;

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

  // Each parameter's outside object, for walks that report what the step holds.
  using SourceVisitor = std::function<void(const std::shared_ptr<const StepSource>&)>;
  virtual void forEachSource(const SourceVisitor& /*visit*/) const {}

 private:
  std::shared_ptr<BehaviorList> children_;
  std::shared_ptr<ChildSource> source_;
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
