/*
 * Times setting the joint positions of a kinematic chain together with the walk that updates its
 * visual elements. addLink() builds synthetic models body by body, so no resource files are
 * needed; runWalk() loads such a model into a Chain and drives it. The arm gives long serial
 * branches and the tree a wide shape, and the time per link makes the two comparable.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "common/log.hpp"
#include "dynamics/chain.hpp"
#include "geometry/conversions.hpp"

namespace {

using namespace pelmora;

void addLink(msg::Chain& chain, const std::string& name, const std::string& parent,
             msg::DegreeOfFreedom dof, double offset) {
  msg::Body* body = chain.add_bodies();
  body->set_name(name);
  // One surface-sized obstacle per link, as the device models have.
  body->add_obstacles()->mutable_primitive()->mutable_capsule()->set_radius(0.04);
  // A link without a parent is the root and gets a body but no joint; every other link adds
  // exactly one joint, tied to both bodies by name.
  if (parent.empty()) return;
  msg::Joint* joint = chain.add_joints();
  joint->set_name(name + "_joint");
  joint->set_parent(parent);
  joint->set_child(name);
  joint->set_dof(dof);
  *joint->mutable_pose() = pose3ToPb(Pose({0.0, 0.01, offset}, {0.0, 1.5707963, 0.0}));
  joint->mutable_axis()->set_z(1.0);
}

// A 7-joint arm with a tool flange and a 6-joint two-finger gripper: 22 links.
std::shared_ptr<msg::Chain> armWithGripper() {
  auto chain = std::make_shared<msg::Chain>();
  addLink(*chain, "base_link", "", msg::FIXED_0DOF, 0);
  std::string parent = "base_link";
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "link_" + std::to_string(i);
    addLink(*chain, name, parent, msg::ROTARY_1DOF, 0.15);
    parent = name;
  }
  addLink(*chain, "EndEffector_Link", parent, msg::FIXED_0DOF, 0.06);
  addLink(*chain, "ToolFrame_Link", "EndEffector_Link", msg::FIXED_0DOF, 0.12);
  addLink(*chain, "gripper_base", "EndEffector_Link", msg::FIXED_0DOF, 0.02);
  for (const char* side : {"left", "right"}) {
    // Starts again at the gripper base for each side, so the fingers are two branches and not one
    // long chain.
    std::string p = "gripper_base";
    for (int k = 1; k <= 3; ++k) {
      const std::string name = std::string(side) + "_finger_" + std::to_string(k);
      addLink(*chain, name, p, msg::ROTARY_1DOF, 0.03);
      p = name;
    }
    addLink(*chain, std::string(side) + "_pad", p, msg::FIXED_0DOF, 0.01);
  }
  return chain;
}

// A balanced tree of 200 links, every joint rotary.
std::shared_ptr<msg::Chain> tree200() {
  auto chain = std::make_shared<msg::Chain>();
  addLink(*chain, "n0", "", msg::FIXED_0DOF, 0);
  for (int i = 1; i < 200; ++i) {
    // Integer division gives each node up to three children: n1 to n3 hang on n0, n4 on n1, n199
    // on n66. The parent's index is always the smaller one, so its body is already in the message.
    addLink(*chain, "n" + std::to_string(i), "n" + std::to_string((i - 1) / 3), msg::ROTARY_1DOF,
            0.1);
  }
  return chain;
}

void runWalk(benchmark::State& state, const std::shared_ptr<msg::Chain>& model) {
  setLogSink([](LogLevel, const std::string&) {});
  Chain chain;
  chain.setModel(model);
  // Sized from the loaded chain, so the same loop serves models with different joint counts.
  std::vector<double> q(static_cast<std::size_t>(chain.dofs()), 0.0);
  const Eigen::Isometry3d start = Eigen::Isometry3d::Identity();
  double angle = 0.0;
  for (auto _ : state) {
    // The angle changes at every pass because unchanged joints would skip their work and make the
    // walk look cheaper.
    angle += 1e-3;
    for (auto& v : q) v = angle;
    chain.setPositions(q);
    Chain::updateVisualElementsRecursive(*chain.baseLink(), start);
  }
  state.counters["links"] = static_cast<double>(chain.links().size());
  // Seconds per link and walk (setPositions included).
  state.counters["per_link"] = benchmark::Counter(
      static_cast<double>(chain.links().size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WalkArmWithGripper(benchmark::State& state) { runWalk(state, armWithGripper()); }
BENCHMARK(BM_WalkArmWithGripper);

void BM_WalkTree200(benchmark::State& state) { runWalk(state, tree200()); }
BENCHMARK(BM_WalkTree200);

}  // namespace
