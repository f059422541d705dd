/*
 * Exercises behaviour trees through their indented text, their child lists and their conversion to
 * protobuf messages and back. Small helpers build the trees, and everyStep supplies one step of
 * each kind in an order that the message tests index into. Round-trip checks write a tree, read it
 * back and write it again, then compare both text and messages. WarningCapture replaces the log
 * sink so that tests can compare the exact warnings raised while reading.
 */
#include "behavior/behavior.hpp"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "behavior/routines.hpp"
#include "behavior/steps.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/script_subclass.hpp"
#include "pelmora/msg/project.pb.h"

namespace pelmora {
namespace {

using google::protobuf::util::MessageDifferencer;

// Collects the warnings logged while it lives.
class WarningCapture {
 public:
  // The sink holds a pointer to this object, so the object must stay in place while the sink is
  // installed. A second capture alive at the same time would take over the sink.
  WarningCapture() {
    setLogSink([this](LogLevel level, const std::string& text) {
      if (level == LogLevel::Warning) warnings.push_back(text);
    });
  }
  // Replaces the sink before warnings is destroyed, so that no later log call reaches a dead
  // object. It installs a plain stderr printer and does not bring back whatever sink was set
  // before.
  ~WarningCapture() {
    setLogSink([](LogLevel level, const std::string& text) {
      if (level == LogLevel::Warning) std::fprintf(stderr, "WARNING: %s\n", text.c_str());
    });
  }
  std::vector<std::string> warnings;
};

// Stands in for a class defined in a script.
class ScriptedGripper : public OpenGripper, public ScriptSubclass {
 public:
  using OpenGripper::OpenGripper;
  std::string type() const override { return "ScriptedGripper"; }
};

// Prints its own subtree text, as a script override of the text form does.
class CustomText : public InitializePerception, public ScriptSubclass {
 public:
  using InitializePerception::InitializePerception;
  // The depth is echoed in the text so that a test can see which level the parent passed down.
  std::optional<std::string> customText(long long depth) const override {
    return "custom@" + std::to_string(depth) + "\n";
  }
};

// Adds through addBehavior, which drops a null; tests that need a null child call addChild
// instead.
std::shared_ptr<SequenceRoutine> sequence(const std::string& name, std::vector<BehaviorPtr> kids) {
  auto seq = std::make_shared<SequenceRoutine>(name);
  for (auto& kid : kids) seq->addBehavior(kid);
  return seq;
}

std::shared_ptr<RepeatRoutine> repeat(const std::string& name, std::int64_t count,
                                      BehaviorPtr child) {
  auto routine = std::make_shared<RepeatRoutine>(name, count);
  routine->setBehavior(std::move(child));
  return routine;
}

// One step of each kind, with every parameter set to something other than its default.
std::vector<BehaviorPtr> everyStep() {
  // The order matters: EveryStepWritesItsOwnFieldAndReadsBackEqual pairs these entries by index
  // with its list of field names, and NestedProgrammeRoundTrips picks steps by number, such as 8
  // for the joint motion and 12 for opening the gripper. Add a new kind at the end and extend that
  // list with it.
  return {
      repeat("repeat", 3, std::make_shared<ShutdownController>("inner")),
      sequence("sequence", {std::make_shared<StopRecordingData>("a"),
                            std::make_shared<GenerateGraspCandidates>("b")}),
      std::make_shared<InitializePerception>("init perception"),
      std::make_shared<ShutdownPerception>("shutdown perception"),
      std::make_shared<CalibrateCameraFromMarker>("calibrate", "camera", "marker"),
      std::make_shared<GenerateGraspCandidates>("grasps"),
      std::make_shared<GeneratePlaceCandidates>("places"),
      std::make_shared<GenerateGraspPlacePairs>("pairs"),
      std::make_shared<GotoJointPositions>("joints", "arm", std::vector<double>{0.1, -0.2, 3.5},
                                           std::vector<double>{1, 2, 3},
                                           std::vector<double>{4, 5, 6}),
      std::make_shared<GotoTaskRegion>("region", "arm", "desk", "pick", std::vector<double>{1, 2},
                                       std::vector<double>{3, 4}),
      std::make_shared<InitializeController>("controller", "arm"),
      std::make_shared<ShutdownController>("shutdown controller"),
      std::make_shared<OpenGripper>("open", "arm", std::vector<double>{0.0, 0.04}),
      std::make_shared<CloseGripper>("close", "arm", "cube", std::vector<double>{0.01}),
      std::make_shared<StartRecordingData>("start", "a run with ünïcode"),
      std::make_shared<StopRecordingData>("stop"),
  };
}

// Names of the step fields set in a step message.
std::vector<std::string> setStepFields(const msg::Behavior& m) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields returns only fields that are present. A step message without any parameters still
  // counts once its accessor has been called, so even a bare step shows up here.
  m.GetReflection()->ListFields(m, &fields);
  std::vector<std::string> names;
  for (const auto* field : fields) {
    if (field->name() != "name") names.push_back(field->name());
  }
  return names;
}

TEST(BehaviorText, NestedTrees) {
  auto open = std::make_shared<OpenGripper>("open");
  // The same loop object is placed in seq once and in twice two times. Sharing a step is allowed;
  // only a cycle is refused.
  auto loop = repeat("loop", 2, open);
  auto seq = sequence("seq", {std::make_shared<InitializeController>("init"), loop});
  auto twice = sequence("twice", {loop, loop});
  auto outer = sequence("outer", {sequence("inner", {repeat("r", 1, sequence("s", {}))})});
  const struct {
    BehaviorPtr tree;
    long long depth;
    std::string text;
  } cases[] = {
      {std::make_shared<Behavior>("x"), 0, "'x' (type=Behavior)\n"},
      {std::make_shared<Behavior>(""), 0, "'' (type=Behavior)\n"},
      {std::make_shared<StartRecordingData>("start"), 0, "'start' (type=StartRecordingData)\n"},
      {seq, 0,
       "'seq' (type=SequenceRoutine)\n"
       "  'init' (type=InitializeController)\n"
       "  'loop' (type=RepeatRoutine)\n"
       "    'open' (type=OpenGripper)\n"},
      {seq, 1,
       "  'seq' (type=SequenceRoutine)\n"
       "    'init' (type=InitializeController)\n"
       "    'loop' (type=RepeatRoutine)\n"
       "      'open' (type=OpenGripper)\n"},
      // Negative depths indent nothing until the depth turns positive.
      {seq, -3,
       "'seq' (type=SequenceRoutine)\n"
       "'init' (type=InitializeController)\n"
       "'loop' (type=RepeatRoutine)\n"
       "'open' (type=OpenGripper)\n"},
      {seq, -1,
       "'seq' (type=SequenceRoutine)\n"
       "'init' (type=InitializeController)\n"
       "'loop' (type=RepeatRoutine)\n"
       "  'open' (type=OpenGripper)\n"},
      // A step standing twice is listed twice, with its subtree each time.
      {twice, 0,
       "'twice' (type=SequenceRoutine)\n"
       "  'loop' (type=RepeatRoutine)\n"
       "    'open' (type=OpenGripper)\n"
       "  'loop' (type=RepeatRoutine)\n"
       "    'open' (type=OpenGripper)\n"},
      {outer, 2,
       "    'outer' (type=SequenceRoutine)\n"
       "      'inner' (type=SequenceRoutine)\n"
       "        'r' (type=RepeatRoutine)\n"
       "          's' (type=SequenceRoutine)\n"},
      {std::make_shared<ScriptedGripper>("mine"), 0, "'mine' (type=ScriptedGripper)\n"},
  };
  // Each positive level indents by two spaces. For seq at -1 the children stand at 0 and 'open' at
  // 1, so only 'open' is indented. None of these steps has a custom text, so str and ownText must
  // agree.
  for (const auto& c : cases) {
    EXPECT_EQ(c.tree->str(c.depth), c.text) << c.tree->name() << " at " << c.depth;
    EXPECT_EQ(c.tree->ownText(c.depth), c.text) << c.tree->name() << " at " << c.depth;
  }
}

TEST(BehaviorText, CustomTextReplacesSubtreeExceptForOwnText) {
  auto custom = std::make_shared<CustomText>("c");
  custom->addChild(std::make_shared<OpenGripper>("hidden"));
  auto seq = sequence("seq", {custom, std::make_shared<StopRecordingData>("stop")});
  // The custom step is a child of seq, so it is asked at depth 1. Its text goes in as returned,
  // without added indentation, its child 'hidden' is left out, and the listing goes on with the
  // next sibling.
  EXPECT_EQ(seq->str(0),
            "'seq' (type=SequenceRoutine)\ncustom@1\n  'stop' (type=StopRecordingData)\n");
  EXPECT_EQ(custom->str(3), "custom@3\n");
  // ownText bypasses the step's own override and gives the standard listing, so the hidden child
  // appears again.
  EXPECT_EQ(custom->ownText(0), "'c' (type=InitializePerception)\n  'hidden' (type=OpenGripper)\n");
}

TEST(BehaviorText, NullChildAndCyclesAreRefused) {
  auto with_null = sequence("s", {std::make_shared<StopRecordingData>("ok")});
  // addChild keeps the null in the list, so the failure comes only when the text is made.
  with_null->addChild(nullptr);
  EXPECT_THROW(with_null->str(0), AttributeError);

  auto a = std::make_shared<SequenceRoutine>("a");
  auto b = std::make_shared<RepeatRoutine>("b");
  a->addChild(b);
  b->addChild(a);
  auto self = std::make_shared<OpenGripper>("self");
  self->addChild(self);
  // The two-step cycle is entered from either end, and the third tree is a cycle of length one.
  for (const BehaviorPtr& tree : {BehaviorPtr(a), BehaviorPtr(b), BehaviorPtr(self)}) {
    EXPECT_THROW(tree->str(0), RecursionError) << tree->name();
  }
  // Both members of the cycle are routines, so writing one follows the children round and must be
  // stopped as well.
  EXPECT_THROW(toModel(*a), RecursionError);
  EXPECT_THROW(toModel(*b), RecursionError);
  // Only routines write their children, so a single step below itself still has a message.
  EXPECT_EQ(toModel(*self).open_gripper().robot(), "");
  // Break the cycles so the steps can be released.
  a->clearChildren();
  b->clearChildren();
  self->clearChildren();
}

// A step made by a script, held the way the bindings hold one: through a pointer of its own whose
// release drops the script's reference (and with it, possibly, the step).
class ScriptedSequence : public SequenceRoutine, public ScriptSubclass {
 public:
  using SequenceRoutine::SequenceRoutine;
};

// The returned pointer has its own reference count, and its deleter owns a copy of step. When the
// last outer pointer goes, the deleter drops that copy, and the step dies if nobody else holds it.
// The lambda is mutable because reset changes the captured copy.
BehaviorPtr heldLikeAScript(std::shared_ptr<Behavior> step) {
  Behavior* raw = step.get();
  return BehaviorPtr(raw, [step](Behavior*) mutable { step.reset(); });
}

TEST(BehaviorText, DeepChainPrintsAndReleasesWithoutRecursion) {
  // Deep enough that one stack frame per level would be likely to exhaust the stack. The text
  // starts at depth -200000, so the last step stands at -1 and nothing is indented; from depth 0
  // the indentation alone would take about 40 GB.
  constexpr int kLevels = 200000;
  const struct {
    const char* label;
    std::function<BehaviorPtr()> make;
  } cases[] = {
      {"plain", [] { return std::make_shared<SequenceRoutine>("x"); }},
      {"script", [] { return heldLikeAScript(std::make_shared<ScriptedSequence>("x")); }},
  };
  for (const auto& c : cases) {
    BehaviorPtr root = c.make();
    // tip is a plain pointer that owns nothing. Each new step is kept alive by its parent once
    // next goes out of scope, so root alone holds the whole chain.
    Behavior* tip = root.get();
    for (int i = 1; i < kLevels; ++i) {
      BehaviorPtr next = c.make();
      tip->addChild(next);
      tip = next.get();
    }
    // A very negative depth keeps the text linear in the number of levels.
    const std::string text = root->str(-kLevels);
    EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), kLevels) << c.label;
    root.reset();  // must not overflow the stack
  }
}

