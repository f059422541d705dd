/*
 * Supplies the default pose state of items, the limit check on joint counts, and the desk. A state
 * message of the wrong type is refused before the pose is replaced.
 */
#include "devices/item.hpp"

#include "common/files.hpp"

namespace pelmora {

std::unique_ptr<google::protobuf::Message> Item::getState() const {
  return poseState<msg::ItemState>();
}

void Item::setState(const google::protobuf::Message& message) {
  applyPoseState<msg::ItemState>(message);
}

const google::protobuf::Descriptor* Item::stateDescriptor() const {
  return msg::ItemState::descriptor();
}

std::size_t dofCount(long long num_dof) {
  // Must precede the cast below, which would wrap a negative count to a huge size; 0 and 65536
  // both pass.
  if (num_dof < 0) throw ValueError("negative dimensions are not allowed");
  if (num_dof > kMaxDofs) {
    throw ValueError("num_dof must not exceed " + std::to_string(kMaxDofs) + ", got " +
                     std::to_string(num_dof));
  }
  return static_cast<std::size_t>(num_dof);
}

Desk::Desk(std::string name, const std::string& resource_path,
           const std::string& rel_pmo_filename)
    : Item(std::move(name), resource_path, joinPath(resource_path, rel_pmo_filename)) {}

}  // namespace pelmora
