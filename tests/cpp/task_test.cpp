/*
 * Checks how a task region turns six lower and six upper bounds into a box obstacle on its chain,
 * refuses bounds that are out of order, and copies its model into another region. The first three
 * bounds are positions and shape the box.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "scene/task.hpp"

namespace pelmora {
namespace {

Vector6d six(double a, double b, double c, double d, double e, double f) {
  Vector6d v;
  v << a, b, c, d, e, f;
  return v;
}

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([](LogLevel, const std::string&) {});
  }
};

TEST_F(TaskTest, BoxSpansThePositionBounds) {
  // The box size is upper minus lower, 0.4 in x, and its centre is the midpoint, (0 + 0.1) / 2 =
  // 0.05 in z.
  TaskRegion region("shelf", nullptr, six(0, 0, 0, -1, -1, -1), six(0.4, 0.2, 0.1, 1, 1, 1));
  const msg::Obstacle& box = region.chain()->model()->bodies(0).obstacles(0);
  EXPECT_EQ(region.chain()->baseLink()->name(), "shelf-body");
  EXPECT_DOUBLE_EQ(box.primitive().box().size().x(), 0.4);
  EXPECT_DOUBLE_EQ(box.pose().position().z(), 0.05);
  // A message with no field set serializes to nothing, so zero bytes means no rotation was
  // written.
  EXPECT_EQ(box.pose().orientation().ByteSizeLong(), 0u);
}

class TaskBoundsTest : public TaskTest, public ::testing::WithParamInterface<int> {};

TEST_P(TaskBoundsTest, LowerAboveUpperOrNaNIsRefused) {
  Vector6d min = Vector6d::Zero();
  min[GetParam()] = 1.0;
  EXPECT_THROW(TaskRegion("r", nullptr, min, Vector6d::Zero()), AssertionError);
  Vector6d nan = Vector6d::Zero();
  // NaN makes every ordered comparison false, so a check for lower above upper alone would let it
  // through.
  nan[GetParam()] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(TaskRegion("r", nullptr, Vector6d::Zero(), nan), AssertionError);
}

INSTANTIATE_TEST_SUITE_P(EveryIndex, TaskBoundsTest, ::testing::Range(0, 6));

TEST_F(TaskTest, ModelRoundTripGivesAPoseOfItsOwn) {
  auto pose = std::make_shared<Pose>(Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0, 0, 0.3));
  TaskRegion a("a", pose, six(0, 0, 0, 0, 0, 0), six(1, 2, 3, 0, 0, 0));
  TaskRegion b("b");
  b.setModel(a.getModel());
  EXPECT_EQ(b.getModel().SerializeAsString(), a.getModel().SerializeAsString());
  // Sharing the pose object would let a change to one region move the other.
  EXPECT_NE(b.basePose(), pose);
  EXPECT_EQ(b.chain()->baseLink()->joint()->basePose(), b.basePose());
  EXPECT_EQ(b.name(), "b");
}

}  // namespace
}  // namespace pelmora