// The text is refused, not built, when it would grow absurdly large; what a real programme
// prints is far below that.
TEST(BehaviorText, AbsurdlyLargeTextIsRefused) {
  // The size follows from two spaces per level on every line. Depth 2^22 gives 8 MiB a line, so
  // four lines take about 32 MiB and fit. Depth 2^24 gives 32 MiB a line, so thirteen lines come
  // to about 416 MiB and are refused. Depth 2^40 would need 2 TiB for a single line.
  const struct {
    long long depth;
    int children;
    bool fits;
  } cases[] = {
      {1LL << 22, 3, true},
      {1LL << 24, 12, false},
      {1LL << 40, 0, false},
  };
  for (const auto& c : cases) {
    auto seq = std::make_shared<SequenceRoutine>("s");
    for (int i = 0; i < c.children; ++i) seq->addBehavior(std::make_shared<StopRecordingData>("x"));
    if (c.fits) {
      const std::string text = seq->str(c.depth);
      // One line for each child and one for the sequence itself.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.children + 1) << c.depth;
    } else {
      EXPECT_THROW(seq->str(c.depth), std::bad_alloc) << c.depth << " " << c.children;
    }
  }
}

TEST(BehaviorChildren, ClearStartsANewList) {
  auto seq = std::make_shared<SequenceRoutine>("seq");
  seq->addBehavior(std::make_shared<StopRecordingData>("a"));
  // A null given to addBehavior is ignored, so the list below holds one step, not two.
  seq->addBehavior(nullptr);
  const auto before = seq->children();
  ASSERT_EQ(before.size(), 1u);
  // The list taken before the call must keep its step: clearing may not empty a list that a caller
  // already holds.
  seq->clearChildren();
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(seq->children().size(), 0u);
  EXPECT_NE(before.at(0), nullptr);

  auto routine = std::make_shared<RepeatRoutine>("r");
  routine->setBehavior(nullptr);
  EXPECT_EQ(routine->children().size(), 0u);
}

