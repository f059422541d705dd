/*
 * Keeps an effector's joint values beside its chain and passes each new set on to it. The gripper
 * puts one opening in front of that: open, close and setPositions lead to applyOpening, which
 * turns metres into six joint angles for the base class. Reading back inverts the mapping on the
 * first stored angle.
 */
#include "devices/effector.hpp"

#include "common/errors.hpp"
#include "common/files.hpp"

namespace pelmora {

Effector::Effector(std::string name, const std::string& resource_path, const std::string& file,
                   long long num_dof)
    : Item(std::move(name), resource_path, joinPath(resource_path, file)),
      num_dof_(num_dof),
      positions_(dofCount(num_dof)) {}

void Effector::applyPositions(const double* positions, std::size_t count) {
  positions_.store(positions, count);
  chain()->setPositions(positions, count);
}

std::vector<double> Effector::getPositions() const { return positions_.numbers(); }

// The base is initialised before constants_, so the file name and count are read before constants
// is moved from.
RobotiqGripper2F85::RobotiqGripper2F85(std::string name, const std::string& resource_path,
                                       Constants constants)
    : Effector(std::move(name), resource_path, constants.rel_pmo_filename, constants.num_dof),
      constants_(std::move(constants)) {}

void RobotiqGripper2F85::open() { setPositions({constants_.opened_m}); }

void RobotiqGripper2F85::close() { setPositions({constants_.closed_m}); }

void RobotiqGripper2F85::applyOpening(const double* positions, std::size_t count) {
  PELMORA_PRECONDITION(count == 1);
  if (count == 0) throw IndexError("list index out of range");
  // The product first, as the mapping is defined; the third and sixth joints turn the other way.
  const double p = constants_.offset_rad + (constants_.ratio_rad_per_m * positions[0]);
  // With the default constants an opening of 0.088 gives p = 0.8 - 0.8 = 0, and 0.0 gives p = 0.8.
  // The first entry must stay +p, because getPositions inverts it.
  const double joints[] = {p, p, -p, p, p, -p};
  Effector::applyPositions(joints, 6);
}

std::vector<double> RobotiqGripper2F85::getPositions() const {
  const std::vector<double> joints = storedPositions().numbers();
  if (joints.empty()) throw IndexError("index 0 is out of bounds for axis 0 with size 0");
  const double q = joints[0];
  return {(q - constants_.offset_rad) / constants_.ratio_rad_per_m};
}

}  // namespace pelmora
