// pelmora.dynamics: joints, bodies, links and chains, forward kinematics and model files.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common/fast_call.hpp"
#include "bindings/common/link_names.hpp"
#include "bindings/common/mapping_view.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/files.hpp"
#include "dynamics/chain.hpp"
#include "visual/group.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// PM_OBJECT_FILE_EXT, read once when the module loads.
std::string& objectFileExtension() {
  static auto* ext = new std::string();
  return *ext;
}

// A list the core holds, handed out live: one taken earlier sees later entries.
template <typename T>
class HeldListAdapter : public SequenceAdapter {
 public:
  explicit HeldListAdapter(std::shared_ptr<const std::vector<std::shared_ptr<T>>> list)
      : list_(std::move(list)) {}
  std::size_t size() const override { return list_->size(); }
  py::object get(std::size_t index) const override { return py::cast((*list_)[index]); }

 private:
  std::shared_ptr<const std::vector<std::shared_ptr<T>>> list_;
};

template <typename T>
py::object liveList(std::shared_ptr<const std::vector<std::shared_ptr<T>>> list) {
  return makeSequenceView(std::make_unique<HeldListAdapter<T>>(std::move(list)));
}

// The three show switches share their argument handling: the list is checked before anything
// changes.
auto showSwitch(void (Chain::*method)(bool, const Chain::LinkSelection&)) {
  return [method](Chain& self, py::handle show, py::handle link_names) {
    const bool value = toBool(show);
    py::list names = argList(link_names, "link_names");
    (self.*method)(value, linkSelection(names.ptr()));
  };
}

// The long half of a build (mesh files, links, joints) runs without the interpreter lock: it
// touches no Python object and no chain, and the log sink takes the lock for each line itself.
// The chain itself is changed only under the lock, so other threads never see it half built.
Chain::Parts buildWithoutLock(const std::shared_ptr<msg::Chain>& model, const std::string& folder) {
  py::gil_scoped_release release;
  return Chain::buildParts(model, folder);
}

// _Chain._updateVisualElementsRecursive(link, base_pose) with a link and a pose of exactly the
// bound classes, once per frame.
bool fastWalk(PyObject* const* args, Py_ssize_t nargs, PyObject** result) {
  static PyTypeObject* const link_type = boundType<Link>();
  static PyTypeObject* const pose_type = boundType<Pose>();
  if (nargs != 2) return false;
  const Link* link = exactValue<Link>(args[0], link_type);
  const Pose* base = exactValue<Pose>(args[1], pose_type);
  if (!link || !base) return false;
  Chain::updateVisualElementsRecursive(*link, base->isometry());
  *result = Py_NewRef(Py_None);
  return true;
}

}  // namespace