TEST(BehaviorModel, EveryStepWritesItsOwnFieldAndReadsBackEqual) {
  const std::vector<std::string> fields = {"repeat_routine",
                                           "sequence_routine",
                                           "initialize_perception",
                                           "shutdown_perception",
                                           "calibrate_camera_from_marker",
                                           "generate_grasp_candidates",
                                           "generate_place_candidates",
                                           "generate_grasp_place_pairs",
                                           "goto_joint_positions",
                                           "goto_task_region",
                                           "initialize_controller",
                                           "shutdown_controller",
                                           "open_gripper",
                                           "close_gripper",
                                           "start_recording_data",
                                           "stop_recording_data"};
  const auto steps = everyStep();
  // Must stop the test on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(steps.size(), fields.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const msg::Behavior written = toModel(*steps[i]);
    EXPECT_EQ(written.name(), steps[i]->name());
    // Compares the whole list, so a step that sets a second field fails just like one that sets
    // the wrong field.
    EXPECT_EQ(setStepFields(written), std::vector<std::string>{fields[i]});

    const BehaviorPtr read = fromModel(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type(), steps[i]->type());
    // The text covers only names, types and nesting. Parameters are covered by the message
    // comparison below.
    EXPECT_EQ(read->str(0), steps[i]->str(0));
    EXPECT_TRUE(MessageDifferencer::Equals(toModel(*read), written)) << fields[i];
  }
}

