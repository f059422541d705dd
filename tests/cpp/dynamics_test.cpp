#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vtkMatrix4x4.h>
#include <vtkProp3D.h>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "dynamics/chain.hpp"
#include "geometry/conversions.hpp"

namespace pelmora {
namespace {

msg::Joint makeJoint(const std::string& name, const std::string& parent, const std::string& child,
                     msg::DegreeOfFreedom dof, const Eigen::Vector3d& xyz,
                     const Eigen::Vector3d& rotvec, const Eigen::Vector3d& axis) {
  msg::Joint j;
  j.set_name(name);
  j.set_parent(parent);
  j.set_child(child);
  j.set_dof(dof);
  *j.mutable_pose() = pose3ToPb(Pose(xyz, rotvec));
  *j.mutable_axis() = vector3ToPb(axis);
  return j;
}

// A line of links base, l1..ln, each joint rotary about a tilted axis with an offset.
std::shared_ptr<msg::Chain> lineChain(int n) {
  auto chain = std::make_shared<msg::Chain>();
  chain->add_bodies()->set_name("base");
  for (int i = 1; i <= n; ++i) {
    msg::Body* body = chain->add_bodies();
    body->set_name("l" + std::to_string(i));
    body->add_obstacles()->mutable_primitive()->mutable_sphere()->set_radius(0.01);
    *chain->add_joints() = makeJoint("j" + std::to_string(i), i == 1 ? "base" : "l" + std::to_string(i - 1),
                                     body->name(), msg::ROTARY_1DOF, {0.01 * i, 0, 0.1},
                                     {0.1, -0.2 * i, 0.05}, {0.3, 0.4, 1.0});
  }
  return chain;
}

Eigen::Matrix4d userMatrix(const VisualElement& element) {
  Eigen::Matrix4d m;
  vtkMatrix4x4* u = element.actor()->GetUserMatrix();
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m(r, c) = u->GetElement(r, c);
  }
  return m;
}

class DynamicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([](LogLevel, const std::string&) {});
  }
};

TEST_F(DynamicsTest, WalkMatchesPoseProducts) {
  Chain chain;
  chain.setModel(lineChain(7));
  std::vector<double> q = {0.1, -0.4, 0.9, 1.2, -2.0, 0.3, 0.7};
  chain.setPositions(q);
  auto placement = std::make_shared<Pose>(Eigen::Vector3d(0.4, 0.1, 0.8), Eigen::Vector3d(0, 0, 1.1));
  chain.baseLink()->joint()->setBasePose(placement);
  const Pose start({1, 2, 3}, {0.2, 0.1, 0.0});
  Chain::updateVisualElementsRecursive(*chain.baseLink(), start.isometry());
  // The chain's obstacles are hidden: neither the build nor the walk made their actors, and each
  // shows the walk's placement when asked for (below).
  for (int i = 1; i <= 7; ++i) {
    EXPECT_FALSE(chain.findLink("l" + std::to_string(i))->body()->obstacles()[0]->hasActor()) << i;
  }

  Pose world = start.compose(chain.baseLink()->relativePose());
  for (int i = 1; i <= 7; ++i) {
    const auto& link = chain.findLink("l" + std::to_string(i));
    world = world.compose(link->relativePose());
    EXPECT_TRUE(userMatrix(*link->visualCoordinate()).isApprox(world.isometry().matrix(), 1e-12)) << i;
    EXPECT_TRUE(userMatrix(*link->body()->obstacles()[0]).isApprox(world.isometry().matrix(), 1e-12));
  }
}

// Hidden or shown, every element's actor reads (through VTK alone, its actor held from before) where
// the latest walk placed it, and nothing moves between walks.
TEST_F(DynamicsTest, EveryActorReadsTheLatestWalk) {
  Chain chain;
  chain.setModel(lineChain(4));
  chain.showObstacles(true, std::vector<std::string>{"l2"});
  std::vector<std::pair<std::string, vtkProp3D*>> actors;
  for (int i = 1; i <= 4; ++i) {
    const auto& link = chain.findLink("l" + std::to_string(i));
    actors.emplace_back(link->name(), link->body()->obstacles()[0]->actor());
    actors.emplace_back(link->name(), link->visualCoordinate()->actor());
  }
  const auto check = [&](const std::string& when) {
    Pose world = chain.baseLink()->relativePose();
    std::map<std::string, Eigen::Matrix4d> expected;
    for (int i = 1; i <= 4; ++i) {
      const auto& link = chain.findLink("l" + std::to_string(i));
      world = world.compose(link->relativePose());
      expected[link->name()] = world.isometry().matrix();
    }
    for (const auto& [name, actor] : actors) {
      Eigen::Matrix4d got;
      vtkMatrix4x4* m = actor->GetMatrix();
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) got(r, c) = m->GetElement(r, c);
      }
      EXPECT_TRUE(got.isApprox(expected[name], 1e-12)) << when << " " << name;
    }
  };
  for (const double q : {0.3, -1.1}) {
    chain.setPositions(std::vector<double>(4, q));
    Chain::updateVisualElementsRecursive(*chain.baseLink(), Eigen::Isometry3d::Identity());
    check("after walk " + std::to_string(q));
  }
  // Positions set but not yet walked: every actor stays where the walk put it.
  std::vector<Eigen::Matrix4d> before;
  for (const auto& [name, actor] : actors) {
    before.push_back(Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(
        &actor->GetMatrix()->Element[0][0]));
  }
  chain.setPositions(std::vector<double>(4, 0.8));
  for (std::size_t k = 0; k < actors.size(); ++k) {
    EXPECT_EQ(Eigen::Matrix4d(Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(
                  &actors[k].second->GetMatrix()->Element[0][0])),
              before[k]);
  }
}

