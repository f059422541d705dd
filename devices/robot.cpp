/*
 * Couples a loaded model with a stored joint vector and an optional effector, and converts them to
 * a state message and back. Joint values pass through applyPositions, which stores them before the
 * chain checks them; getPositions reads that store, not the chain. The arm class supplies its
 * constants to the same constructor and adds a network address.
 */
#include "devices/robot.hpp"

#include "common/errors.hpp"
#include "common/files.hpp"
#include "geometry/conversions.hpp"

namespace pelmora {

// The Item base is built first, so a missing file is reported before a num_dof out of range.
Robot::Robot(std::string name, const std::string& resource_path, const std::string& file,
             long long num_dof, std::string effector_interface_link,
             std::vector<std::string> display_link_frames)
    : Item(std::move(name), resource_path, joinPath(resource_path, file),
           std::move(display_link_frames)),
      num_dof_(num_dof),
      positions_(dofCount(num_dof)),
      effector_interface_link_(std::move(effector_interface_link)) {}

void Robot::setEffector(const NodePtr& effector) {
  effector_ = effector;
  addChild(effector, effector_interface_link_);
}

void Robot::applyPositions(const double* positions, std::size_t count) {
  // No comparison with num_dof_ here: 6 values for a chain expecting 7 are stored, the chain
  // throws, and getPositions() then returns those 6.
  positions_.store(positions, count);
  chain()->setPositions(positions, count);
}

std::vector<double> Robot::getPositions() const { return positions_.numbers(); }

const google::protobuf::Descriptor* Robot::stateDescriptor() const {
  return msg::RobotState::descriptor();
}

std::unique_ptr<google::protobuf::Message> Robot::getState() const {
  auto state = std::make_unique<msg::RobotState>();
  *state->mutable_base_pose() = pose3ToPb(*currentBasePose());
  *state->mutable_joint_positions() = vectorxToPb(getPositions());
  if (effector_) *state->mutable_effector_positions() = vectorxToPb(effector_->getPositions());
  return state;
}

void Robot::setState(const google::protobuf::Message& message) {
  // A wrong message type throws here, before pose or joints change.
  const auto& state = checkedMessage<msg::RobotState>(message, "state");
  setBasePose(std::make_shared<Pose>(pbToPose3(state.base_pose())));
  setPositions(pbToVectorX(state.joint_positions()));
  if (effector_) effector_->setPositions(pbToVectorX(state.effector_positions()));
}

KinovaGen3Robot7d::KinovaGen3Robot7d(std::string name, const std::string& resource_path,
                                     std::string ip_address, const Constants& constants)
    : Robot(std::move(name), resource_path, constants.rel_pmo_filename, constants.num_dof,
            constants.tool_interface_link, constants.display_link_frames),
      ip_address_(std::move(ip_address)) {}

// Built anew at each call, so edits to the result do not reach the robot.
msg::KinovaGen3Robot7d KinovaGen3Robot7d::model() const {
  msg::KinovaGen3Robot7d out;
  out.set_ip_address(ip_address_);
  if (keptAttributes()) keptAttributes()->write(out);
  return out;
}

}  // namespace pelmora