TEST(BehaviorModel, NestedProgrammeRoundTrips) {
  auto steps = everyStep();
  auto inner = sequence("inner", {steps[8], steps[12], steps[13]});
  auto programme =
      sequence("programme", {steps[2], steps[4], repeat("loop", 5, repeat("again", 0, inner)),
                             steps[1], steps[14], steps[15]});
  const msg::Behavior written = toModel(*programme);
  const BehaviorPtr read = fromModel(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->str(0), programme->str(0));
  EXPECT_TRUE(MessageDifferencer::Equals(toModel(*read), written));

  // Index 2 is the repeat named "loop", after the perception and calibration steps. The inner
  // count of 0 must come back as 0 and must not cause the child to be dropped.
  const auto& loop = written.sequence_routine().behaviors(2).repeat_routine();
  EXPECT_EQ(loop.repetitions(), 5);
  EXPECT_EQ(loop.behavior().repeat_routine().repetitions(), 0);
  EXPECT_EQ(loop.behavior().repeat_routine().behavior().sequence_routine().behaviors_size(), 3);
}

TEST(BehaviorModel, StepParametersSurviveTheMessage) {
  // Every number differs, so positions, velocity limits and acceleration limits cannot be swapped
  // unnoticed.
  auto joints = std::make_shared<GotoJointPositions>(
      "j", "arm", std::vector<double>{1, 2}, std::vector<double>{3, 4}, std::vector<double>{5, 6});
  auto read = std::dynamic_pointer_cast<GotoJointPositions>(fromModel(toModel(*joints)));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->robot(), "arm");
  EXPECT_EQ(read->positions(), (std::vector<double>{1, 2}));
  EXPECT_EQ(read->jointVelocityLimits(), (std::vector<double>{3, 4}));
  EXPECT_EQ(read->jointAccelerationLimits(), (std::vector<double>{5, 6}));

  // Lengths are checked when a step is made, not when it is read.
  msg::GotoJointPositions uneven;
  // One position with no limits is a combination the constructor refuses, as the length table in
  // the next test shows.
  uneven.mutable_positions()->add_q(1);
  read->setModel(uneven);
  EXPECT_EQ(read->positions().size(), 1u);
  EXPECT_TRUE(read->jointVelocityLimits().empty());
  // Equivalent treats an unset field like one holding its default, so getModel may write empty
  // parts that the source message never set. Equals would count those as differences.
  EXPECT_TRUE(MessageDifferencer::Equivalent(read->getModel(), uneven));
}