TEST_F(DynamicsTest, PositionsAndErrors) {
  Chain chain;
  chain.setModel(lineChain(3));
  EXPECT_EQ(chain.dofs(), 3);
  EXPECT_THROW(chain.setPositions({1, 2}), ValueError);
  EXPECT_EQ(chain.getPositions(), std::vector<double>(3, 0.0));
  EXPECT_THROW(chain.findLink("nobody"), KeyError);

  auto two_roots = std::make_shared<msg::Chain>();
  two_roots->add_bodies()->set_name("a");
  two_roots->add_bodies()->set_name("b");
  EXPECT_THROW(chain.setModel(two_roots), RuntimeError);
  EXPECT_EQ(chain.baseLink()->name(), "a");
}

TEST_F(DynamicsTest, CyclesAreRefusedAndMarksCleared) {
  auto a = std::make_shared<Link>(nullptr, "a");
  auto b = std::make_shared<Link>(nullptr, "b");
  auto c = std::make_shared<Link>(nullptr, "c");
  b->setParent(a);
  c->setParent(b);
  a->setParent(c);
  EXPECT_THROW(Chain::updateVisualElementsRecursive(*a, Eigen::Isometry3d::Identity()),
               RecursionError);
  // Break the cycle: the same links walk again.
  auto d = std::make_shared<Link>(nullptr, "d");
  d->addChild(b);
  EXPECT_THROW(Chain::updateVisualElementsRecursive(*d, Eigen::Isometry3d::Identity()),
               RecursionError);
  auto e = std::make_shared<Link>(nullptr, "e");
  auto f = std::make_shared<Link>(nullptr, "f");
  f->setParent(e);
  f->setParent(e);
  EXPECT_NO_THROW(Chain::updateVisualElementsRecursive(*e, Eigen::Isometry3d::Identity()));
  EXPECT_NO_THROW(Chain::updateVisualElementsRecursive(*e, Eigen::Isometry3d::Identity()));
}

// The hook stands for the bindings: it records which script's link it was handed and where.
std::vector<std::pair<std::string, Eigen::Vector3d>> handed;
void recordPlace(const Link& link, const Eigen::Isometry3d& parent_world) {
  handed.emplace_back(link.name(), parent_world.translation());
}
void recordPrint(const Link& link) { handed.emplace_back(link.name(), Eigen::Vector3d::Zero()); }

// A child list held elsewhere: sync replaces the core's list by `next` once.
struct ListedChildren : Link::HeldChildren {
  std::vector<std::shared_ptr<Link>> next;
  int syncs = 0;
  void sync(Link& link) override {
    ++syncs;
    if (!next.empty()) link.replaceChildren(std::move(next));
    next.clear();
  }
  void appended(const std::shared_ptr<Link>&) override {}
};

TEST_F(DynamicsTest, ScriptLinksAreHandedToTheirWalkInPlaceAndHeldListsFollowed) {
  const Link::ScriptWalks former = Link::scriptWalks();
  Link::scriptWalks() = {&recordPlace, &recordPrint};
  handed.clear();
  auto root = std::make_shared<Link>(nullptr, "root");
  auto scripted = std::make_shared<Link>(nullptr, "scripted");
  auto below = std::make_shared<Link>(nullptr, "below");
  auto after = std::make_shared<Link>(nullptr, "after");
  root->joint()->setBasePose(std::make_shared<Pose>(Eigen::Vector3d(1, 0, 0), Eigen::Vector3d::Zero()));
  scripted->setParent(root);
  below->setParent(scripted);
  after->setParent(root);
  scripted->setScriptPart(Link::kScriptJoint, true);
  auto listed = std::make_unique<ListedChildren>();
  ListedChildren& list = *listed;
  root->holdChildren(std::move(listed));
  for (int frame = 0; frame < 2; ++frame) {
    Chain::updateVisualElementsRecursive(*root, Eigen::Isometry3d::Identity());
  }
  ASSERT_EQ(handed.size(), 2u);  // once per walk, nothing below it walked by the core
  EXPECT_EQ(handed[0].first, "scripted");
  EXPECT_TRUE(handed[0].second.isApprox(Eigen::Vector3d(1, 0, 0)));
  EXPECT_EQ(list.syncs, 2);  // while the first walk orders the tree, then before the kept order
  EXPECT_TRUE(after->placement()->world().translation().isApprox(Eigen::Vector3d(1, 0, 0)));
  // The held list drops the script's link and takes `below`: the kept order follows.
  list.next = {after, below};
  handed.clear();
  Chain::updateVisualElementsRecursive(*root, Eigen::Isometry3d::Identity());
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(below->placement()->world().translation().isApprox(Eigen::Vector3d(1, 0, 0)));
  // The listing hands over a script's class and the children of one.
  below->setScriptPart(Link::kScriptClass, true);
  Chain::printLinkInfoRecursive(*root);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, "below");
  Link::scriptWalks() = former;
}

}  // namespace
}  // namespace pelmora
