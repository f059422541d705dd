#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/export.hpp"
#include "common/stored_values.hpp"
#include "devices/item.hpp"
#include "pelmora/msg/robot.pb.h"

namespace pelmora {

// An end effector: an item whose coordinates drive its own chain. It is built free-standing and
// becomes part of a robot when the robot mounts it.
class PELMORA_API Effector : public Item {
 public:
  // Loads file (joined to resource_path; an absolute file replaces it) with resource_path as the
  // mesh folder (AssertionError when either is missing; the chain's errors for bad content). The
  // stored coordinates start as num_dof zeros (ValueError outside 0..kMaxDofs) and are not
  // pushed to the chain. Cost: the model load.
  Effector(std::string name, const std::string& resource_path, const std::string& file,
           long long num_dof);
  std::string type() const override { return "Effector"; }

  long long numDofs() const { return num_dof_; }
  void setNumDofs(long long count) { num_dof_ = count; }

  // Stores the values, then hands them to the chain; a vector it refuses (ValueError "Chain
  // expected {} positions, {} were provided") stays stored, and the joints stay as they were.
  // O(number of joints).
  void setPositions(const std::vector<double>& positions) override {
    Effector::applyPositions(positions.data(), positions.size());
  }
  // This class's own setPositions on count values; no allocation while no array a script kept
  // refers to the stored buffer.
  void applyPositions(const double* positions, std::size_t count);
  // The coordinates the effector's users work with; for the base class the stored values.
  std::vector<double> getPositions() const override;

  // The stored values (those the bindings keep as a script's array included).
  StoredPositions& storedPositions() { return positions_; }
  const StoredPositions& storedPositions() const { return positions_; }

 private:
  long long num_dof_;
  StoredPositions positions_;
};

struct GripperConstants {
  long long num_dof = 1;
  std::string rel_pmo_filename = "robotiq_description/robotiq_2f_85/robotiq_2f_85.pmo";
  double offset_rad = 0.8;
  double ratio_rad_per_m = -9.090909090909092;
  double opened_m = 0.088;
  double closed_m = 0.0;
};

// The two-finger gripper: one coordinate, the opening in metres, mapped linearly onto the six
// joints of its model as p, p, -p, p, p, -p (p = offset + ratio * opening).
class PELMORA_API RobotiqGripper2F85 : public Effector {
 public:
  using Constants = GripperConstants;

  explicit RobotiqGripper2F85(std::string name, const std::string& resource_path,
                              Constants constants = Constants());
  std::string type() const override { return "RobotiqGripper2F85"; }

  void open();
  void close();

  // AssertionError unless exactly one value is given; nothing changes then.
  void setPositions(const std::vector<double>& positions) override {
    RobotiqGripper2F85::applyOpening(positions.data(), positions.size());
  }
  // The same on count values (what the bindings call for the class itself).
  void applyOpening(const double* positions, std::size_t count);
  // One value: the opening computed from the first stored joint angle.
  std::vector<double> getPositions() const override;

  const Constants& constants() const { return constants_; }

 private:
  Constants constants_;
};

}  // namespace pelmora
