#include "workspace/fiducial.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "geometry/conversions.hpp"

namespace pelmora {
namespace {

// Plate thickness as a share of the edge, and the face's share of the edge (the rest is border).
constexpr double kThicknessShare = 0.02;
constexpr double kFaceShare = 0.75;
const Eigen::Vector3d kBorderRgb(0.05, 0.05, 0.05);
const Eigen::Vector3d kFaceRgb(0.95, 0.95, 0.95);

msg::Obstacle box(const Eigen::Vector3d& size, double z) {
  msg::Obstacle obstacle;
  *obstacle.mutable_pose() = pose3ToPb(Pose(Eigen::Vector3d(0, 0, z), Eigen::Vector3d::Zero()));
  *obstacle.mutable_primitive()->mutable_box()->mutable_size() = vector3ToPb(size);
  return obstacle;
}

}  // namespace

msg::FiducialState Fiducial::getState() const {
  msg::FiducialState state;
  *state.mutable_base_pose() = pose3ToPb(*basePose());
  return state;
}

void Fiducial::setState(const msg::FiducialState& state) {
  setBasePose(std::make_shared<Pose>(pbToPose3(state.base_pose())));
}

VisualMarker::VisualMarker(std::string name, long long marker_id, double size_m)
    : Fiducial(std::move(name)) {
  check(marker_id, size_m);
  marker_id_ = static_cast<int>(marker_id);
  size_m_ = size_m;
  buildChain();
  draw();
}

void VisualMarker::buildChain() {
  auto model = std::make_shared<msg::Chain>();
  msg::Body* body = model->add_bodies();
  body->set_name(name() + "-plate");
  for (const msg::Obstacle& plate : plates(size_m_)) *body->add_obstacles() = plate;
  chain()->setModel(std::move(model));
}

bool VisualMarker::holdsPlate() const {
  const std::shared_ptr<Link>& link = chain()->baseLink();
  const std::shared_ptr<msg::Chain>& model = chain()->model();
  return link && link->body() && link->body()->obstacles().size() == 2 && model &&
         model->bodies_size() == 1 && model->bodies(0).obstacles_size() == 2;
}

void VisualMarker::check(long long marker_id, double size_m) {
  if (marker_id < 0 || marker_id > kMaxMarkerId) {
    throw ValueError("marker_id must lie in [0, " + std::to_string(kMaxMarkerId) + "], not " +
                     std::to_string(marker_id));
  }
  if (!std::isfinite(size_m) || !(size_m > 0.0)) {
    throw ValueError("size_m must be a positive length in metres, not " + std::to_string(size_m));
  }
}

std::vector<msg::Obstacle> VisualMarker::plates(double size_m) {
  const double t = size_m * kThicknessShare;
  // The border plate lies below the face plane, the thin face square just on top of it.
  return {box({size_m, size_m, t}, -t / 2),
          box({size_m * kFaceShare, size_m * kFaceShare, t / 10}, t / 20)};
}

void VisualMarker::draw() {
  // Redrawing in place keeps the link hung; a chain replaced by a script has no plate to redraw.
  if (!holdsPlate()) {
    buildChain();
    reapplyBasePose();  // the new base link takes the marker's place
  }
  const std::shared_ptr<Link>& link = chain()->baseLink();
  const auto& obstacles = link->body()->obstacles();
  const std::vector<msg::Obstacle> shapes = plates(size_m_);
  // The plates go into the chain's message itself: a script's, when it holds one.
  const std::shared_ptr<ChainScriptModel> script = chain()->source()->script;
  const std::shared_ptr<msg::Chain> model = chain()->model();
  bool redrawn = false;
  for (std::size_t i = 0; i < obstacles.size() && i < shapes.size(); ++i) {
    const int entry = static_cast<int>(i);
    const std::string shape = shapes[i].SerializeAsString();
    if (obstacles[i]->model().SerializeAsString() != shape) {
      obstacles[i]->setModel(shapes[i]);
      redrawn = true;
    }
    if (model->bodies(0).obstacles(entry).SerializeAsString() != shape) {
      if (script) {
        script->write({{"bodies", 0}, {"obstacles", entry}}, shapes[i]);
      } else {
        *model->mutable_bodies(0)->mutable_obstacles(entry) = shapes[i];
      }
      redrawn = true;
    }
    obstacles[i]->setBasicProperties(i == 0 ? kBorderRgb : kFaceRgb, 1.0);
    obstacles[i]->show(true);
  }
  // The redrawn elements hand out their entries again.
  if (script && redrawn) chain()->holdScriptModel(script);
}

msg::VisualMarker VisualMarker::getModel() const {
  msg::VisualMarker model;
  model.set_marker_id(marker_id_);
  model.set_size_m(size_m_);
  return model;
}

void VisualMarker::setModel(const msg::VisualMarker& model) {
  check(model.marker_id(), model.size_m());
  marker_id_ = model.marker_id();
  size_m_ = model.size_m();
  draw();
}

}  // namespace pelmora
