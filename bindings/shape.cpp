// pelmora.shape: the shape records (real named tuples with a C++ _getModel), Obstacle and Surface.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/conversions.hpp"
#include "scene/shape.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Custom items (and so workspace and project files) write their shapes from C++: a script's own
// _getModel must be the one they get.
template <typename Base, typename Model>
class ScriptShape : public ScriptNode<Base> {
 public:
  using ScriptNode<Base>::ScriptNode;

  Model getModel() const override {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride<Base>(this, "_getModel")) {
      Model out;
      messageFromPython(override(), out);
      return out;
    }
    return Base::getModel();
  }
};

}  // namespace

template <>
struct pelmora::bind::NodeAliasOf<Obstacle> {
  using type = ScriptShape<Obstacle, msg::Obstacle>;
};
template <>
struct pelmora::bind::NodeAliasOf<Surface> {
  using type = ScriptShape<Surface, msg::Surface>;
};

namespace {

constexpr const char* kShapeSource = R"(
from typing import NamedTuple, Union

class Box(NamedTuple):
    """Box of full edge lengths x, y, z (metres), centred on its frame."""
    x: float = 1.0
    y: float = 1.0
    z: float = 1.0

class Sphere(NamedTuple):
    """Sphere of a radius (metres), centred on its frame."""
    radius: float = 1.0

class Cylinder(NamedTuple):
    """Cylinder of a radius and a full height along its axis (metres)."""
    radius: float = 1.0
    height: float = 1.0

class Capsule(NamedTuple):
    """Capsule: height is the straight part (metres); each end adds the radius."""
    radius: float = 1.0
    height: float = 1.0

Primitive = Union[Box, Sphere, Cylinder, Capsule]

class Mesh(NamedTuple):
    """Mesh file (STL, OBJ or PLY) and a uniform scale; 0 keeps the file's size."""
    filename: str = None
    scale: float = 0
)";

// The record classes, made once when the module loads and kept for the life of the process.
struct Records {
  py::handle box, sphere, cylinder, capsule, mesh, material;
};
Records gRecords;

double field(py::handle record, const char* name) { return messageDouble(record.attr(name)); }

shape::Box boxOf(py::handle r) { return {field(r, "x"), field(r, "y"), field(r, "z")}; }
shape::Sphere sphereOf(py::handle r) { return {field(r, "radius")}; }
shape::Cylinder cylinderOf(py::handle r) { return {field(r, "radius"), field(r, "height")}; }
shape::Capsule capsuleOf(py::handle r) { return {field(r, "radius"), field(r, "height")}; }

shape::Mesh meshOf(py::handle r) {
  py::object filename = r.attr("filename");
  shape::Mesh mesh;
  if (!filename.is_none()) mesh.filename = messageText(filename);
  mesh.scale = field(r, "scale");
  return mesh;
}

// The first of the four kinds the object is an instance of (subclasses included); no solid for
// anything else.
shape::Primitive primitiveOf(py::handle o) {
  if (py::isinstance(o, gRecords.box)) return boxOf(o);
  if (py::isinstance(o, gRecords.sphere)) return sphereOf(o);
  if (py::isinstance(o, gRecords.cylinder)) return cylinderOf(o);
  if (py::isinstance(o, gRecords.capsule)) return capsuleOf(o);
  return std::monostate{};
}

// A Pose is shared as it is (a script's subclass with its Python half, whose getters the core's
// messages read); anything else that behaves as one is read into a new pose.
std::shared_ptr<Pose> sharedPose(py::handle o) {
  if (py::isinstance<Pose>(o)) return holdObject<Pose>(o);
  return std::make_shared<Pose>(poseOf(o));
}

// The record class of the solid kind o is an instance of (subclasses included), else null.
py::handle solidClass(py::handle o) {
  for (py::handle cls : {gRecords.box, gRecords.sphere, gRecords.cylinder, gRecords.capsule}) {
    if (py::isinstance(o, cls)) return cls;
  }
  return py::handle();
}

bool exactly(py::handle o, py::handle cls) { return py::type::handle_of(o).is(cls); }

// A solid of a script's own record class: its _getModel is what a message takes.
bool scriptSolid(py::handle o) {
  py::handle kind = solidClass(o);
  return kind && !exactly(o, kind);
}

// The primitive message: an exact record read in C++, any other solid through its own _getModel,
// copied into the field of its kind; empty for an object of no solid kind.
msg::Primitive primitiveModelOf(py::handle o) {
  if (!scriptSolid(o)) return shape::toModel(primitiveOf(o));
  py::handle kind = solidClass(o);
  py::object model = o.attr("_getModel")();
  msg::Primitive out;
  if (kind.is(gRecords.box)) {
    messageFromPython(model, *out.mutable_box());
  } else if (kind.is(gRecords.sphere)) {
    messageFromPython(model, *out.mutable_sphere());
  } else if (kind.is(gRecords.cylinder)) {
    messageFromPython(model, *out.mutable_cylinder());
  } else {
    messageFromPython(model, *out.mutable_capsule());
  }
  return out;
}