TEST(BehaviorModel, MotionStepsRequireMatchingLengths) {
  using V = std::vector<double>;
  // The rule is equal lengths across all lists, with all empty allowed. A joint motion compares
  // three lists, so 7, 7, 6 fails, and so does 1, 0, 0; a region motion compares its two limit
  // lists.
  const struct {
    std::function<void()> make;
    bool valid;
  } cases[] = {
      {[] { GotoJointPositions("j"); }, true},
      {[] { GotoJointPositions("j", "", V(7, 0), V(7, 0), V(7, 0)); }, true},
      {[] { GotoJointPositions("j", "", V(7, 0), V(7, 0), V(6, 0)); }, false},
      {[] { GotoJointPositions("j", "", V(1, 0)); }, false},
      {[] { GotoJointPositions("j", "", {}, V(1, 0), V(1, 0)); }, false},
      {[] { GotoTaskRegion("t", "", "", "", V(2, 0), V(3, 0)); }, false},
      {[] { GotoTaskRegion("t", "", "", "", V(2, 0), V(2, 0)); }, true},
      {[] { GotoTaskRegion("t"); }, true},
  };
  // The cases carry no label, so the index identifies the failing row.
  int index = 0;
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(c.make()) << index;
    } else {
      EXPECT_THROW(c.make(), AssertionError) << index;
    }
    ++index;
  }
}

