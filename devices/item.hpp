#pragma once

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "common/errors.hpp"
#include "common/export.hpp"
#include "geometry/conversions.hpp"
#include "pelmora/msg/item.pb.h"
#include "scene/node.hpp"

namespace pelmora {

// message as T; TypeError "{what} must be {T}, not {type}" for a message of another type.
template <typename T>
const T& checkedMessage(const google::protobuf::Message& message, const char* what) {
  if (message.GetDescriptor() != T::descriptor()) {
    throw TypeError(std::string(what) + " must be " + T::descriptor()->name() + ", not " +
                    message.GetDescriptor()->name());
  }
  return static_cast<const T&>(message);
}

// A placed thing whose live state is its base pose; the base of desks, custom items and the
// device bases. Its state message type varies by class (ItemState, RobotState, CameraState):
// stateDescriptor() names it, and getState()/setState() always use exactly that type.
class PELMORA_API Item : public Node {
 public:
  using Node::Node;
  std::string type() const override { return "Item"; }

  // ItemState here: the base pose.
  virtual std::unique_ptr<google::protobuf::Message> getState() const;
  // TypeError for a message of another type; the item keeps a new Pose made from base_pose.
  virtual void setState(const google::protobuf::Message& state);
  virtual const google::protobuf::Descriptor* stateDescriptor() const;

 protected:
  // For state messages that carry only the base pose (ItemState, CameraState).
  template <typename State>
  std::unique_ptr<google::protobuf::Message> poseState() const;
  template <typename State>
  void applyPoseState(const google::protobuf::Message& message);
};

// Most joint values a robot or effector may declare: the stored vector starts as that many zeros,
// so an absurd count must be refused rather than allocated.
constexpr long long kMaxDofs = 1 << 16;

// num_dof as a count of stored positions; ValueError for a negative count or one above kMaxDofs.
PELMORA_API std::size_t dofCount(long long num_dof);

// The state of item as T (ItemState, RobotState, CameraState); TypeError when item's state is of
// another type.
template <typename T>
T stateOf(const Item& item) {
  std::unique_ptr<google::protobuf::Message> state = item.getState();
  return checkedMessage<T>(*state, "state");
}

template <typename State>
std::unique_ptr<google::protobuf::Message> Item::poseState() const {
  auto state = std::make_unique<State>();
  *state->mutable_base_pose() = pose3ToPb(*currentBasePose());
  return state;
}

template <typename State>
void Item::applyPoseState(const google::protobuf::Message& message) {
  const auto& state = checkedMessage<State>(message, "state");
  setBasePose(std::make_shared<Pose>(pbToPose3(state.base_pose())));
}

// A desk: geometry from one fixed model file of the resource folder; its model is empty.
class PELMORA_API Desk : public Item {
 public:
  static constexpr const char* kRelPmoFilename = "desk_description/desk.pmo";

  // Loads rel_pmo_filename joined to resource_path, with resource_path as the mesh folder
  // (AssertionError when either is missing). Cost: the model load.
  Desk(std::string name, const std::string& resource_path,
       const std::string& rel_pmo_filename = kRelPmoFilename);
  std::string type() const override { return "Desk"; }

  msg::Desk model() const { return msg::Desk(); }
};

}  // namespace pelmora