// A script's record as the core holds it: its message is what write(record) gives, asked at
// every write of the node's model.
template <typename Model>
class HeldRecord : public shape::RecordModel<Model>, public HoldsPython {
 public:
  HeldRecord(py::handle record, Model (*write)(py::handle))
      : record_(py::reinterpret_borrow<py::object>(record)), write_(write) {}

  Model model() const override {
    py::gil_scoped_acquire gil;
    return write_(record_.get());
  }
  void pythonRefs(CoreWalk& walk) const override { walk.python(record_.slot()); }

 private:
  KeptPython<> record_;
  Model (*write_)(py::handle);
};

// The record's own _getModel, as a message of the field it fills.
template <typename Model>
Model ownModel(py::handle record) {
  Model out;
  messageFromPython(record.attr("_getModel")(), out);
  return out;
}

// Null for a record of our own class (the core reads its fields), else the record held as it is.
template <typename Model>
shape::RecordModelPtr<Model> scriptRecord(bool own, py::handle record,
                                          Model (*write)(py::handle) = &ownModel<Model>) {
  if (own) return nullptr;
  return std::make_shared<HeldRecord<Model>>(record, write);
}

py::object recordOf(const shape::Primitive& primitive) {
  if (const auto* b = std::get_if<shape::Box>(&primitive)) return gRecords.box(b->x, b->y, b->z);
  if (const auto* s = std::get_if<shape::Sphere>(&primitive)) return gRecords.sphere(s->radius);
  if (const auto* c = std::get_if<shape::Cylinder>(&primitive))
    return gRecords.cylinder(c->radius, c->height);
  if (const auto* c = std::get_if<shape::Capsule>(&primitive))
    return gRecords.capsule(c->radius, c->height);
  return py::none();
}

py::object recordOf(const shape::Mesh& mesh) {
  py::object filename = mesh.filename.empty() ? py::object(py::none()) : py::str(mesh.filename);
  return gRecords.mesh(filename, mesh.scale);
}

py::list rgb(const Eigen::Vector3d& v) {
  py::list out;
  for (int i = 0; i < 3; ++i) out.append(v[i]);
  return out;
}

py::object recordOf(const Material& m) {
  return gRecords.material(rgb(m.base_rgb), m.metallic_coefficient, m.roughness_coefficient,
                           m.coat_strength, m.coat_roughness, rgb(m.coat_rgb), m.base_ior,
                           m.coat_ior);
}

// Public attributes hold the objects a script gave (no copies), in the instance's dictionary; a
// node made by the core and never given one reports its core value. A new value also goes to the
// core, which C++ callers (a custom item's model) write from; one it cannot hold is still taken,
// as any attribute, and the core's model then fails as the node's own _getModel does.
template <typename T, typename Read, typename Write>
void defPublic(py::class_<T, NodeAlias<T>, std::shared_ptr<T>, Node>& cls, const char* name,
               Read read, Write write, const char* doc) {
  auto get = [name, read](py::handle self) -> py::object {
    py::dict attributes = self.attr("__dict__");
    if (attributes.contains(name)) return attributes[name];
    return read(self);
  };
  auto set = [name, write](py::handle self, py::handle value) {
    auto& unwritable = py::cast<T&>(self).unwritable();
    try {
      write(self, value);
      unwritable.clear(name);
    } catch (const std::exception& e) {
      unwritable.set(name, std::string(name) + " cannot be written: " + e.what());
    }
    py::dict attributes = self.attr("__dict__");
    attributes[name] = value;
  };
  cls.def_property(name, py::cpp_function(get), py::cpp_function(set), doc);
}

// The core builds the chain from its own message before the Python object exists. A script class
// that changes how the message is made, named or the chain set up, and a record of a script's
// class, get the node's own _setupChain run once its attributes are stored, so the chain draws
// what its _getModel gives.
template <typename T>
bool scriptChainSetup(py::handle self) {
  py::handle type = py::type::handle_of(self);
  py::handle base = py::type::of<T>();
  if (type.is(base)) return false;
  for (const char* name : {"name", "_getModel", "_setupChain"}) {
    if (!type.attr(name).is(base.attr(name))) return true;
  }
  return false;
}

// --- Obstacle --------------------------------------------------------------------------------

std::shared_ptr<Obstacle> buildObstacle(py::handle cls, py::handle primitive, py::handle pose) {
  shape::Primitive solid = primitiveOf(primitive);
  auto obstacle = makeNode<Obstacle>(cls, solid, sharedPose(pose));
  if (scriptSolid(primitive)) {
    obstacle->setPrimitive(std::move(solid), scriptRecord(false, primitive, &primitiveModelOf));
  }
  return obstacle;
}

