/*
 * Exercises robots, grippers and cameras built from small JSON models that are written to a
 * temporary folder. The fixture creates that folder and two line models before each test and
 * removes the folder afterwards. The tests then build devices on those files, push joint vectors
 * or state messages through them and read the values back. Several first provoke an error and then
 * inspect the same object, because what a failed call leaves behind is part of the expected
 * behaviour.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/log.hpp"
#include "devices/camera.hpp"
#include "devices/effector.hpp"
#include "devices/robot.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// A line of n + 1 bodies joined by n rotary joints; the last body is named "tip".
std::string lineModel(int n) {
  // For n = 3 the chain is b0, b1, b2, tip, joined by j1 to j3. The first body stands outside the
  // loop, so each later one can start with a comma, while joints need one only from the second on.
  std::string bodies = "{\"name\": \"b0\"}";
  std::string joints;
  for (int i = 1; i <= n; ++i) {
    const std::string child = i == n ? "tip" : "b" + std::to_string(i);
    bodies += ", {\"name\": \"" + child + "\"}";
    if (i > 1) joints += ", ";
    joints += "{\"name\": \"j" + std::to_string(i) + "\", \"parent\": \"b" + std::to_string(i - 1) +
              "\", \"child\": \"" + child + "\", \"dof\": \"ROTARY_1DOF\", \"axis\": {\"z\": 1}, " +
              "\"pose\": {\"position\": {\"z\": 0.1}}}";
  }
  return "{\"bodies\": [" + bodies + "], \"joints\": [" + joints + "]}";
}

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([](LogLevel, const std::string&) {});
    folder_ = fs::temp_directory_path() /
              ("pelmora_devices_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    write("arm.pmo", lineModel(3));
    write("hand.pmo", lineModel(6));
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // device opens the file.
    std::ofstream(folder_ / name) << text;
  }
  std::string folder() const { return folder_.string(); }

  fs::path folder_;
};

TEST_F(DevicesTest, RefusedJointVectorStaysStoredAndLeavesTheJoints) {
  auto robot = std::make_shared<Robot>("r", folder(), "arm.pmo", 3, "tip");
  robot->setPositions({0.1, 0.2, 0.3});
  // Two values cannot fill three joints. The robot still reports the refused vector, while its
  // chain keeps the last accepted one, so the two getters differ after the throw.
  EXPECT_THROW(robot->setPositions({1.0, 2.0}), ValueError);
  EXPECT_EQ(robot->getPositions(), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(robot->chain()->getPositions(), (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST_F(DevicesTest, GripperMapsOneOpeningOntoSixMirroredJoints) {
  GripperConstants constants;
  constants.rel_pmo_filename = "hand.pmo";
  auto gripper = std::make_shared<RobotiqGripper2F85>("g", folder(), constants);
  gripper->close();
  EXPECT_EQ(gripper->storedPositions().numbers(), (std::vector<double>{0.8, 0.8, -0.8, 0.8, 0.8, -0.8}));
  // Closed reads as negative zero. The sign bit is tested because -0.0 == 0.0 would hide a change
  // of sign.
  EXPECT_TRUE(std::signbit(gripper->getPositions()[0]));
  gripper->open();
  EXPECT_EQ(gripper->getPositions(), std::vector<double>{0.088});
  // Opening puts the joints at zero, and the mirrored third joint keeps its minus sign as -0.0.
  EXPECT_TRUE(std::signbit((gripper->storedPositions().numbers())[2]));
  EXPECT_THROW(gripper->setPositions({0.01, 0.02}), AssertionError);
  EXPECT_EQ(gripper->getPositions(), std::vector<double>{0.088});
}

TEST_F(DevicesTest, RobotStateCarriesTheEffectorAndRefusesOtherMessages) {
  GripperConstants constants;
  constants.rel_pmo_filename = "hand.pmo";
  auto robot = std::make_shared<Robot>("r", folder(), "arm.pmo", 3, "tip");
  auto gripper = std::make_shared<RobotiqGripper2F85>("g", folder(), constants);
  EXPECT_THROW(stateOf<msg::RobotState>(*gripper), TypeError);

  // Construction accepts the unknown link name; only mounting an effector looks it up.
  auto lost = std::make_shared<Robot>("r", folder(), "arm.pmo", 3, "no such link");
  // Kept and listed first, as a script's robot does; the link lookup fails after that.
  EXPECT_THROW(lost->setEffector(gripper), KeyError);
  EXPECT_EQ(lost->effector(), gripper);
  EXPECT_EQ(lost->children(), std::vector<NodePtr>{gripper});

  robot->setEffector(gripper);
  robot->setPositions({0.1, 0.2, 0.3});
  gripper->setPositions({0.044});
  const msg::RobotState state = stateOf<msg::RobotState>(*robot);
  // The message carries the gripper's single opening, not its six joint values. The assertion
  // stops the test before q(0) could read an empty field.
  ASSERT_EQ(state.effector_positions().q_size(), 1);
  EXPECT_DOUBLE_EQ(state.effector_positions().q(0), 0.044);

  auto other = std::make_shared<Robot>("o", folder(), "arm.pmo", 3, "tip");
  other->setEffector(std::make_shared<RobotiqGripper2F85>("h", folder(), constants));
  other->setState(state);
  EXPECT_EQ(other->getPositions(), (std::vector<double>{0.1, 0.2, 0.3}));
  const auto& mounted = static_cast<const Effector&>(*other->effector());
  // This gripper never had its opening set directly, so 0.044 can only have come through the
  // robot's state message.
  EXPECT_DOUBLE_EQ(mounted.getPositions()[0], 0.044);
  EXPECT_THROW(other->setState(msg::CameraState()), TypeError);

  // Any node mounts; one without positions fails the state where they are read.
  auto bare = std::make_shared<Robot>("b", folder(), "arm.pmo", 3, "tip");
  bare->setEffector(std::make_shared<Node>("n", folder(), (folder_ / "hand.pmo").string()));
  EXPECT_THROW(stateOf<msg::RobotState>(*bare), AttributeError);
  EXPECT_THROW(bare->setState(state), AttributeError);
}

TEST_F(DevicesTest, AbsurdJointCountsAreRefusedBeforeAllocation) {
  EXPECT_THROW(Robot("r", folder(), "arm.pmo", -1, "tip"), ValueError);
  // 1LL << 40 is about 1.1e12 joints; the expected error is ValueError, not a failed allocation.
  EXPECT_THROW(Effector("e", folder(), "hand.pmo", 1LL << 40), ValueError);
}

TEST_F(DevicesTest, CameraRefusesAFrameRateItsMessageCannotHold) {
  write("cam.pmo", "{\"bodies\": [{\"name\": \"c\"}]}");
  RealsenseSettings settings;
  // 1LL << 33 is 8589934592, beyond 32 bits. The constructor takes it, and the error comes when
  // model() builds the message.
  settings.frame_rate_fps = 1LL << 33;
  RealsenseD435i camera("c", folder(), settings, "cam.pmo");
  EXPECT_THROW(camera.model(), ValueError);
  msg::RealsenseD435i model;
  model.set_frame_rate_fps(60);
  // The failed model() call leaves the camera usable: setModel replaces the rate, and the next
  // model() succeeds with 60.
  camera.setModel(model);
  EXPECT_EQ(camera.settings().serial_number, std::string());
  EXPECT_EQ(camera.model().frame_rate_fps(), 60);
}

}  // namespace
}  // namespace pelmora
