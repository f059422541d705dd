/*
 * Checks the tree that nodes form when mounted on each other: listing, hanging on a body's link,
 * printing, cycle refusal and release. The modelled() helper gives a node one body named after it,
 * so tests mount with names such as "top-body". addChild refuses a cycle before changing anything;
 * after that the child is recorded, and it stays recorded even if finding the link or hanging on
 * it fails. The deep tests use thousands of nodes, where work that recurses along the chain could
 * exhaust the stack.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "scene/node.hpp"
#include "tests/cpp/test_names.hpp"

namespace pelmora {
namespace {

// Overrides only the type name, to show that the printed tree asks each node for it.
class Derived : public Node {
 public:
  using Node::Node;
  std::string type() const override { return "Derived"; }
};

// A node whose chain holds one body (and so one base link) named after the node.
template <typename T = Node>
std::shared_ptr<T> modelled(const std::string& name) {
  auto node = std::make_shared<T>(name);
  auto model = std::make_shared<msg::Chain>();
  model->add_bodies()->set_name(name + "-body");
  node->chain()->setModel(model);
  return node;
}

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty sink drops whatever the node code logs during these tests.
    setLogSink([](LogLevel, const std::string&) {});
  }
};

TEST_F(NodeTest, TextTreeUsesEachClassName) {
  auto root = modelled("root");
  auto a = modelled<Derived>("a");
  auto b = modelled("b");
  root->addChild(a, "root-body");
  a->addChild(b, "a-body");
  // The argument is the starting level, two spaces each: root is indented by two, a by four and b
  // by six.
  EXPECT_EQ(root->str(1), "  'root' (type=Node)\n    'a' (type=Derived)\n      'b' (type=Node)\n");
  EXPECT_EQ(b->parent(), a);
}

struct CycleCase {
  const char* what;
  int parent;  // index of the node mounted on: 0 top, 1 middle, 2 bottom
};

void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.what; }

class NodeCycleTest : public NodeTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(NodeCycleTest, RefusedBeforeAnythingChanges) {
  auto top = modelled("top");
  auto middle = modelled("middle");
  auto bottom = modelled("bottom");
  top->addChild(middle, "top-body");
  middle->addChild(bottom, "middle-body");
  const std::shared_ptr<Node> nodes[] = {top, middle, bottom};
  // Mounting top on itself, its child or its grandchild would close a loop of one, two or three
  // nodes.
  const auto& parent = nodes[GetParam().parent];
  EXPECT_THROW(parent->addChild(top, parent->name() + "-body"), ValueError) << GetParam().what;
  EXPECT_EQ(top->str(0),
            "'top' (type=Node)\n  'middle' (type=Node)\n    'bottom' (type=Node)\n");
  EXPECT_EQ(top->parent(), nullptr);
  // Top and middle already carry one child link, bottom none. A link hung before the refusal would
  // make the count one higher.
  EXPECT_EQ(parent->chain()->baseLink()->children().size(), GetParam().parent == 2 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cycles, NodeCycleTest,
                         ::testing::Values(CycleCase{"itself", 0}, CycleCase{"child", 1},
                                           CycleCase{"grandchild", 2}),
                         [](const auto& info) { return test::identifier(info.param.what); });

// The cycle check also walks up from the new parent through every node it was mounted on, not
// only the last one; shared subtrees stay allowed.
TEST_F(NodeTest, CycleThroughAnyEarlierParentIsRefused) {
  auto top = modelled("top");
  auto side = modelled("side");
  auto shared = modelled("shared");
  auto low = modelled("low");
  top->addChild(shared, "top-body");
  side->addChild(shared, "side-body");  // shared's last parent is side
  shared->addChild(low, "shared-body");
  // The way up from low is shared, then side and top. Following only the last parent would reach
  // side and miss top.
  EXPECT_THROW(low->addChild(top, "low-body"), ValueError);
  EXPECT_THROW(low->addChild(side, "low-body"), ValueError);
  EXPECT_THROW(shared->addChild(top, "shared-body"), ValueError);
  // Low becomes reachable from side by two ways, which is sharing and not a cycle.
  EXPECT_NO_THROW(side->addChild(low, "side-body"));
  EXPECT_NO_THROW(top->addChild(side, "top-body"));
  // Checked again now that low and side have gained further parents.
  EXPECT_THROW(low->addChild(top, "low-body"), ValueError);
  EXPECT_TRUE(low->children().empty());
}

// A deep chain mounted from the bottom up (each node once its subtree is complete) is accepted,
// and the whole chain is still refused below its own bottom.
TEST_F(NodeTest, DeepChainMountedBottomUp) {
  std::vector<NodePtr> nodes;
  for (int i = 0; i < 3000; ++i) nodes.push_back(modelled("n" + std::to_string(i)));
  // Starts at the far end, so the node mounted on has no parent yet and an upward check ends at
  // once. Walking down the child's subtree instead would visit about 3000 * 3000 / 2 = 4.5 million
  // nodes in all.
  for (int i = 2999; i > 0; --i) nodes[i - 1]->addChild(nodes[i], nodes[i - 1]->name() + "-body");
  // Here the upward walk has to pass the whole chain, from the last node to the first.
  EXPECT_THROW(nodes.back()->addChild(nodes.front(), "n2999-body"), ValueError);
  EXPECT_NO_THROW(nodes.back()->addChild(modelled("leaf"), "n2999-body"));
}

TEST_F(NodeTest, FailedLookupOrHangingLeavesTheChildListedHangingNowhere) {
  auto parent = modelled("p");
  auto child = modelled("c");
  auto bare = std::make_shared<Node>("bare");
  // The parent has no body of this name, so there is no link to hang on.
  EXPECT_THROW(parent->addChild(child, "elsewhere"), KeyError);
  // The body exists, but bare has no model and so no base link that could be hung.
  EXPECT_THROW(parent->addChild(bare, "p-body"), AttributeError);
  // Both failed children are listed, in the order of the calls.
  EXPECT_EQ(parent->children(), (std::vector<NodePtr>{child, bare}));
  EXPECT_EQ(child->parent(), parent);
  EXPECT_EQ(bare->parent(), parent);
  EXPECT_TRUE(parent->chain()->baseLink()->children().empty());
  EXPECT_EQ(child->chain()->baseLink()->parent(), nullptr);
  // Recorded, so the listed child may not take its parent below it.
  EXPECT_THROW(child->addChild(parent, "c-body"), ValueError);
}

// Hangs itself its own way, as a script subclass overriding _setParentLink may.
class SelfHanging : public Node {
 public:
  using Node::Node;
  // Notes the link before it may throw, so refused attempts are recorded too, and never calls the
  // base version.
  void setParentLink(const std::shared_ptr<Link>& link) override {
    hung.push_back(link);
    if (refuse) throw ValueError("refused");
  }
  std::vector<std::shared_ptr<Link>> hung;
  bool refuse = false;
};

TEST_F(NodeTest, AddChildHangsThroughTheChildsOwnOperationAndUndoesAFailure) {
  auto parent = modelled("p");
  auto former = modelled("former");
  auto child = modelled<SelfHanging>("c");
  former->addChild(child, "former-body");
  parent->addChild(child, "p-body");
  // One entry for each mount, in order, each the base link of the parent's chain, whose only body
  // was named.
  EXPECT_EQ(child->hung, (std::vector<std::shared_ptr<Link>>{former->chain()->baseLink(),
                                                             parent->chain()->baseLink()}));
  EXPECT_EQ(child->parent(), parent);
  auto refusing = modelled<SelfHanging>("r");
  refusing->refuse = true;
  EXPECT_THROW(parent->addChild(refusing, "p-body"), ValueError);
  // The error reaches the caller, yet the child stays listed and keeps its parent, as after a
  // failed lookup.
  EXPECT_EQ(parent->children(), (std::vector<NodePtr>{child, refusing}));
  EXPECT_EQ(refusing->parent(), parent);
}

TEST_F(NodeTest, BasePoseIsSharedWithTheJoint) {
  auto node = modelled("n");
  auto pose = std::make_shared<Pose>(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d::Zero());
  // These compare pointers. At first node and joint hold different Pose objects; setBasePose makes
  // both hold the given one.
  EXPECT_NE(node->basePose(), node->chain()->baseLink()->joint()->basePose());
  node->setBasePose(pose);
  EXPECT_EQ(node->basePose(), pose);
  EXPECT_EQ(node->chain()->baseLink()->joint()->basePose(), pose);
  // Null is refused before anything is replaced, so the former pose stays.
  EXPECT_THROW(node->setBasePose(nullptr), TypeError);
  EXPECT_EQ(node->basePose(), pose);
}

TEST_F(NodeTest, NoLinksWithoutModel) {
  Node node("n");
  EXPECT_EQ(node.meshFilePath(), "./");
  EXPECT_THROW(node.setParentLink(std::make_shared<Link>()), AttributeError);
  EXPECT_TRUE(node.visualGroup()->members().empty());
  // The constructor itself checks that the mesh folder and the model file exist.
  EXPECT_THROW(Node("n", "./no/such/folder"), AssertionError);
  EXPECT_THROW(Node("n", "./", "./no/such/model.pmo"), AssertionError);
}

TEST_F(NodeTest, DeepMountChainsReleaseIteratively) {
  // Deeper than a recursive print or release would survive comfortably on a small stack.
  auto top = modelled("n");
  std::shared_ptr<Node> upper = top;
  std::shared_ptr<Node> middle;
  for (int i = 0; i < 30000; ++i) {
    auto lower = modelled("n");
    upper->addChild(lower, "n-body");
    upper = lower;
    // Taken at index 28000, so the part from here down has 30000 - 28000 = 2000 nodes, one printed
    // line each.
    if (i == 28000) middle = lower;
  }
  // Drops the extra handle on the lowest node, which would otherwise outlive the release below.
  upper.reset();
  const std::string text = middle->str(0);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2000);
  middle.reset();
  // With upper and middle let go, this is the test's last handle, so the whole chain is released
  // from here.
  top.reset();
}

}  // namespace
}  // namespace pelmora
