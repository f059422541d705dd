// pelmora.dynamics: joints, bodies, links and chains, forward kinematics and model files.

#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common/fast_call.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/link_names.hpp"
#include "bindings/common/mapping_view.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/trampoline.hpp"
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

// Whether a script's joint or body was ever given to a link: until then no link holds one, and
// the operations that would look for one skip the search.
bool script_parts_given = false;

// A joint or body for a link to hold; remembers when it is of a script's subclass.
template <typename T>
std::shared_ptr<T> holdPart(py::handle object) {
  if (!isExactClass<T>(object)) script_parts_given = true;
  return holdObject<T>(object);
}

// The Python object of a part a link or joint holds, where it is of a script's subclass (whose
// operations the part's holder then calls); empty for the core's own classes and for parts that
// never had a Python object.
template <typename T>
py::object scriptPart(const std::shared_ptr<T>& part) {
  if (!part) return py::object();
  if (!std::is_same_v<T, Pose> && !script_parts_given) return py::object();
  py::handle object = py::detail::get_object_handle(part.get(), py::detail::get_type_info(typeid(T)));
  if (!object || isExactClass<T>(object)) return py::object();
  return py::reinterpret_borrow<py::object>(object);
}

bool hasScriptParts(const Link& link) {
  return scriptPart(link.joint()) || scriptPart(link.body());
}

// A script's answer to an operation declared to give an integer.
long long intResult(const py::object& result) {
  if (!isExactInt(result)) raiseResultType("int", result);
  return result.cast<long long>();
}

// The three show switches share their argument handling: the list is checked before anything
// changes. The surfaces or obstacles of a link whose body is a script's are those its getter
// gives.
auto showSwitch(void (Chain::*method)(bool, const Chain::LinkSelection&), const char* getter) {
  return [method, getter](Chain& self, py::handle show, py::handle link_names) {
    const bool value = toBool(show);
    py::list names = argList(link_names, "link_names");
    const Chain::LinkSelection selected = linkSelection(names.ptr());
    std::unordered_set<std::string> scripted;
    std::vector<py::object> selected_bodies;
    if (getter) {
      for (const auto& [name, link] : self.links()) {
        py::object body = scriptPart(link->body());
        if (!body) continue;
        scripted.insert(name);
        if (selected(name)) selected_bodies.push_back(std::move(body));
      }
    }
    if (scripted.empty()) return (self.*method)(value, selected);
    (self.*method)(value, [&scripted, &selected](const std::string& name) {
      return !scripted.count(name) && selected(name);
    });
    for (const py::object& body : selected_bodies) {
      for (py::handle element : body.attr(getter)()) {
        element.attr("show")(py::arg("show") = py::bool_(value));
      }
    }
  };
}

py::object staticOf(const char* name) { return py::type::of<Chain>().attr(name); }

// A link's placement through its (script's) operations: every element of getVisualElements() at
// base_pose @ getRelativePose().
void setVisualPosesThroughOperations(py::handle link, py::handle base_pose) {
  py::object relative = link.attr("getRelativePose")();
  for (py::handle element : link.attr("getVisualElements")()) {
    element.attr("setPose")(py::arg("pose") = matmul(base_pose, relative));
  }
}