TEST(BehaviorModel, UnsupportedStepsFailTheWholeTree) {
  auto base = std::make_shared<Behavior>("base");
  auto scripted = std::make_shared<ScriptedGripper>("mine");
  // culprit is the very step the error must point to, however deep it sits. In the last row it
  // lies below two repeats and a sequence.
  const struct {
    BehaviorPtr tree;
    const Behavior* culprit;
  } cases[] = {
      {base, base.get()},
      {scripted, scripted.get()},
      {sequence("s", {std::make_shared<StopRecordingData>("a"),
                      std::make_shared<StopRecordingData>("b"), scripted}),
       scripted.get()},
      {repeat("r", 2, sequence("s", {repeat("q", 1, base)})), base.get()},
  };
  for (const auto& c : cases) {
    // Uses try instead of EXPECT_THROW because the exception's step and text are checked too;
    // ADD_FAILURE catches the case where nothing is thrown.
    try {
      toModel(*c.tree);
      ADD_FAILURE() << c.tree->name() << " was written";
    } catch (const UnsupportedBehavior& e) {
      EXPECT_EQ(e.behavior(), c.culprit) << c.tree->name();
      EXPECT_EQ(std::string(e.what()), "Unsupported behavior '" + c.culprit->type() + "'");
    }
  }

  auto with_null = sequence("s", {});
  with_null->addChild(nullptr);
  try {
    toModel(*with_null);
    ADD_FAILURE() << "null child was written";
  } catch (const UnsupportedBehavior& e) {
    EXPECT_EQ(e.behavior(), nullptr);
  }
  // The routine itself may be a script's subclass when it writes its own message.
  ScriptedSequence own("own");
  own.addBehavior(std::make_shared<StopRecordingData>("a"));
  // getModel on the routine writes only its own part and does not ask whether the routine is a
  // script's class. toModel does ask, and refuses the same object.
  EXPECT_EQ(own.getModel().behaviors_size(), 1);
  EXPECT_THROW(toModel(own), UnsupportedBehavior);
}

TEST(BehaviorModel, RepeatRoutineWithSeveralChildrenOrAHugeCountIsRefused) {
  auto two = repeat("two", 1, std::make_shared<StopRecordingData>("a"));
  // setBehavior adds to the children and does not replace the first, so the routine now holds two,
  // while its message has room for one.
  two->setBehavior(std::make_shared<StopRecordingData>("b"));
  // 2^31 is 2147483648, one more than a signed 32-bit integer can hold, whereas -2^31 below is the
  // smallest value that still fits.
  auto huge = std::make_shared<RepeatRoutine>("huge", std::int64_t{1} << 31);
  auto lowest = std::make_shared<RepeatRoutine>("lowest", -(std::int64_t{1} << 31));
  const struct {
    BehaviorPtr tree;
    bool valid;
  } cases[] = {
      {two, false},
      {sequence("outer", {two}), false},
      {huge, false},
      {lowest, true},
      {std::make_shared<RepeatRoutine>("empty", -3), true},
  };
  for (const auto& c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(toModel(*c.tree)) << c.tree->name();
    } else {
      EXPECT_THROW(toModel(*c.tree), ValueError) << c.tree->name();
    }
  }
  // The table above already proves that this throws, so only the wording is checked here: the text
  // must give the routine's name and its number of children.
  try {
    toModel(*two);
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("'two' holds 2"), std::string::npos) << e.what();
  }
}

TEST(BehaviorModel, DepthLimitKeepsMessagesReadable) {
  // Takes values on both sides of the limit, a single step, and a depth far beyond it.
  for (int levels : {1, kMaxBehaviorDepth - 1, kMaxBehaviorDepth, kMaxBehaviorDepth + 1, 5000}) {
    BehaviorPtr tree = std::make_shared<OpenGripper>("leaf", "arm", std::vector<double>{1});
    // The leaf is level 1 and each pass wraps it once more, so levels = 3 gives a repeat around a
    // sequence around the leaf. Alternating the two covers both ways of nesting.
    for (int i = 1; i < levels; ++i) {
      tree = (i % 2) ? BehaviorPtr(sequence("s", {tree})) : BehaviorPtr(repeat("r", i, tree));
    }
    if (levels <= kMaxBehaviorDepth) {
      // Saved inside a project file and read back.
      msg::ProjectSnapshot snapshot;
      (*snapshot.mutable_behaviors())["programme"] = toModel(*tree);
      msg::ProjectSnapshot parsed;
      messageFromJson(messageToJson(snapshot), parsed);
      EXPECT_EQ(fromModel(parsed.behaviors().at("programme"))->str(0), tree->str(0)) << levels;
    } else {
      EXPECT_THROW(toModel(*tree), RecursionError) << levels;
    }
  }
}

