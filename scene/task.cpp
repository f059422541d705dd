/*
 * Keeps a task region's bounds and its drawn box in step. The constructor and setModel both store
 * the bounds, build the chain from them and then set the base pose, but only the constructor
 * checks the bounds. Assigning new bounds storage does not redraw the box; that takes another
 * setupChain.
 */
#include "scene/task.hpp"

#include <utility>

#include "common/errors.hpp"
#include "scene/shape.hpp"

namespace pelmora {

TaskRegion::TaskRegion(std::string name, std::shared_ptr<Pose> pose, const Vector6d& min,
                       const Vector6d& max)
    : TaskRegion(std::move(name), std::move(pose), std::make_shared<Bounds>(min),
                 std::make_shared<Bounds>(max)) {}

TaskRegion::TaskRegion(std::string name, std::shared_ptr<Pose> pose, std::shared_ptr<Bounds> min,
                       std::shared_ptr<Bounds> max)
    : Node(std::move(name)), min_(std::move(min)), max_(std::move(max)) {
  // The parameters min and max hide the member functions and are null after the move, so this-> is
  // needed here.
  const Vector6d lower = this->min();
  const Vector6d upper = this->max();
  // A NaN compares false, so it fails as well.
  for (int i = 0; i < 6; ++i) PELMORA_PRECONDITION(lower[i] <= upper[i]);
  setupChain();
  setBasePose(pose ? std::move(pose) : std::make_shared<Pose>());
}

msg::TaskRegion TaskRegion::getModel() const {
  msg::TaskRegion out;
  *out.mutable_pose() = pose3ToPb(*currentBasePose());
  *out.mutable_min() = spatial3ToPb(min());
  *out.mutable_max() = spatial3ToPb(max());
  return out;
}

void TaskRegion::setModel(const msg::TaskRegion& model) {
  min_ = std::make_shared<Bounds>(pbToSpatial3(model.min()));
  max_ = std::make_shared<Bounds>(pbToSpatial3(model.max()));
  setupChain();
  setBasePose(std::make_shared<Pose>(pbToPose3(model.pose())));
}

void TaskRegion::setupChain() {
  const Vector6d lower = min();
  const Vector6d upper = max();
  const Eigen::Vector3d size = upper.head<3>() - lower.head<3>();
  // Bounds of 0.2 and 0.6 on x give a size of 0.4 centred at 0.4.
  const Eigen::Vector3d centre = (upper.head<3>() + lower.head<3>()) / 2.0;
  auto model = std::make_shared<msg::Chain>();
  msg::Body* body = model->add_bodies();
  body->set_name(nameText() + "-body");
  *body->add_obstacles() = shape::obstacleModel(shape::Box{size.x(), size.y(), size.z()},
                                                Pose(centre, Eigen::Vector3d::Zero()));
  chain()->setModel(model);
  // The obstacle is fetched from the chain after setModel because the styling applies to the drawn
  // element, not to the message.
  const auto& obstacles = chain()->baseLink()->body()->obstacles();
  PELMORA_ASSERT(obstacles.size() == 1);
  obstacles.front()->setBasicProperties(Eigen::Vector3d(0, 0, 1), 0.2);
  showCoordinates(true);
  showObstacles(true);
}

}  // namespace pelmora
