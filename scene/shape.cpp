/*
 * Turns solids, meshes and materials into protobuf messages and wraps each node's message in a
 * chain of one body. Both nodes start the same way: the constructor stores the parts, asks
 * getModel for the message and passes it to setupChain, which hands a new model to the node's
 * chain. The setters change only the stored parts, so getModel shows a change at its next call
 * while the chain's model stays as it was until setupChain runs again.
 */
#include "scene/shape.hpp"

#include <type_traits>
#include <utility>

#include "common/errors.hpp"
#include "geometry/conversions.hpp"

namespace pelmora {
namespace shape {

msg::Box toModel(const Box& box) {
  msg::Box out;
  *out.mutable_size() = vector3ToPb({box.x, box.y, box.z});
  return out;
}

msg::Sphere toModel(const Sphere& sphere) {
  msg::Sphere out;
  out.set_radius(sphere.radius);
  return out;
}

// Message cannot be deduced from the argument, so callers name it; Solid can be any struct with
// radius and height.
template <typename Message, typename Solid>
Message radiusAndHeight(const Solid& solid) {
  Message out;
  out.set_radius(solid.radius);
  out.set_height(solid.height);
  return out;
}

msg::Cylinder toModel(const Cylinder& cylinder) {
  return radiusAndHeight<msg::Cylinder>(cylinder);
}

msg::Capsule toModel(const Capsule& capsule) { return radiusAndHeight<msg::Capsule>(capsule); }

msg::Mesh toModel(const Mesh& mesh) {
  msg::Mesh out;
  out.set_filename(mesh.filename);
  out.set_scale(mesh.scale);
  return out;
}

msg::Primitive toModel(const Primitive& primitive) {
  msg::Primitive out;
  // A mutable_ accessor marks its field as present even if nothing is written to it, so it is
  // called only in the branch of the kind held.
  if (const auto* box = std::get_if<Box>(&primitive)) {
    *out.mutable_box() = toModel(*box);
  } else if (const auto* sphere = std::get_if<Sphere>(&primitive)) {
    *out.mutable_sphere() = toModel(*sphere);
  } else if (const auto* cylinder = std::get_if<Cylinder>(&primitive)) {
    *out.mutable_cylinder() = toModel(*cylinder);
  } else if (const auto* capsule = std::get_if<Capsule>(&primitive)) {
    *out.mutable_capsule() = toModel(*capsule);
  }
  return out;
}

msg::Obstacle obstacleModel(const Primitive& primitive, const Pose& pose) {
  msg::Obstacle out;
  *out.mutable_pose() = pose3ToPb(pose);
  *out.mutable_primitive() = toModel(primitive);
  return out;
}

}  // namespace shape

namespace {

// One body named after the node, holding the node's own shape message, and no joints.
template <typename Model>
std::shared_ptr<msg::Chain> oneBodyChain(const std::string& name, const Model& model) {
  auto chain = std::make_shared<msg::Chain>();
  msg::Body* body = chain->add_bodies();
  body->set_name(name);
  // Must be if constexpr: the branch not taken would assign one message type to the other and fail
  // to compile.
  if constexpr (std::is_same_v<Model, msg::Obstacle>) {
    *body->add_obstacles() = model;
  } else {
    *body->add_surfaces() = model;
  }
  return chain;
}

// getModel dereferences pose_ without a check, so it must never be null; setPose refuses null for
// the same reason.
std::shared_ptr<Pose> orIdentity(std::shared_ptr<Pose> pose) {
  return pose ? std::move(pose) : std::make_shared<Pose>();
}

}  // namespace

void shape::UnwritableAttributes::check() const {
  // The map is sorted by attribute name, so with "pose" set before "material" it is still the
  // reason for "material" that is thrown.
  if (!reasons_.empty()) throw TypeError(reasons_.begin()->second);
}

Obstacle::Obstacle(shape::Primitive primitive, std::shared_ptr<Pose> pose) : Node("Obstacle") {
  PELMORA_PRECONDITION(!std::holds_alternative<std::monostate>(primitive));
  primitive_ = std::move(primitive);
  pose_ = orIdentity(std::move(pose));
  // Comes last because getModel reads the members set above. Inside a constructor the virtual call
  // runs this class's getModel, not a subclass's override.
  setupChain(name(), getModel());
}

msg::Obstacle Obstacle::getModel() const {
  unwritable_.check();
  msg::Obstacle out;
  *out.mutable_primitive() = primitive_record_ ? primitive_record_->model() : shape::toModel(primitive_);
  *out.mutable_pose() = pose3ToPb(*pose_);
  return out;
}

void Obstacle::setupChain(const std::string& body_name, const msg::Obstacle& model) {
  chain()->setModel(oneBodyChain(body_name, model));
}

void Obstacle::setPose(std::shared_ptr<Pose> pose) {
  if (!pose) throw TypeError("pose must be a Pose, not None");
  pose_ = std::move(pose);
}

Surface::Surface(shape::Mesh mesh, std::shared_ptr<Pose> pose, Material material)
    : Node("Surface"),
      mesh_(std::move(mesh)),
      pose_(orIdentity(std::move(pose))),
      material_(std::move(material)) {
  setupChain(name(), getModel());
}

msg::Surface Surface::getModel() const {
  unwritable_.check();
  msg::Surface out;
  *out.mutable_pose() = pose3ToPb(*pose_);
  *out.mutable_mesh() = mesh_record_ ? mesh_record_->model() : shape::toModel(mesh_);
  *out.mutable_material() = material_record_ ? material_record_->model() : material_.toModel();
  return out;
}

void Surface::setupChain(const std::string& body_name, const msg::Surface& model) {
  chain()->setModel(oneBodyChain(body_name, model));
}

void Surface::setPose(std::shared_ptr<Pose> pose) {
  if (!pose) throw TypeError("pose must be a Pose, not None");
  pose_ = std::move(pose);
}

}  // namespace pelmora
