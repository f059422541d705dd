/*
 * Gives each single step a class over Behavior that ties a name and its parameters to one message
 * type. Code that holds only a Behavior goes through the virtual type(), kind(), writeStep() and
 * forEachSource(); getModel() and setModel() are not virtual and differ in message type, so they
 * need the concrete class. Parameters live in StepValue fields, read as copies and changed through
 * the accessors that return references. Steps without parameters inherit the base constructors and
 * return an empty message.
 */
#pragma once

// The single steps: perception, calibration, candidate generation, controller, recording, motion
// and gripper. Workspace objects are named by text only; nothing checks that they exist.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "behavior/behavior.hpp"

namespace pelmora {

using StepVector = StepValue<std::vector<double>>;
using StepText = StepValue<std::string>;

// With no parameters to hold, the class needs no constructor of its own and no setModel(), and it
// leaves forEachSource() to the base.
class PELMORA_API InitializePerception : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "InitializePerception"; }
  // Must name the same step as type(). A class copied from this one still compiles with either of
  // the two left unchanged, and then passes for the wrong step.
  StepKind kind() const override { return StepKind::kInitializePerception; }
  // The empty message is the complete model: there is no field to copy, so the message type alone
  // tells which step it is.
  msg::InitializePerception getModel() const { return {}; }
  // Being virtual, this lets a caller write a step into the common msg::Behavior without knowing
  // its class, which getModel() cannot do.
  void writeStep(msg::Behavior& out) const override;
};

// Holds no link to the step that started perception; the pairing rests on the order in the
// surrounding sequence.
class PELMORA_API ShutdownPerception : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "ShutdownPerception"; }
  StepKind kind() const override { return StepKind::kShutdownPerception; }
  msg::ShutdownPerception getModel() const { return {}; }
  void writeStep(msg::Behavior& out) const override;
};

class PELMORA_API CalibrateCameraFromMarker : public Behavior {
 public:
  // Name, camera and marker are all text, so swapped arguments still compile. The defaults allow a
  // step made from its name alone and filled later through the accessors or setModel().
  explicit CalibrateCameraFromMarker(std::string name, std::string camera = "",
                                     std::string marker = "");
  std::string type() const override { return "CalibrateCameraFromMarker"; }
  StepKind kind() const override { return StepKind::kCalibrateCameraFromMarker; }
  // Returns a copy, so editing the result leaves the step as it was; changes go through
  // cameraText().
  std::string camera() const { return camera_.value(); }
  // Refers to the field inside the step, so the reference must not be kept longer than the step
  // lives.
  StepText& cameraText() { return camera_; }
  std::string marker() const { return marker_.value(); }
  StepText& markerText() { return marker_; }
  msg::CalibrateCameraFromMarker getModel() const;
  void setModel(const msg::CalibrateCameraFromMarker& model);
  void writeStep(msg::Behavior& out) const override;
  // The classes with StepValue fields override this and the others do not, so a step that gains
  // its first such field needs the override as well.
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText camera_;
  StepText marker_;
};

// Has no field for an item or a robot, so the step itself cannot say what the candidates are for.
class PELMORA_API GenerateGraspCandidates : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "GenerateGraspCandidates"; }
  StepKind kind() const override { return StepKind::kGenerateGraspCandidates; }
  msg::GenerateGraspCandidates getModel() const { return {}; }
  void writeStep(msg::Behavior& out) const override;
};

class PELMORA_API GeneratePlaceCandidates : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "GeneratePlaceCandidates"; }
  StepKind kind() const override { return StepKind::kGeneratePlaceCandidates; }
  msg::GeneratePlaceCandidates getModel() const { return {}; }
  void writeStep(msg::Behavior& out) const override;
};

// Has no field that refers to the grasp and place steps. Their order in a sequence is what relates
// them; the benchmark programme puts this step after both.
class PELMORA_API GenerateGraspPlacePairs : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "GenerateGraspPlacePairs"; }
  StepKind kind() const override { return StepKind::kGenerateGraspPlacePairs; }
  msg::GenerateGraspPlacePairs getModel() const { return {}; }
  void writeStep(msg::Behavior& out) const override;
};