PELMORA_MODULE(dynamics, m) {
  importModules({"pelmora.conversions", "pelmora.visual", "pelmora.pose"});
  objectFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_OBJECT_FILE_EXT").cast<std::string>();
  m.doc() = "Kinematic chains: joints, bodies, links, forward kinematics and model files.";

  py::class_<Joint, std::shared_ptr<Joint>>(m, "_Joint",
                                            "Fixed base pose composed with a motion pose.")
      .def(py::init<>(), "A fixed joint at the identity.")
      .def(
          "_getModel", [](const Joint& self) { return *self.model(); },
          "The held dynamics_pb2.Joint (a copy: messages cross by value).")
      .def(
          "_setModel",
          [](Joint& self, const msg::Joint& model) {
            self.setModel(std::make_shared<msg::Joint>(model));
          },
          py::arg("model"), "Take a joint message; resets base pose, motion and positions.")
      .def("setBasePose", &Joint::setBasePose, py::arg("pose").none(false),
           "Keep this Pose object (not a copy) as the fixed part.")
      .def("pose", &Joint::pose, "New Pose: base pose composed with the motion pose.")
      .def("dofs", &Joint::dofs, "Number of position values of the joint's kind.")
      .def(
          "getPositions", [](const Joint& self) { return sharedView(self.positions()); },
          "The stored position values.")
      .def(
          "setPositions",
          [](Joint& self, py::handle positions) { self.setPositions(arrayLikeN(positions)); },
          py::arg("positions"), "Store position values and move the motion pose.");

  py::class_<Body, std::shared_ptr<Body>>(m, "_Body", "The surfaces and obstacles of one link.")
      .def(py::init<>(), "An empty body.")
      .def(
          "_getModel", [](const Body& self) { return *self.model(); },
          "The held dynamics_pb2.Body (a copy: messages cross by value).")
      .def(
          "_setModel",
          [](Body& self, const msg::Body& model, py::handle mesh_file_path) {
            const std::string path = pathText(mesh_file_path, "mesh_file_path");
            self.setModel(std::make_shared<msg::Body>(model), path);
          },
          py::arg("model"), py::arg("mesh_file_path"),
          "Take a body message and build its elements; meshes resolve against mesh_file_path.")
      .def("name", &Body::name, "The body message's name.")
      .def(
          "getVisualSurfaces", [](const Body& self) { return liveList(self.surfaceList()); },
          "The visual surface elements, in model order: a live list, which a rebuild replaces.")
      .def(
          "getVisualObstacles", [](const Body& self) { return liveList(self.obstacleList()); },
          "The visual obstacle elements, in model order: a live list, which a rebuild replaces.")
      .def(
          "getVisualElements", [](const Body& self) { return listOf(self.elements()); },
          "New list: surfaces, then obstacles.");

  py::class_<Link, std::shared_ptr<Link>>(m, "_Link", "A node of the cell's link tree.")
      .def(py::init([](std::shared_ptr<Body> body, py::handle name) {
             return std::make_shared<Link>(std::move(body), argStr(name, "name"));
           }),
           py::arg("body") = py::none(), py::arg("name") = "Unknown link",
           "Link carrying body (named after it) or named name.")
      .def("name", &Link::name, "The link's name.")
      .def("getRelativePose", &Link::relativePose, "New Pose: the link in its parent's frame.")
      .def("getJoint", &Link::joint, "The joint that moves the link.")
      .def("setJoint", &Link::setJoint, py::arg("joint").none(false), "Replace the joint (no copy).")
      .def("getBody", &Link::body, "The body, or None.")
      .def("setBody", &Link::setBody, py::arg("body"), "Replace the body; the name stays.")
      .def("addChild", &Link::addChild, py::arg("link").none(false), "Hang link below this one.")
      .def("setParent", &Link::setParent, py::arg("link").none(false), "Hang this link below link.")
      .def("parent", &Link::parent, "The parent link, or None.")
      .def(
          "children",
          [](const Link& self) {
            return liveList(std::shared_ptr<const std::vector<std::shared_ptr<Link>>>(
                self.shared_from_this(), &self.children()));
          },
          "The child links, in attach order: a live list that sees later children.")
      .def("getVisualCoordinate", &Link::visualCoordinate, "The link's frame element.")
      .def(
          "getVisualElements", [](const Link& self) { return listOf(self.visualElements()); },
          "New list: the frame, then the body's surfaces and obstacles.")
      .def(
          "_setVisualPoses",
          [](const Link& self, const Pose& base_pose) { self.setVisualPoses(base_pose.isometry()); },
          py::arg("base_pose"), "Place every element at base_pose composed with the link's pose.");

  py::class_<Chain, std::shared_ptr<Chain>> chain(m, "_Chain",
                                                  "A kinematic chain built from a model.");
  chain
      .def(py::init([](py::handle mesh_file_path) {
             return std::make_shared<Chain>(pathText(mesh_file_path, "mesh_file_path"));
           }),
           py::arg("mesh_file_path") = "./", "Empty chain whose meshes resolve in mesh_file_path.")
      .def(
          "_getModel", [](const Chain& self) { return *self.model(); },
          "The held dynamics_pb2.Chain (a copy: messages cross by value).")
      .def(
          "_setModel",
          [](Chain& self, const msg::Chain& model) {
            auto held = std::make_shared<msg::Chain>(model);
            Chain::Parts parts = buildWithoutLock(held, self.meshFilePath());
            self.install(std::move(held), std::move(parts));
          },
          py::arg("model"), "Take a chain message and build links, joints and elements.")
      .def(
          "save",
          [](const Chain& self, py::handle file) {
            self.save(pathText(file, "file"), objectFileExtension());
          },
          py::arg("file"), "Write the held message to a model file (JSON), atomically.")
      .def(
          "load",
          [](Chain& self, py::handle file) {
            const std::string path = pathText(file, "file");
            std::shared_ptr<msg::Chain> model;
            {
              py::gil_scoped_release release;
              model = Chain::readModel(path, objectFileExtension());
            }
            Chain::Parts parts = buildWithoutLock(model, self.meshFilePath());
            self.install(std::move(model), std::move(parts));
          },
          py::arg("file"), "Read a model file and build the chain from it.")
      .def(
          "_findLink",
          [](const Chain& self, py::handle name) { return self.findLink(argStr(name, "name")); },
          py::arg("name"), "The link of that body name; KeyError when there is none.")
      .def("dofs", &Chain::dofs, "Length of the joint-position vector.")
      .def(
          "getPositions",
          [](const Chain& self) {
            const auto values = self.getPositions();
            return copyOf(values.data(), static_cast<py::ssize_t>(values.size()));
          },
          "New array: the joint-position vector.")
      .def(
          "setPositions",
          [](Chain& self, py::handle positions) { self.setPositions(arrayLikeN(positions)); },
          py::arg("positions"), "Split a joint-position vector over the joints in model order.")
      .def(
          "getVisualGroup",
          [](const Chain& self) { return std::make_shared<VisualGroup>(self.visualElements()); },
          "New VisualGroup of every link's elements.")
      .def("showCoordinates", showSwitch(&Chain::showCoordinates), py::arg("show"),
           py::arg("link_names") = py::list(),
           "Show or hide the frames of the named links (all for an empty list).")
      .def("showSurfaces", showSwitch(&Chain::showSurfaces), py::arg("show"),
           py::arg("link_names") = py::list(),
           "Show or hide the surfaces of the named links (all for an empty list).")
      .def("showObstacles", showSwitch(&Chain::showObstacles), py::arg("show"),
           py::arg("link_names") = py::list(),
           "Show or hide the obstacles of the named links (all for an empty list).")
      .def("_getBaseLink", &Chain::baseLink, "The chain's one parentless link, or None.")
      .def("_getRootLink", &Chain::rootLink, "The topmost link above the base link, or None.")
      .def(
          "_buildChain",
          [](Chain& self) {
            std::shared_ptr<msg::Chain> model = self.model();
            Chain::Parts parts = buildWithoutLock(model, self.meshFilePath());
            self.install(std::move(model), std::move(parts));
          },
          "Build links, joints and tree from the held model.")
      .def_static(
          "_updateVisualElementsRecursive",
          [](const Link& link, const Pose& base_pose) {
            Chain::updateVisualElementsRecursive(link, base_pose.isometry());
          },
          py::arg("link"), py::arg("base_pose"),
          "Place every element below link by forward kinematics from base_pose.")
      .def_static("_printLinkInfoRecursive", &Chain::printLinkInfoRecursive, py::arg("link"),
                  "Print one line per link below link, pre-order.");
  FastStatic<&fastWalk>::install(chain, "_updateVisualElementsRecursive");
}
