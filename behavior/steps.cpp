/*
 * Moves step parameters between StepValue members and step messages. On the way out,
 * detail::writeTree calls writeStep, which assigns the result of getModel to the step's own field;
 * getModel reads the parameters at that moment, so a value held by an outside source is taken as
 * it stands then. On the way in, makeStep builds a step from its name and, where there are
 * parameters to read, passes the message to setModel, which overwrites them with plain values.
 * forEachSource reports the sources still held.
 */
#include "behavior/steps.hpp"

#include <utility>

#include "geometry/conversions.hpp"

namespace pelmora {

namespace {

// The comma fold runs over the values in argument order. A parameter that holds its own value has
// a null source and is passed over, so visit is not called with null.
template <typename... Values>
void visitSources(const Behavior::SourceVisitor& visit, const Values&... values) {
  const auto one = [&](const auto& value) {
    if (value.source()) visit(value.source());
  };
  (one(values), ...);
}

// A text field from a parameter: the core's own text is copied once, straight into the message.
void setText(std::string* field, const StepText& text) {
  // stored() is null while a source holds the text; value() then reads the source, and an
  // exception from that read ends getModel.
  if (const std::string* own = text.stored()) {
    *field = *own;
  } else {
    *field = text.value();
  }
}

}  // namespace

// The mutable accessor marks the field as set even when the message in it is empty, and that mark
// is what makeStep later tests to choose the class.
void InitializePerception::writeStep(msg::Behavior& out) const {
  *out.mutable_initialize_perception() = getModel();
}

void ShutdownPerception::writeStep(msg::Behavior& out) const {
  *out.mutable_shutdown_perception() = getModel();
}

CalibrateCameraFromMarker::CalibrateCameraFromMarker(std::string name, std::string camera,
                                                     std::string marker)
    : Behavior(std::move(name)), camera_(std::move(camera)), marker_(std::move(marker)) {}

msg::CalibrateCameraFromMarker CalibrateCameraFromMarker::getModel() const {
  msg::CalibrateCameraFromMarker m;
  setText(m.mutable_camera(), camera_);
  setText(m.mutable_marker(), marker_);
  return m;
}

// Each assignment builds a new StepValue from the message's text, which replaces the old one
// together with a source it held; later changes to the outside object no longer reach this step.
void CalibrateCameraFromMarker::setModel(const msg::CalibrateCameraFromMarker& model) {
  camera_ = model.camera();
  marker_ = model.marker();
}

// The right side of the assignment is evaluated first, so when a source fails to read inside
// getModel, the field in out has not been created by this call.
void CalibrateCameraFromMarker::writeStep(msg::Behavior& out) const {
  *out.mutable_calibrate_camera_from_marker() = getModel();
}

void CalibrateCameraFromMarker::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, camera_, marker_);
}

void GenerateGraspCandidates::writeStep(msg::Behavior& out) const {
  *out.mutable_generate_grasp_candidates() = getModel();
}

void GeneratePlaceCandidates::writeStep(msg::Behavior& out) const {
  *out.mutable_generate_place_candidates() = getModel();
}

void GenerateGraspPlacePairs::writeStep(msg::Behavior& out) const {
  *out.mutable_generate_grasp_place_pairs() = getModel();
}

GotoJointPositions::GotoJointPositions(std::string name, std::string robot,
                                       std::vector<double> positions,
                                       std::vector<double> joint_velocity_limits,
                                       std::vector<double> joint_acceleration_limits)
    : Behavior(std::move(name)),
      robot_(std::move(robot)),
      positions_(std::move(positions)),
      joint_velocity_limits_(std::move(joint_velocity_limits)),
      joint_acceleration_limits_(std::move(joint_acceleration_limits)) {
  // Checked on the members because the parameters have been moved from. Together the two
  // conditions tie all three lengths: 7 positions need 7 velocity and 7 acceleration limits, and
  // three empty vectors meet them as well.
  PELMORA_PRECONDITION(joint_velocity_limits_.value().size() == positions_.value().size());
  PELMORA_PRECONDITION(joint_acceleration_limits_.value().size() ==
                 joint_velocity_limits_.value().size());
}

// The vectors go through value(), a copy of the step's own vector or a new read of its source, so
// two calls can differ when the outside object changed in between.
msg::GotoJointPositions GotoJointPositions::getModel() const {
  msg::GotoJointPositions m;
  setText(m.mutable_robot(), robot_);
  *m.mutable_positions() = vectorxToPb(positions_.value());
  *m.mutable_joint_velocity_limits() = vectorxToPb(joint_velocity_limits_.value());
  *m.mutable_joint_acceleration_limits() = vectorxToPb(joint_acceleration_limits_.value());
  return m;
}

void GotoJointPositions::setModel(const msg::GotoJointPositions& model) {
  robot_ = model.robot();
  positions_ = pbToVectorX(model.positions());
  joint_velocity_limits_ = pbToVectorX(model.joint_velocity_limits());
  joint_acceleration_limits_ = pbToVectorX(model.joint_acceleration_limits());
}

void GotoJointPositions::writeStep(msg::Behavior& out) const {
  *out.mutable_goto_joint_positions() = getModel();
}

// One source held by two parameters is visited twice, once per reference, which is what a walk
// counting its holders needs.
void GotoJointPositions::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, robot_, positions_, joint_velocity_limits_, joint_acceleration_limits_);
}