void keepObstacleAttributes(py::handle self, py::handle primitive, py::handle pose) {
  py::dict attributes = self.attr("__dict__");
  attributes["primitive"] = primitive;
  attributes["pose"] = pose;
  if (scriptChainSetup<Obstacle>(self) || scriptSolid(primitive)) self.attr("_setupChain")();
}

// The primitive first, then the pose, as the message is made.
msg::Obstacle obstacleModelOf(py::handle self) {
  msg::Obstacle out;
  *out.mutable_primitive() = primitiveModelOf(self.attr("primitive"));
  *out.mutable_pose() = pose3ToPb(poseOf(self.attr("pose")));
  return out;
}

// --- Surface ---------------------------------------------------------------------------------

// A mesh or material of a script's own (any object offering _getModel) is written as it gives
// itself; the core draws the defaults until the node's _setupChain gives the chain its message.
void keepMesh(Surface& surface, py::handle mesh) {
  const bool own = exactly(mesh, gRecords.mesh);
  surface.setMesh(own ? meshOf(mesh) : shape::Mesh{}, scriptRecord<msg::Mesh>(own, mesh));
}

void keepMaterial(Surface& surface, py::handle material) {
  const bool own = exactly(material, gRecords.material);
  surface.setMaterial(own ? materialOf(material) : Material{},
                      scriptRecord<msg::Material>(own, material));
}

std::shared_ptr<Surface> buildSurface(py::handle cls, py::handle mesh, py::handle pose,
                                      py::handle material) {
  std::shared_ptr<Pose> shared = sharedPose(pose);
  const bool own_mesh = exactly(mesh, gRecords.mesh);
  const bool own_material = exactly(material, gRecords.material);
  shape::Mesh m = own_mesh ? meshOf(mesh) : shape::Mesh{};
  Material appearance = own_material ? materialOf(material) : Material{};
  auto surface = makeNode<Surface>(cls, std::move(m), std::move(shared), appearance);
  if (!own_mesh) keepMesh(*surface, mesh);
  if (!own_material) keepMaterial(*surface, material);
  return surface;
}

void keepSurfaceAttributes(py::handle self, py::handle mesh, py::handle pose, py::handle material) {
  py::dict attributes = self.attr("__dict__");
  attributes["mesh"] = mesh;
  attributes["pose"] = pose;
  attributes["material"] = material;
  if (scriptChainSetup<Surface>(self) || !exactly(mesh, gRecords.mesh) ||
      !exactly(material, gRecords.material)) {
    self.attr("_setupChain")();
  }
}

// In the order the message lists them: pose, mesh, material. An exact record is read in C++, any
// other object through its own _getModel.
msg::Surface surfaceModelOf(py::handle self) {
  msg::Surface out;
  *out.mutable_pose() = pose3ToPb(poseOf(self.attr("pose")));
  py::object mesh = self.attr("mesh");
  if (exactly(mesh, gRecords.mesh)) {
    *out.mutable_mesh() = shape::toModel(meshOf(mesh));
  } else {
    messageFromPython(mesh.attr("_getModel")(), *out.mutable_mesh());
  }
  py::object material = self.attr("material");
  if (exactly(material, gRecords.material)) {
    *out.mutable_material() = materialOf(material).toModel();
  } else {
    messageFromPython(material.attr("_getModel")(), *out.mutable_material());
  }
  return out;
}

// The chain's one-body model holds what the node's _getModel gives (a script override included).
template <typename T, typename Model>
void setupChain(py::handle self) {
  T& node = py::cast<T&>(self);
  const std::string body_name = node.currentName();
  Model model;
  messageFromPython(self.attr("_getModel")(), model);
  node.setupChain(body_name, model);
}

template <typename Result>
void attachModel(py::object cls, Result (*convert)(py::handle), const char* doc) {
  cls.attr("_getModel") = py::cpp_function(
      [convert](py::handle self) { return shape::toModel(convert(self)); }, py::is_method(cls),
      py::name("_getModel"), doc);
}

}  // namespace

