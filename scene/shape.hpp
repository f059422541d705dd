#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>

#include "common/export.hpp"
#include "geometry/material.hpp"
#include "geometry/pose.hpp"
#include "pelmora/msg/shape.pb.h"
#include "scene/node.hpp"

namespace pelmora {

// The primitive solids an obstacle carries and the mesh file a surface draws, in metres. Values
// are taken as given: zero and negative sizes are written as they are.
namespace shape {

// Full edge lengths, centred on the frame it is placed in.
struct Box {
  double x = 1.0, y = 1.0, z = 1.0;
};
struct Sphere {
  double radius = 1.0;
};
// height: full length along the axis.
struct Cylinder {
  double radius = 1.0, height = 1.0;
};
// height: the straight part only; each hemispherical end adds the radius.
struct Capsule {
  double radius = 1.0, height = 1.0;
};
// An empty filename means no mesh; scale <= 0 keeps the file's own size.
struct Mesh {
  std::string filename;
  double scale = 0.0;
};

// No solid (monostate) writes an empty primitive message.
using Primitive = std::variant<std::monostate, Box, Sphere, Cylinder, Capsule>;

PELMORA_API msg::Box toModel(const Box& box);
PELMORA_API msg::Sphere toModel(const Sphere& sphere);
PELMORA_API msg::Cylinder toModel(const Cylinder& cylinder);
PELMORA_API msg::Capsule toModel(const Capsule& capsule);
PELMORA_API msg::Mesh toModel(const Mesh& mesh);
// Sets the one field of the solid's kind; none for monostate.
PELMORA_API msg::Primitive toModel(const Primitive& primitive);

PELMORA_API msg::Obstacle obstacleModel(const Primitive& primitive, const Pose& pose);

// A record of a script's own (an object of its own record class, or any object offering
// _getModel): the core writes the message the record itself gives, asked at every write.
template <typename Model>
class RecordModel {
 public:
  virtual ~RecordModel() = default;
  virtual Model model() const = 0;
};
template <typename Model>
using RecordModelPtr = std::shared_ptr<const RecordModel<Model>>;

// Attributes a script set to a value the core cannot hold, with the reason: the node's getModel
// raises TypeError with the first reason until each is given a value the core can hold.
class PELMORA_API UnwritableAttributes {
 public:
  void set(const std::string& name, std::string why) { reasons_[name] = std::move(why); }
  void clear(const std::string& name) { reasons_.erase(name); }
  void check() const;

 private:
  std::map<std::string, std::string> reasons_;
};

}  // namespace shape

// A node named "Obstacle" that places one primitive solid at pose within its own one-body chain
// (body named like the node, no joints). Drawn translucent red, hidden until shown.
class PELMORA_API Obstacle : public Node {
 public:
  // AssertionError (after the node is set up) when primitive holds no solid; then builds the
  // chain from getModel(). A null pose is a new identity pose. Cost: one link with its elements.
  explicit Obstacle(shape::Primitive primitive, std::shared_ptr<Pose> pose = nullptr);

  std::string type() const override { return "Obstacle"; }

  // New message of the current primitive and pose (pose read at the call).
  virtual msg::Obstacle getModel() const;
  // Gives the chain the one-body model (body named body_name) holding model; the chain keeps it
  // (later changes of the primitive or pose do not reach the drawn element).
  void setupChain(const std::string& body_name, const msg::Obstacle& model);

  const shape::Primitive& primitive() const { return primitive_; }
  // A script's solid is written as its own record gives it (null: as primitive() says).
  void setPrimitive(shape::Primitive primitive, shape::RecordModelPtr<msg::Primitive> record = {}) {
    primitive_ = std::move(primitive);
    primitive_record_ = std::move(record);
  }
  const shape::RecordModelPtr<msg::Primitive>& primitiveRecord() const { return primitive_record_; }
  const std::shared_ptr<Pose>& pose() const { return pose_; }
  // TypeError for null.
  void setPose(std::shared_ptr<Pose> pose);
  shape::UnwritableAttributes& unwritable() { return unwritable_; }

 private:
  shape::Primitive primitive_;
  shape::RecordModelPtr<msg::Primitive> primitive_record_;
  std::shared_ptr<Pose> pose_;
  shape::UnwritableAttributes unwritable_;
};

// A node named "Surface" that places one mesh file with a material at pose within its own
// one-body chain. Shown from the start. Its mesh folder is "./", so a relative file name is found
// from the process's current directory.
class PELMORA_API Surface : public Node {
 public:
  // Builds the chain, which loads the mesh: AssertionError when a named file does not exist,
  // ValueError "Unsupported file extension, '%s'." for an ending other than .stl, .obj, .ply.
  explicit Surface(shape::Mesh mesh = {}, std::shared_ptr<Pose> pose = nullptr,
                   Material material = {});

  std::string type() const override { return "Surface"; }

  virtual msg::Surface getModel() const;
  void setupChain(const std::string& body_name, const msg::Surface& model);

  const shape::Mesh& mesh() const { return mesh_; }
  // A script's mesh or material record is written as the record gives it (null: the fields).
  void setMesh(shape::Mesh mesh, shape::RecordModelPtr<msg::Mesh> record = {}) {
    mesh_ = std::move(mesh);
    mesh_record_ = std::move(record);
  }
  const shape::RecordModelPtr<msg::Mesh>& meshRecord() const { return mesh_record_; }
  const std::shared_ptr<Pose>& pose() const { return pose_; }
  void setPose(std::shared_ptr<Pose> pose);
  const Material& material() const { return material_; }
  void setMaterial(const Material& material, shape::RecordModelPtr<msg::Material> record = {}) {
    material_ = material;
    material_record_ = std::move(record);
  }
  const shape::RecordModelPtr<msg::Material>& materialRecord() const { return material_record_; }
  shape::UnwritableAttributes& unwritable() { return unwritable_; }

 private:
  shape::Mesh mesh_;
  shape::RecordModelPtr<msg::Mesh> mesh_record_;
  std::shared_ptr<Pose> pose_;
  Material material_;
  shape::RecordModelPtr<msg::Material> material_record_;
  shape::UnwritableAttributes unwritable_;
};

}  // namespace pelmora
