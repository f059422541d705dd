#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/export.hpp"
#include "common/stored_values.hpp"
#include "devices/effector.hpp"
#include "devices/item.hpp"
#include "pelmora/msg/robot.pb.h"

namespace pelmora {

// A robot arm: an item whose joint values drive its chain, carrying at most one effector at a
// named link of its model. Its joint values cover its own chain only.
class PELMORA_API Robot : public Item {
 public:
  // Loads file (joined to resource_path; an absolute file replaces it) with resource_path as the
  // mesh folder (AssertionError when either is missing; the chain's errors for bad content). The
  // stored positions start as num_dof zeros (ValueError outside 0..kMaxDofs) and are not pushed
  // to the chain. Cost: the model load.
  Robot(std::string name, const std::string& resource_path, const std::string& file,
        long long num_dof, std::string effector_interface_link,
        std::vector<std::string> display_link_frames = {});
  std::string type() const override { return "Robot"; }

  // Makes effector the robot's effector, then mounts it as a child node at the interface link:
  // a mount that fails (KeyError for a link the model lacks, ValueError for a cycle) leaves it the
  // effector. A former effector stays mounted. Any node is taken: the state reads and writes its
  // positions through its own getPositions/setPositions (AttributeError for a node that has none).
  void setEffector(const NodePtr& effector);
  const NodePtr& effector() const { return effector_; }

  long long numDofs() const { return num_dof_; }
  void setNumDofs(long long count) { num_dof_ = count; }
  // The effector as a script assigned it: nothing is mounted.
  void keepEffector(NodePtr effector) { effector_ = std::move(effector); }
  const std::string& effectorInterfaceLink() const { return effector_interface_link_; }
  void setEffectorInterfaceLink(std::string name) { effector_interface_link_ = std::move(name); }

  // Stores the values, then hands them to the chain; a vector it refuses (ValueError "Chain
  // expected {} positions, {} were provided") stays stored, and the joints stay as they were.
  // O(number of joints).
  void setPositions(const std::vector<double>& positions) override {
    Robot::applyPositions(positions.data(), positions.size());
  }
  std::vector<double> getPositions() const override;
  // This class's own setPositions on count values (what the bindings call for the class itself);
  // no allocation while no array a script kept refers to the stored buffer.
  void applyPositions(const double* positions, std::size_t count);
  // The stored values (those the bindings keep as a script's array included).
  StoredPositions& storedPositions() { return positions_; }
  const StoredPositions& storedPositions() const { return positions_; }

  // RobotState: base pose, the joint positions from getPositions() and, with an effector
  // mounted, the effector's getPositions().
  std::unique_ptr<google::protobuf::Message> getState() const override;
  // Base pose, then joints, then (with an effector) the effector's positions, each applied as it
  // comes: a later refusal leaves the earlier steps applied. TypeError for another message type.
  void setState(const google::protobuf::Message& state) override;
  const google::protobuf::Descriptor* stateDescriptor() const override;

 private:
  long long num_dof_;
  StoredPositions positions_;
  std::string effector_interface_link_;
  NodePtr effector_;
};

struct ArmConstants {
  long long num_dof = 7;
  std::string rel_pmo_filename = "kinova_description/gen3/7dof/gen3_7dof.pmo";
  std::string tool_interface_link = "EndEffector_Link";
  std::vector<std::string> display_link_frames = {"base_link", "ToolFrame_Link"};
};

// The seven-joint arm; its network address is only kept and written into its model.
class PELMORA_API KinovaGen3Robot7d : public Robot {
 public:
  using Constants = ArmConstants;
  static constexpr const char* kDefaultIpAddress = "192.168.1.10";

  KinovaGen3Robot7d(std::string name, const std::string& resource_path,
                    std::string ip_address = kDefaultIpAddress, const Constants& constants = {});
  std::string type() const override { return "KinovaGen3Robot7d"; }

  const std::string& ipAddress() const { return ip_address_; }
  void setIpAddress(std::string address) { ip_address_ = std::move(address); }
  msg::KinovaGen3Robot7d model() const;
  void setModel(const msg::KinovaGen3Robot7d& model) { ip_address_ = model.ip_address(); }

 private:
  std::string ip_address_;
};

}  // namespace pelmora