GotoTaskRegion::GotoTaskRegion(std::string name, std::string robot, std::string item,
                               std::string task_region, std::vector<double> joint_velocity_limits,
                               std::vector<double> joint_acceleration_limits)
    : Behavior(std::move(name)),
      robot_(std::move(robot)),
      item_(std::move(item)),
      task_region_(std::move(task_region)),
      joint_velocity_limits_(std::move(joint_velocity_limits)),
      joint_acceleration_limits_(std::move(joint_acceleration_limits)) {
  // There is no positions vector to measure against here, so the limits are compared with each
  // other: 6 and 6 meet the condition, 6 and 7 do not, and two empty vectors do.
  PELMORA_PRECONDITION(joint_velocity_limits_.value().size() ==
                 joint_acceleration_limits_.value().size());
}

msg::GotoTaskRegion GotoTaskRegion::getModel() const {
  msg::GotoTaskRegion m;
  setText(m.mutable_robot(), robot_);
  setText(m.mutable_item(), item_);
  setText(m.mutable_task_region(), task_region_);
  *m.mutable_joint_velocity_limits() = vectorxToPb(joint_velocity_limits_.value());
  *m.mutable_joint_acceleration_limits() = vectorxToPb(joint_acceleration_limits_.value());
  return m;
}

// All five parameters are replaced, so no earlier value or source outlives the call, while the
// step's name and child list stay as they were.
void GotoTaskRegion::setModel(const msg::GotoTaskRegion& model) {
  robot_ = model.robot();
  item_ = model.item();
  task_region_ = model.task_region();
  joint_velocity_limits_ = pbToVectorX(model.joint_velocity_limits());
  joint_acceleration_limits_ = pbToVectorX(model.joint_acceleration_limits());
}

void GotoTaskRegion::writeStep(msg::Behavior& out) const {
  *out.mutable_goto_task_region() = getModel();
}

void GotoTaskRegion::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, robot_, item_, task_region_, joint_velocity_limits_,
               joint_acceleration_limits_);
}

InitializeController::InitializeController(std::string name, std::string robot)
    : Behavior(std::move(name)), robot_(std::move(robot)) {}

msg::InitializeController InitializeController::getModel() const {
  msg::InitializeController m;
  setText(m.mutable_robot(), robot_);
  return m;
}

void InitializeController::setModel(const msg::InitializeController& model) {
  robot_ = model.robot();
}

void InitializeController::writeStep(msg::Behavior& out) const {
  *out.mutable_initialize_controller() = getModel();
}

void InitializeController::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, robot_);
}

void ShutdownController::writeStep(msg::Behavior& out) const {
  *out.mutable_shutdown_controller() = getModel();
}

// Unlike in the goto steps, no length condition ties positions to another vector, so an empty one
// is stored as it is.
OpenGripper::OpenGripper(std::string name, std::string robot, std::vector<double> positions)
    : Behavior(std::move(name)), robot_(std::move(robot)), positions_(std::move(positions)) {}

msg::OpenGripper OpenGripper::getModel() const {
  msg::OpenGripper m;
  setText(m.mutable_robot(), robot_);
  *m.mutable_positions() = vectorxToPb(positions_.value());
  return m;
}

void OpenGripper::setModel(const msg::OpenGripper& model) {
  robot_ = model.robot();
  positions_ = pbToVectorX(model.positions());
}

void OpenGripper::writeStep(msg::Behavior& out) const { *out.mutable_open_gripper() = getModel(); }

void OpenGripper::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, robot_, positions_);
}

CloseGripper::CloseGripper(std::string name, std::string robot, std::string item,
                           std::vector<double> positions)
    : Behavior(std::move(name)),
      robot_(std::move(robot)),
      item_(std::move(item)),
      positions_(std::move(positions)) {}

// The parameters are read in the order below, and the first read that fails ends the call before
// the later ones run; the half-filled message is local and is lost with it.
msg::CloseGripper CloseGripper::getModel() const {
  msg::CloseGripper m;
  setText(m.mutable_robot(), robot_);
  setText(m.mutable_item(), item_);
  *m.mutable_positions() = vectorxToPb(positions_.value());
  return m;
}

void CloseGripper::setModel(const msg::CloseGripper& model) {
  robot_ = model.robot();
  item_ = model.item();
  positions_ = pbToVectorX(model.positions());
}

void CloseGripper::writeStep(msg::Behavior& out) const {
  *out.mutable_close_gripper() = getModel();
}

void CloseGripper::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, robot_, item_, positions_);
}

StartRecordingData::StartRecordingData(std::string name, std::string description)
    : Behavior(std::move(name)), description_(std::move(description)) {}

msg::StartRecordingData StartRecordingData::getModel() const {
  msg::StartRecordingData m;
  setText(m.mutable_description(), description_);
  return m;
}

void StartRecordingData::setModel(const msg::StartRecordingData& model) {
  description_ = model.description();
}

void StartRecordingData::writeStep(msg::Behavior& out) const {
  *out.mutable_start_recording_data() = getModel();
}

// With a single parameter, visit runs at most once, and not at all for a description the step
// holds itself.
void StartRecordingData::forEachSource(const SourceVisitor& visit) const {
  visitSources(visit, description_);
}

// makeStep rebuilds this step from the name and the presence of the field alone, so the field has
// to be set although nothing is read from inside it.
void StopRecordingData::writeStep(msg::Behavior& out) const {
  *out.mutable_stop_recording_data() = getModel();
}

}  // namespace pelmora