// _Chain.setPositions for a list of floats or a float64 array, once per frame.
using FastSetPositions = FastMethod<Chain, &setFloats<Chain, &Chain::setPositions>>;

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
          [](py::handle self, const msg::Joint& model) {
            auto& joint = py::cast<Joint&>(self);
            joint.setModel(std::make_shared<msg::Joint>(model));
            if (isExactClass<Joint>(self)) return;
            // A script's joint counts its own position values.
            const long long count = intResult(self.attr("dofs")());
            if (count < 0) throw py::value_error("negative dimensions are not allowed");
            joint.resetPositions(static_cast<std::size_t>(count));
          },
          py::arg("model"), "Take a joint message; resets base pose, motion and positions.")
      .def(
          "setBasePose",
          [](Joint& self, py::handle pose) {
            if (!py::isinstance<Pose>(pose)) raiseArgumentType("pose", "Pose", pose);
            self.setBasePose(holdObject<Pose>(pose));
          },
          py::arg("pose"), "Keep this Pose object (not a copy) as the fixed part.")
      .def(
          "pose",
          [](const Joint& self) -> py::object {
            if (py::object base = scriptPart(self.basePose())) {
              return matmul(base, py::cast(self.motionPose()));
            }
            return py::cast(self.pose());
          },
          "New Pose: base pose composed with the motion pose.")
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
      .def(py::init([](py::handle body, py::handle name) {
             std::string text = argStr(name, "name");
             if (body.is_none()) return std::make_shared<Link>(nullptr, std::move(text));
             if (!py::isinstance<Body>(body)) raiseArgumentType("body", "_Body", body);
             std::shared_ptr<Body> held = holdPart<Body>(body);
             if (!scriptPart(held)) return std::make_shared<Link>(std::move(held), std::move(text));
             // Named by a script body's own name().
             auto link = std::make_shared<Link>(nullptr, nameResult(body.attr("name")()));
             link->setBody(std::move(held));
             return link;
           }),
           py::arg("body") = py::none(), py::arg("name") = "Unknown link",
           "Link carrying body (named after it) or named name.")
      .def("name", &Link::name, "The link's name.")
      .def(
          "getRelativePose",
          [](const Link& self) -> py::object {
            if (py::object joint = scriptPart(self.joint())) return joint.attr("pose")();
            return py::cast(self.relativePose());
          },
          "New Pose: the link in its parent's frame (the joint's pose()).")
      .def("getJoint", &Link::joint, "The joint that moves the link.")
      .def(
          "setJoint",
          [](Link& self, py::handle joint) {
            if (!py::isinstance<Joint>(joint)) raiseArgumentType("joint", "_Joint", joint);
            self.setJoint(holdPart<Joint>(joint));
          },
          py::arg("joint"), "Replace the joint (no copy).")
      .def("getBody", &Link::body, "The body, or None.")
      .def(
          "setBody",
          [](Link& self, py::handle body) {
            if (!body.is_none() && !py::isinstance<Body>(body)) raiseArgumentType("body", "_Body", body);
            self.setBody(body.is_none() ? nullptr : holdPart<Body>(body));
          },
          py::arg("body"), "Replace the body; the name stays.")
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
          "getVisualElements",
          [](const Link& self) -> py::object {
            if (py::object body = scriptPart(self.body())) {
              py::list out;
              out.append(py::cast(self.visualCoordinate()));
              for (py::handle element : body.attr("getVisualElements")()) out.append(element);
              return std::move(out);
            }
            return listOf(self.visualElements());
          },
          "New list: the frame, then the body's getVisualElements().")
      .def(
          "_setVisualPoses",
          [](py::handle self, py::handle base_pose) {
            const auto& link = py::cast<const Link&>(self);
            if (isExactClass<Link>(self) && isExactPose(base_pose) && !hasScriptParts(link)) {
              return link.setVisualPoses(py::cast<const Pose&>(base_pose).isometry());
            }
            setVisualPosesThroughOperations(self, base_pose);
          },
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
          [](py::handle self, const msg::Chain& model) {
            auto& chain = py::cast<Chain&>(self);
            auto held = std::make_shared<msg::Chain>(model);
            if (!isExactClass<Chain>(self)) {
              // A script's chain keeps the message, then builds through its own _buildChain.
              chain.install(std::move(held), Chain::Parts{});
              self.attr("_buildChain")();
              return;
            }
            Chain::Parts parts = buildWithoutLock(held, chain.meshFilePath());
            chain.install(std::move(held), std::move(parts));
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
          [](py::handle self, py::handle file) {
            auto& chain = py::cast<Chain&>(self);
            const std::string path = pathText(file, "file");
            std::shared_ptr<msg::Chain> model;
            {
              py::gil_scoped_release release;
              model = Chain::readModel(path, objectFileExtension());
            }
            if (!isExactClass<Chain>(self)) {
              self.attr("_setModel")(messageToPython(*model));
              return;
            }
            Chain::Parts parts = buildWithoutLock(model, chain.meshFilePath());
            chain.install(std::move(model), std::move(parts));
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
          [](py::handle self, py::handle positions) {
            auto& chain = py::cast<Chain&>(self);
            const std::vector<double> values = arrayLikeN(positions);
            if (!isExactClass<Chain>(self)) {
              // A script's chain compares the vector with its own dofs().
              const long long count = intResult(self.attr("dofs")());
              if (count != static_cast<long long>(values.size())) {
                throw py::value_error("Chain expected " + std::to_string(count) + " positions, " +
                                      std::to_string(values.size()) + " were provided");
              }
            }
            chain.setPositions(values);
          },
          py::arg("positions"), "Split a joint-position vector over the joints in model order.")
      .def(
          "getVisualGroup",
          [](const Chain& self) -> py::object {
            bool scripted = false;
            for (const auto& entry : self.links()) scripted = scripted || scriptPart(entry.second->body());
            if (!scripted) return py::cast(std::make_shared<VisualGroup>(self.visualElements()));
            // A script's body gives its own elements, through its link's getVisualElements.
            py::list elements;
            for (const auto& entry : self.links()) {
              for (py::handle e : py::cast(entry.second).attr("getVisualElements")()) elements.append(e);
            }
            return py::module_::import("pelmora.visual").attr("VisualGroup")(py::arg("elements") = elements);
          },
          "New VisualGroup of every link's elements.")
      .def("showCoordinates", showSwitch(&Chain::showCoordinates, nullptr), py::arg("show"),
           py::arg("link_names") = py::list(),
           "Show or hide the frames of the named links (all for an empty list).")
      .def("showSurfaces", showSwitch(&Chain::showSurfaces, "getVisualSurfaces"), py::arg("show"),
           py::arg("link_names") = py::list(),
           "Show or hide the surfaces of the named links (all for an empty list).")
      .def("showObstacles", showSwitch(&Chain::showObstacles, "getVisualObstacles"), py::arg("show"),
           py::arg("link_names") = py::list(),
           "Show or hide the obstacles of the named links (all for an empty list).")
      .def("_getBaseLink", &Chain::baseLink, "The chain's one parentless link, or None.")
      .def("_getRootLink", &Chain::rootLink, "The topmost link above the base link, or None.")
      .def(
          "_buildChain",
          [](py::handle self) {
            auto& chain = py::cast<Chain&>(self);
            std::shared_ptr<msg::Chain> model = chain.model();
            Chain::Parts parts = buildWithoutLock(model, chain.meshFilePath());
            chain.install(std::move(model), std::move(parts));
            if (isExactClass<Chain>(self)) return;
            // The build ends with the switches, a script's own where it has them.
            self.attr("showCoordinates")(py::arg("show") = false);
            self.attr("showSurfaces")(py::arg("show") = true);
            self.attr("showObstacles")(py::arg("show") = false);
          },
          "Build links, joints and tree from the held model.")
      .def_static(
          "_updateVisualElementsRecursive",
          [](py::handle link, py::handle base_pose) {
            if (isExactClass<Link>(link) && isExactPose(base_pose)) {
              return Chain::updateVisualElementsRecursive(py::cast<const Link&>(link),
                                                          py::cast<const Pose&>(base_pose).isometry());
            }
            if (link.is_none()) raiseArgumentType("link", "_Link", link);
            // A script's link (or pose) is walked through its own operations.
            link.attr("_setVisualPoses")(base_pose);
            py::object relative = link.attr("getRelativePose")();
            py::object walk = staticOf("_updateVisualElementsRecursive");
            for (py::handle child : link.attr("children")()) {
              walk(py::arg("link") = child, py::arg("base_pose") = matmul(base_pose, relative));
            }
          },
          py::arg("link"), py::arg("base_pose"),
          "Place every element below link by forward kinematics from base_pose.")
      .def_static(
          "_printLinkInfoRecursive",
          [](py::handle link) {
            if (isExactClass<Link>(link)) {
              return Chain::printLinkInfoRecursive(py::cast<const Link&>(link));
            }
            py::object parent = link.attr("parent")();
            py::object parent_name = parent.is_none() ? py::object(py::none()) : parent.attr("name")();
            py::print(py::str("Link: '{}', parent: '{}'").format(link.attr("name")(), parent_name));
            py::object print = staticOf("_printLinkInfoRecursive");
            for (py::handle child : link.attr("children")()) print(py::arg("link") = child);
          },
          py::arg("link"), "Print one line per link below link, pre-order.");
  FastStatic<&fastWalk>::install(chain, "_updateVisualElementsRecursive");
  FastSetPositions::install(chain, "setPositions");
}
