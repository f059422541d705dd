/*
 * Times the three ways a behavior tree is turned into something else: into its message, back from
 * the message, and into text. All three work on the same tree from programme(), built before the
 * timed loop so that its construction is not counted. Items processed are tree nodes, which makes
 * the reported rate one per behavior.
 */
#include <benchmark/benchmark.h>

#include "behavior/behavior.hpp"
#include "behavior/routines.hpp"
#include "behavior/steps.hpp"

namespace {

using namespace pelmora;

// A pick-and-place programme of about a thousand steps: 100 repeated cycles, each a sequence of
// perception, motion and gripper steps.
BehaviorPtr programme() {
  auto root = std::make_shared<SequenceRoutine>("programme");
  root->addBehavior(std::make_shared<InitializePerception>("perception on"));
  root->addBehavior(std::make_shared<InitializeController>("controller on", "arm"));
  const std::vector<double> joints{0.1, -0.4, 0.0, 1.2, 0.0, 0.8, 0.3};
  for (int cycle = 0; cycle < 100; ++cycle) {
    auto pick = std::make_shared<SequenceRoutine>("cycle " + std::to_string(cycle));
    pick->addBehavior(std::make_shared<GenerateGraspCandidates>("grasps"));
    pick->addBehavior(std::make_shared<GeneratePlaceCandidates>("places"));
    pick->addBehavior(std::make_shared<GenerateGraspPlacePairs>("pairs"));
    // The joints serve as both limits as well, only to give all three vectors the length seven.
    pick->addBehavior(std::make_shared<GotoJointPositions>("home", "arm", joints, joints, joints));
    pick->addBehavior(std::make_shared<OpenGripper>("open", "arm", std::vector<double>{0.04}));
    pick->addBehavior(std::make_shared<GotoTaskRegion>("approach", "arm", "bin", "pick", joints,
                                                       joints));
    pick->addBehavior(
        std::make_shared<CloseGripper>("close", "arm", "part", std::vector<double>{0.0}));
    // Without limits both vectors are empty, so the tree also holds the short form of this step.
    pick->addBehavior(std::make_shared<GotoTaskRegion>("place", "arm", "tray", "drop"));
    auto loop = std::make_shared<RepeatRoutine>("twice", 2);
    loop->setBehavior(pick);
    root->addBehavior(loop);
  }
  root->addBehavior(std::make_shared<ShutdownController>("controller off"));
  root->addBehavior(std::make_shared<ShutdownPerception>("perception off"));
  return root;
}

void BM_BehaviorToModel(benchmark::State& state) {
  const BehaviorPtr tree = programme();
  for (auto _ : state) benchmark::DoNotOptimize(toModel(*tree));
  // 1005 is the node count of programme(): each cycle has a loop, a sequence and eight steps, so
  // 100 * 10, plus the root and its four on and off steps. The loop's two repeats store nothing
  // twice. Changing the programme means changing this number in all three benchmarks.
  state.SetItemsProcessed(state.iterations() * 1005);
}
BENCHMARK(BM_BehaviorToModel);

void BM_BehaviorFromModel(benchmark::State& state) {
  const msg::Behavior model = toModel(*programme());
  // The result is a temporary, so destroying it is timed along with building it.
  for (auto _ : state) benchmark::DoNotOptimize(fromModel(model));
  state.SetItemsProcessed(state.iterations() * 1005);
}
BENCHMARK(BM_BehaviorFromModel);

void BM_BehaviorText(benchmark::State& state) {
  const BehaviorPtr tree = programme();
  for (auto _ : state) benchmark::DoNotOptimize(tree->str(1));
  state.SetItemsProcessed(state.iterations() * 1005);
}
BENCHMARK(BM_BehaviorText);

}  // namespace