// Moves a robot to joint positions. The three vectors have one length at construction (one value
// per joint); values are carried unchanged, without unit conversion.
class PELMORA_API GotoJointPositions : public Behavior {
 public:
  // Both limits have the same type, so only their position keeps velocity apart from acceleration.
  // Seven positions call for seven values in each limit vector; with the defaults all three are
  // empty and so equally long.
  explicit GotoJointPositions(std::string name, std::string robot = "",
                              std::vector<double> positions = {},
                              std::vector<double> joint_velocity_limits = {},
                              std::vector<double> joint_acceleration_limits = {});
  std::string type() const override { return "GotoJointPositions"; }
  StepKind kind() const override { return StepKind::kGotoJointPositions; }
  std::string robot() const { return robot_.value(); }
  StepText& robotText() { return robot_; }
  // Copies the whole vector at each call. Keep the result in a local before iterating: begin() and
  // end() taken from two calls belong to different vectors.
  std::vector<double> positions() const { return positions_.value(); }
  StepVector& positionsVector() { return positions_; }
  std::vector<double> jointVelocityLimits() const { return joint_velocity_limits_.value(); }
  StepVector& jointVelocityLimitsVector() { return joint_velocity_limits_; }
  std::vector<double> jointAccelerationLimits() const { return joint_acceleration_limits_.value(); }
  StepVector& jointAccelerationLimitsVector() { return joint_acceleration_limits_; }
  msg::GotoJointPositions getModel() const;
  // Takes the vectors as the message gives them; their lengths are not checked again.
  void setModel(const msg::GotoJointPositions& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText robot_;
  // One index means the same joint in all three vectors, so reordering or dropping an entry in one
  // must be repeated in the others.
  StepVector positions_;
  StepVector joint_velocity_limits_;
  StepVector joint_acceleration_limits_;
};

// Moves a robot into a task region of an item; the two limit vectors have one length.
class PELMORA_API GotoTaskRegion : public Behavior {
 public:
  // Robot, item and region are neighbouring texts that the compiler cannot tell apart. Leaving out
  // both limits gives two empty vectors of equal length, while seven velocity limits alone would
  // stand against zero acceleration limits and break the one-length rule.
  explicit GotoTaskRegion(std::string name, std::string robot = "", std::string item = "",
                          std::string task_region = "",
                          std::vector<double> joint_velocity_limits = {},
                          std::vector<double> joint_acceleration_limits = {});
  std::string type() const override { return "GotoTaskRegion"; }
  StepKind kind() const override { return StepKind::kGotoTaskRegion; }
  std::string robot() const { return robot_.value(); }
  StepText& robotText() { return robot_; }
  std::string item() const { return item_.value(); }
  StepText& itemText() { return item_; }
  std::string taskRegion() const { return task_region_.value(); }
  StepText& taskRegionText() { return task_region_; }
  std::vector<double> jointVelocityLimits() const { return joint_velocity_limits_.value(); }
  StepVector& jointVelocityLimitsVector() { return joint_velocity_limits_; }
  std::vector<double> jointAccelerationLimits() const { return joint_acceleration_limits_.value(); }
  StepVector& jointAccelerationLimitsVector() { return joint_acceleration_limits_; }
  msg::GotoTaskRegion getModel() const;
  void setModel(const msg::GotoTaskRegion& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText robot_;
  StepText item_;
  StepText task_region_;
  StepVector joint_velocity_limits_;
  StepVector joint_acceleration_limits_;
};

// Names its robot by text, so a programme with several arms can hold one such step for each.
class PELMORA_API InitializeController : public Behavior {
 public:
  explicit InitializeController(std::string name, std::string robot = "");
  std::string type() const override { return "InitializeController"; }
  StepKind kind() const override { return StepKind::kInitializeController; }
  std::string robot() const { return robot_.value(); }
  StepText& robotText() { return robot_; }
  msg::InitializeController getModel() const;
  void setModel(const msg::InitializeController& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText robot_;
};

// Takes no robot, unlike InitializeController, so a step of this class cannot be aimed at one
// particular arm.
class PELMORA_API ShutdownController : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "ShutdownController"; }
  StepKind kind() const override { return StepKind::kShutdownController; }
  msg::ShutdownController getModel() const { return {}; }
  void writeStep(msg::Behavior& out) const override;
};

// Gripper steps: any number of finger positions.
class PELMORA_API OpenGripper : public Behavior {
 public:
  // No second vector has to match the positions, so a single value such as {0.04} is enough for a
  // gripper driven by one number.
  explicit OpenGripper(std::string name, std::string robot = "",
                       std::vector<double> positions = {});
  std::string type() const override { return "OpenGripper"; }
  StepKind kind() const override { return StepKind::kOpenGripper; }
  std::string robot() const { return robot_.value(); }
  StepText& robotText() { return robot_; }
  std::vector<double> positions() const { return positions_.value(); }
  StepVector& positionsVector() { return positions_; }
  msg::OpenGripper getModel() const;
  void setModel(const msg::OpenGripper& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText robot_;
  StepVector positions_;
};

class PELMORA_API CloseGripper : public Behavior {
 public:
  // The item comes before the positions, which makes them the fourth argument here but the third
  // in OpenGripper; mind this when turning one call into the other.
  explicit CloseGripper(std::string name, std::string robot = "", std::string item = "",
                        std::vector<double> positions = {});
  std::string type() const override { return "CloseGripper"; }
  StepKind kind() const override { return StepKind::kCloseGripper; }
  std::string robot() const { return robot_.value(); }
  StepText& robotText() { return robot_; }
  std::string item() const { return item_.value(); }
  StepText& itemText() { return item_; }
  std::vector<double> positions() const { return positions_.value(); }
  StepVector& positionsVector() { return positions_; }
  msg::CloseGripper getModel() const;
  void setModel(const msg::CloseGripper& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText robot_;
  StepText item_;
  StepVector positions_;
};

class PELMORA_API StartRecordingData : public Behavior {
 public:
  // With the name alone the description is empty text, and the step keeps no mark of whether it
  // was left out or given as empty.
  explicit StartRecordingData(std::string name, std::string description = "");
  std::string type() const override { return "StartRecordingData"; }
  StepKind kind() const override { return StepKind::kStartRecordingData; }
  std::string description() const { return description_.value(); }
  StepText& descriptionText() { return description_; }
  msg::StartRecordingData getModel() const;
  void setModel(const msg::StartRecordingData& model);
  void writeStep(msg::Behavior& out) const override;
  void forEachSource(const SourceVisitor& visit) const override;

 private:
  StepText description_;
};

// Carries neither a description nor a handle of the recording, so it cannot choose between several
// that were started.
class PELMORA_API StopRecordingData : public Behavior {
 public:
  using Behavior::Behavior;
  std::string type() const override { return "StopRecordingData"; }
  StepKind kind() const override { return StepKind::kStopRecordingData; }
  msg::StopRecordingData getModel() const { return {}; }
  void writeStep(msg::Behavior& out) const override;
};

}  // namespace pelmora
