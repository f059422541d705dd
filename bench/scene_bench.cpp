/*
 * Times scene nodes in three situations: building many obstacles, walking a two-level scene in
 * which one node moves, and mounting a long chain of nodes in either order. The obstacle build has
 * a reference that makes the same chains without nodes, so the difference is the cost of the node
 * layer. Every benchmark silences the log first, to keep output out of the timing.
 */
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "scene/shape.hpp"

namespace {

using namespace pelmora;

void quiet() { setLogSink([](LogLevel, const std::string&) {}); }

// 1000 obstacle nodes, each with its one-body chain and elements.
void BM_Build1000Obstacles(benchmark::State& state) {
  quiet();
  for (auto _ : state) {
    // Lives inside the loop, so destroying the 1000 obstacles is part of each timed pass, as it is
    // for the chains in the reference.
    std::vector<std::shared_ptr<Obstacle>> obstacles;
    obstacles.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      auto pose = std::make_shared<Pose>(Eigen::Vector3d(0.01 * i, 0, 0), Eigen::Vector3d::Zero());
      obstacles.push_back(std::make_shared<Obstacle>(shape::Box{0.1, 0.2, 0.3}, pose));
    }
    benchmark::DoNotOptimize(obstacles.data());
  }
}
BENCHMARK(BM_Build1000Obstacles)->Unit(benchmark::kMillisecond);

// Reference: the same 1000 one-body chains built from their messages, without nodes.
void BM_Build1000ObstaclesReference(benchmark::State& state) {
  quiet();
  state.SetLabel("bare one-body chains from messages, no nodes");
  for (auto _ : state) {
    std::vector<std::shared_ptr<Chain>> chains;
    chains.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
      auto model = std::make_shared<msg::Chain>();
      msg::Body* body = model->add_bodies();
      body->set_name("Obstacle");
      *body->add_obstacles() = shape::obstacleModel(
          shape::Box{0.1, 0.2, 0.3}, Pose(Eigen::Vector3d(0.01 * i, 0, 0), Eigen::Vector3d::Zero()));
      chains.push_back(std::make_shared<Chain>());
      chains.back()->setModel(model);
    }
    benchmark::DoNotOptimize(chains.data());
  }
}
BENCHMARK(BM_Build1000ObstaclesReference)->Unit(benchmark::kMillisecond);

// A scene of 200 obstacle nodes: 20 under the origin link, each carrying 9 mounted below it.
struct Scene {
  std::shared_ptr<Link> origin = std::make_shared<Link>(nullptr, "origin");
  std::vector<std::shared_ptr<Obstacle>> nodes;
};

Scene scene200() {
  Scene scene;
  // 20 top nodes with 9 children each make 20 + 180 = 200 nodes.
  for (int i = 0; i < 20; ++i) {
    auto top = std::make_shared<Obstacle>(shape::Box{});
    top->setParentLink(scene.origin);
    top->setBasePose(std::make_shared<Pose>(Eigen::Vector3d(0.1 * i, 0, 0), Eigen::Vector3d(0, 0, 0.1)));
    scene.nodes.push_back(top);
    for (int k = 0; k < 9; ++k) {
      auto child = std::make_shared<Obstacle>(shape::Sphere{0.01});
      top->addChild(child, "Obstacle");
      child->setBasePose(std::make_shared<Pose>(Eigen::Vector3d(0, 0.02 * k, 0), Eigen::Vector3d(0.1, 0, 0)));
      scene.nodes.push_back(child);
    }
  }
  return scene;
}

void BM_WalkScene200Nodes(benchmark::State& state) {
  quiet();
  Scene scene = scene200();
  const Eigen::Isometry3d start = Eigen::Isometry3d::Identity();
  double x = 0.0;
  for (auto _ : state) {
    x += 1e-4;
    // Only the first top node moves, so a pass changes one base pose while its nine children
    // follow it and the other branches stay put.
    scene.nodes.front()->basePose()->position().x() = x;  // moved in place, as a script does
    Chain::updateVisualElementsRecursive(*scene.origin, start);
  }
  state.counters["nodes"] = static_cast<double>(scene.nodes.size());
}
BENCHMARK(BM_WalkScene200Nodes);

// Mounting a chain of n nodes from the bottom up (each node mounted once its own subtree is
// complete) and from the top down: every mount checks for a cycle.
std::vector<NodePtr> bareNodes(int n) {
  std::vector<NodePtr> nodes;
  nodes.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto node = std::make_shared<Node>("n");
    auto model = std::make_shared<msg::Chain>();
    // One named body without geometry keeps shape costs out of the mounting times; the name is the
    // one BM_MountChain passes to addChild().
    model->add_bodies()->set_name("b");
    node->chain()->setModel(model);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void BM_MountChain(benchmark::State& state, bool bottom_up) {
  quiet();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Creating the nodes and clearing them below are both left out, so only the mounts are timed.
    state.PauseTiming();
    std::vector<NodePtr> nodes = bareNodes(n);
    state.ResumeTiming();
    for (int i = 1; i < n; ++i) {
      // Both orders make the same n - 1 parent-child pairs. For n = 1000, bottom-up starts by
      // mounting node 999 on 998 and ends with 1 on 0; top-down runs the other way.
      const int lower = bottom_up ? n - i : i;
      nodes[lower - 1]->addChild(nodes[lower], "b");
    }
    state.PauseTiming();
    nodes.clear();
    state.ResumeTiming();
  }
}
// Two sizes show how the cost grows: four times the nodes should take about 4 times as long if
// mounting is linear overall, and about 16 times if it is quadratic.
BENCHMARK_CAPTURE(BM_MountChain, BottomUp, true)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MountChain, TopDown, false)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