TEST(BehaviorModel, ReadingTakesTheFirstStepFieldAndWarnsAboutNone) {
  WarningCapture capture;
  msg::Behavior both;
  both.set_name("both");
  both.mutable_open_gripper()->set_robot("arm");
  // Calling the accessor is enough to make the empty routine present. The gripper was filled in
  // earlier, yet the routine is what gets read.
  both.mutable_sequence_routine();
  auto read = fromModel(both);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind(), StepKind::kSequenceRoutine);

  msg::Behavior named;
  named.set_name("x");
  // A message with a name but no step field gives a null step and a warning, not an exception.
  EXPECT_EQ(fromModel(named), nullptr);
  EXPECT_EQ(fromModel(msg::Behavior()), nullptr);

  // A repeat routine without its child and a sequence with an entry without a step.
  msg::Behavior repeat_only;
  repeat_only.mutable_repeat_routine()->set_repetitions(4);
  // The missing child is read as an empty message. That logs a warning with an empty name and
  // leaves the routine without children.
  auto routine = std::dynamic_pointer_cast<RepeatRoutine>(fromModel(repeat_only));
  ASSERT_TRUE(routine);
  EXPECT_EQ(routine->repetitions(), 4);
  EXPECT_EQ(routine->children().size(), 0u);

  msg::Behavior seq;
  auto* entries = seq.mutable_sequence_routine();
  entries->add_behaviors()->mutable_stop_recording_data();
  // An entry with only a name is skipped with a warning, so "third" moves up to index 1 in the
  // result.
  entries->add_behaviors()->set_name("blank");
  auto* third = entries->add_behaviors();
  third->set_name("third");
  third->mutable_initialize_perception();
  auto read_seq = fromModel(seq);
  ASSERT_EQ(read_seq->children().size(), 2u);
  EXPECT_EQ(read_seq->children().at(1)->name(), "third");

  // In order, the warnings come from the message named x, the empty message, the missing child of
  // the repeat routine and the blank sequence entry.
  EXPECT_EQ(capture.warnings,
            (std::vector<std::string>{"Unknown behavior: 'x'", "Unknown behavior: ''",
                                      "Unknown behavior: ''", "Unknown behavior: 'blank'"}));
}

TEST(BehaviorModel, RoutinesReadIntoExistingSteps) {
  WarningCapture capture;
  auto routine = repeat("r", 1, std::make_shared<StopRecordingData>("old"));
  msg::RepeatRoutine with_child;
  with_child.set_repetitions(7);
  with_child.mutable_behavior()->mutable_shutdown_controller();
  // Reading into an existing repeat routine replaces the count but adds the child to those already
  // there, hence two children. A sequence, as shown below, starts a new list instead.
  routine->setModel(with_child);
  EXPECT_EQ(routine->repetitions(), 7);
  EXPECT_EQ(routine->children().size(), 2u);

  auto seq = sequence("s", {std::make_shared<StopRecordingData>("old")});
  const auto old_children = seq->children();
  msg::SequenceRoutine entries;
  entries.add_behaviors()->mutable_initialize_perception();
  seq->setModel(entries);
  ASSERT_EQ(seq->children().size(), 1u);
  EXPECT_EQ(seq->children().at(0)->type(), "InitializePerception");
  // The list taken before setModel still holds the old step, as it does with clearChildren.
  EXPECT_EQ(old_children.size(), 1u);
  EXPECT_TRUE(capture.warnings.empty());
}

}  // namespace
}  // namespace pelmora