PELMORA_MODULE(shape, m) {
  importModules({"pelmora.conversions", "pelmora.node", "pelmora.pose", "pelmora.material"});
  m.doc() = "Shape records, and Obstacle and Surface: nodes placing one solid or one mesh.";
  // Returned messages are harlix.api objects; make sure their modules are loaded.
  messageClass(msg::Obstacle::descriptor());
  messageClass(msg::Surface::descriptor());

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  py::exec(kShapeSource, ns);
  for (const char* name : {"Box", "Sphere", "Cylinder", "Capsule", "Primitive", "Mesh"}) {
    m.attr(name) = ns[name];
  }
  py::object material_class = py::module_::import("pelmora.material").attr("Material");
  auto kept = [&ns](const char* name) { return py::object(ns[name]).release(); };
  gRecords = {kept("Box"),  kept("Sphere"), kept("Cylinder"),
              kept("Capsule"), kept("Mesh"), material_class.inc_ref()};
  attachModel(ns["Box"], &boxOf, "New shape_pb2.Box whose size is x, y, z.");
  attachModel(ns["Sphere"], &sphereOf, "New shape_pb2.Sphere of the radius.");
  attachModel(ns["Cylinder"], &cylinderOf, "New shape_pb2.Cylinder of radius and height.");
  attachModel(ns["Capsule"], &capsuleOf, "New shape_pb2.Capsule of radius and height.");
  attachModel(ns["Mesh"], &meshOf, "New shape_pb2.Mesh; a filename of None is left empty.");

  // Defaults made once and shared by every call that omits them.
  py::object pose_class = py::module_::import("pelmora.pose").attr("Pose");
  py::object obstacle_pose = pose_class();
  py::object surface_pose = pose_class();
  py::object surface_mesh = gRecords.mesh();
  py::object surface_material = material_class();

  py::class_<Obstacle, NodeAlias<Obstacle>, std::shared_ptr<Obstacle>, Node> obstacle(
      m, "Obstacle", "A node placing one primitive solid at a pose; hidden until shown.");
  obstacle
      .def("__init__", nodeInit(&buildObstacle, &keepObstacleAttributes),
           py::detail::is_new_style_constructor(), py::arg("primitive"),
           py::arg("pose") = obstacle_pose,
           "Obstacle named \"Obstacle\" of a Box, Sphere, Cylinder or Capsule (AssertionError "
           "otherwise) placed at pose in the node's frame.")
      .def(
          "_getModel", [](py::handle self) { return obstacleModelOf(self); },
          "New shape_pb2.Obstacle of the current primitive and pose; an empty primitive when "
          "primitive is of no solid kind.")
      .def("_setupChain", &setupChain<Obstacle, msg::Obstacle>,
           "Give the chain its one-body model of the node's own _getModel().");
  defPublic(obstacle, "primitive",
            [](py::handle self) { return recordOf(py::cast<const Obstacle&>(self).primitive()); },
            [](py::handle self, py::handle value) {
              py::cast<Obstacle&>(self).setPrimitive(
                  primitiveOf(value), scriptRecord(!scriptSolid(value), value, &primitiveModelOf));
            },
            "The primitive record (the object given, not a copy).");
  defPublic(obstacle, "pose",
            [](py::handle self) { return py::cast(py::cast<const Obstacle&>(self).pose()); },
            [](py::handle self, py::handle value) {
              py::cast<Obstacle&>(self).setPose(sharedPose(value));
            },
            "The Pose of the solid in the frame of the node's base link.");

  py::class_<Surface, NodeAlias<Surface>, std::shared_ptr<Surface>, Node> surface(
      m, "Surface", "A node placing one mesh with a material at a pose; shown from the start.");
  surface
      .def("__init__", nodeInit(&buildSurface, &keepSurfaceAttributes),
           py::detail::is_new_style_constructor(), py::arg("mesh") = surface_mesh,
           py::arg("pose") = surface_pose, py::arg("material") = surface_material,
           "Surface named \"Surface\" drawing mesh (resolved from the current directory) with "
           "material at pose in the node's frame.")
      .def(
          "_getModel", [](py::handle self) { return surfaceModelOf(self); },
          "New shape_pb2.Surface of the current pose, mesh and material.")
      .def("_setupChain", &setupChain<Surface, msg::Surface>,
           "Give the chain its one-body model of the node's own _getModel().");
  defPublic(surface, "mesh",
            [](py::handle self) { return recordOf(py::cast<const Surface&>(self).mesh()); },
            [](py::handle self, py::handle value) { keepMesh(py::cast<Surface&>(self), value); },
            "The Mesh record (the object given, not a copy).");
  defPublic(surface, "pose",
            [](py::handle self) { return py::cast(py::cast<const Surface&>(self).pose()); },
            [](py::handle self, py::handle value) {
              py::cast<Surface&>(self).setPose(sharedPose(value));
            },
            "The Pose of the mesh in the frame of the node's base link.");
  defPublic(surface, "material",
            [](py::handle self) { return recordOf(py::cast<const Surface&>(self).material()); },
            [](py::handle self, py::handle value) { keepMaterial(py::cast<Surface&>(self), value); },
            "The Material record (the object given, not a copy).");
  guardBaseInit(obstacle);
  guardBaseInit(surface);
  collectableNodes(m, {"Obstacle", "Surface"});
}
