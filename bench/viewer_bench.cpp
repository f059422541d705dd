// The workspace window's frame update without drawing: the placement walk over the demo cell and
// the live point cloud and trajectory, from the live-state message to drawable elements.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "dynamics/chain.hpp"
#include "geometry/conversions.hpp"
#include "project/system.hpp"
#include "viewer/workspace_viewer.hpp"

namespace {

using namespace pelmora;

// The resource folder of the build tree: <build>/python/pelmora/resources beside <build>/bench.
std::string resourceFolder() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string path(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
  for (int up = 0; up < 2; ++up) path = path.substr(0, path.rfind('/'));
  return path + "/python/pelmora/resources";
}

std::shared_ptr<Chain> device(const std::string& model) {
  const std::string folder = resourceFolder();
  auto chain = std::make_shared<Chain>(folder);
  chain->load(folder + "/" + model, ".pmo");
  return chain;
}

// The demo cell: desk, arm with its gripper mounted at the effector link, camera, under one
// origin link, each placed by a base pose.
struct DemoCell {
  std::shared_ptr<Link> origin = std::make_shared<Link>(nullptr, "Workspace origin link");
  std::shared_ptr<Chain> desk = device("desk_description/desk.pmo");
  std::shared_ptr<Chain> arm = device("kinova_description/gen3/7dof/gen3_7dof.pmo");
  std::shared_ptr<Chain> gripper = device("robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo");
  std::shared_ptr<Chain> camera = device("realsense_description/d435i/d435i.pmo");

  DemoCell() {
    setLogSink([](LogLevel, const std::string&) {});
    const std::pair<Chain*, Pose> placed[] = {
        {desk.get(), Pose({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0})},
        {arm.get(), Pose({0.0, 0.0, 0.75}, {0.0, 0.0, 0.0})},
        {camera.get(), Pose({0.6, 0.3, 1.4}, {0.0, 2.5, 0.0})},
    };
    for (const auto& [chain, pose] : placed) {
      chain->baseLink()->setParent(origin);
      chain->baseLink()->joint()->setBasePose(std::make_shared<Pose>(pose));
    }
    gripper->baseLink()->setParent(arm->findLink("EndEffector_Link"));
  }

  std::size_t links() const {
    return desk->links().size() + arm->links().size() + gripper->links().size() +
           camera->links().size() + 1;
  }
};

// A live state of n points spread over a metre cube, and a 50-point tool path.
std::shared_ptr<msg::SystemState> liveState(int n) {
  auto state = std::make_shared<msg::SystemState>();
  msg::PointCloud* cloud = state->mutable_perception()->add_images()->mutable_point_cloud_32();
  cloud->mutable_points()->Reserve(n);
  for (int i = 0; i < n; ++i) {
    msg::Vector3* p = cloud->add_points();
    p->set_x((i % 100) * 0.01);
    p->set_y((i / 100 % 100) * 0.01);
    p->set_z((i / 10000) * 0.01);
  }
  for (int i = 0; i < 50; ++i) {
    auto* position =
        state->mutable_planner()->mutable_trajectory()->add_reference()->mutable_tool()->mutable_pose()->mutable_position();
    position->set_x(0.4 + 0.002 * i);
    position->set_z(1.0);
  }
  return state;
}

// What render() does without drawing, through the core: walk, cloud, trajectory.
void frameUpdate(WorkspaceViewer& viewer, const Link& origin, const System& system,
                 std::vector<double>& xyz) {
  viewer.placeElements(origin);
  system.readPoints(xyz);
  viewer.pointcloud()->setPoints(xyz.data(), xyz.size() / 3);
  system.readTrajectory(xyz);
  viewer.trajectory()->setPositions(xyz.data(), xyz.size() / 3);
}

void BM_FrameUpdateDemoCell(benchmark::State& state) {
  DemoCell cell;
  WorkspaceViewer viewer({800, 600}, true, true);
  System system;  // no live state yet: empty cloud and path
  std::vector<double> xyz;
  std::vector<double> q(7, 0.0);
  const bool moving = state.range(0) != 0;
  for (auto _ : state) {
    if (moving) {
      for (auto& v : q) v += 1e-3;
      cell.arm->setPositions(q);
    }
    frameUpdate(viewer, *cell.origin, system, xyz);
  }
  state.counters["links"] = static_cast<double>(cell.links());
}
BENCHMARK(BM_FrameUpdateDemoCell)->ArgName("arm_moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameUpdateCloud(benchmark::State& state) {
  DemoCell cell;
  WorkspaceViewer viewer({800, 600}, true, true);
  System system;
  system.setSource(std::make_shared<MessageStateSource>(liveState(static_cast<int>(state.range(0)))));
  std::vector<double> xyz;
  for (auto _ : state) frameUpdate(viewer, *cell.origin, system, xyz);
  state.counters["points"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_FrameUpdateCloud)->ArgName("points")->Arg(10000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
