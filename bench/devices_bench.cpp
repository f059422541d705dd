// Building the arm with its gripper from the resource folder, with the model and mesh caches
// emptied before every build (cold) and kept (warm), next to merely parsing the two model files.
// The resource folder is the one the build copies beside the extensions.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "devices/effector.hpp"
#include "devices/robot.hpp"
#include "dynamics/chain.hpp"
#include "visual/mesh.hpp"

namespace {

using namespace pelmora;

// <build>/bench/pelmora_bench -> <build>/python/pelmora/resources
std::string resources() {
  static const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "python" /
       "pelmora" / "resources")
          .string();
  return path;
}

std::shared_ptr<KinovaGen3Robot7d> buildArm() {
  setLogSink([](LogLevel, const std::string&) {});
  auto arm = std::make_shared<KinovaGen3Robot7d>("arm", resources());
  arm->setEffector(std::make_shared<RobotiqGripper2F85>("gripper", resources()));
  return arm;
}

void BM_ArmGripperColdCache(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Chain::clearModelCache();
    clearMeshCache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(buildArm());
  }
}
BENCHMARK(BM_ArmGripperColdCache)->Unit(benchmark::kMicrosecond);

void BM_ArmGripperWarmCache(benchmark::State& state) {
  buildArm();
  for (auto _ : state) benchmark::DoNotOptimize(buildArm());
}
BENCHMARK(BM_ArmGripperWarmCache)->Unit(benchmark::kMicrosecond);

// Reference: reading and parsing the two model files, nothing built.
void BM_ParseArmGripperModels(benchmark::State& state) {
  const std::vector<std::string> files = {
      joinPath(resources(), ArmConstants().rel_pmo_filename),
      joinPath(resources(), GripperConstants().rel_pmo_filename)};
  for (auto _ : state) {
    for (const auto& file : files) {
      msg::Chain chain;
      messageFromJson(readFile(file), chain);
      benchmark::DoNotOptimize(chain);
    }
  }
}
BENCHMARK(BM_ParseArmGripperModels)->Unit(benchmark::kMicrosecond);

void BM_ArmGripperDriveAndWalk(benchmark::State& state) {
  auto arm = buildArm();
  auto gripper = std::static_pointer_cast<RobotiqGripper2F85>(arm->effector());
  std::vector<double> q = {0.0, 0.26, 3.14, -2.27, 0.0, 0.96, 1.57};
  std::vector<double> opening = {0.04};
  // New values every call, as a moving arm has: unchanged joints and elements skip their work.
  for (auto _ : state) {
    for (auto& v : q) v += 1e-4;
    opening[0] = opening[0] > 0.08 ? 0.0 : opening[0] + 1e-5;
    arm->setPositions(q);
    gripper->setPositions(opening);
    Chain::updateVisualElementsRecursive(*arm->chain()->baseLink(), Eigen::Isometry3d::Identity());
  }
}
BENCHMARK(BM_ArmGripperDriveAndWalk);

}  // namespace
