// pelmora.dynamics: joints, bodies, links and chains, forward kinematics and model files.

#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/common/attributes.hpp"
#include "bindings/common/copies.hpp"
#include "bindings/common/fast_call.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/link_names.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/names.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/trampoline.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "dynamics/chain.hpp"
#include "harlix/api/dynamics.pb.h"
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

// The long half of a build (mesh files, links, joints) runs without the interpreter lock: it
// touches no Python object and no chain, and the log sink takes the lock for each line itself.
// The chain itself is changed only under the lock, so other threads never see it half built.
Chain::Parts buildWithoutLock(const std::shared_ptr<msg::Chain>& model, const std::string& folder) {
  py::gil_scoped_release release;
  return Chain::buildParts(model, folder);
}

constexpr const char* kMeshFilePath = "_mesh_file_path";

// Text the core can hold as a path (UTF-8, no null byte); nothing for any other object.
std::optional<std::string> corePath(py::handle value) {
  if (!isExactStr(value)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::string text(data, static_cast<std::size_t>(size));
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// What a build of model makes for chain. A folder a script assigned that is no path the core
// holds fails the build at its first body, as that body's _setModel would, after the model is
// stored.
Chain::Parts buildFrom(const Chain& chain, const std::shared_ptr<msg::Chain>& model) {
  const NodeAttributes* kept = keptAttributesOf(chain);
  const py::object folder = kept ? kept->get(kMeshFilePath) : py::object();
  if (!folder || model->bodies_size() == 0) return buildWithoutLock(model, chain.meshFilePath());
  Chain::Parts parts;
  try {
    // Text the core does not hold (a null byte, a lone surrogate) names no existing path.
    if (isExactStr(folder)) throw AssertionError();
    raiseArgumentType("mesh_file_path", "str", folder);
  } catch (...) {
    parts.error = std::current_exception();
  }
  return parts;
}

// A joint or body given to a link that is not one of ours: kept as it is; the walks reach it
// through its own operations (the link counts as a script's).
using ForeignJoint = HeldStandIn<Joint>;
using ForeignBody = HeldStandIn<Body>;

// The object a script sees of a link, joint or body the core holds: a stand-in's object, or the
// core object's own (None for none).
template <typename T>
py::object objectOf(const std::shared_ptr<T>& part) {
  if (!part) return py::none();
  if (const auto* foreign = dynamic_cast<const HeldStandIn<T>*>(part.get())) return foreign->object();
  return py::cast(std::const_pointer_cast<std::remove_const_t<T>>(part));
}

// The Python object of a part a link or joint holds, where it is a script's (its subclass, or any
// object standing in), whose operations the part's holder then calls; empty for the core's own
// classes and for parts that never had a Python object.
template <typename T>
py::object scriptPart(const std::shared_ptr<T>& part) {
  if (!part) return py::object();
  if constexpr (std::is_polymorphic_v<T>) {
    if (const auto* foreign = dynamic_cast<const HeldStandIn<T>*>(part.get())) return foreign->object();
  }
  py::handle object = py::detail::get_object_handle(part.get(), py::detail::get_type_info(typeid(T)));
  if (!object || isExactClass<T>(object)) return py::object();
  return py::reinterpret_borrow<py::object>(object);
}

// A link's frame element as a script sees it: the object it assigned, or the core's element.
using ForeignFrame = HeldStandIn<VisualCoordinate>;
py::object frameObject(const Link& link) {
  if (const auto* held = dynamic_cast<const ForeignFrame*>(link.visualCoordinate().get())) {
    return held->object();
  }
  return py::cast(link.visualCoordinate());
}

// Link::ScriptWalks::switchFrame.
void switchScriptFrame(const Link& link, bool show) {
  py::gil_scoped_acquire gil;
  frameObject(link).attr("show")(py::arg("show") = py::bool_(show));
}

// A link's joint or body where it is a script's; the link's marks say so without a lookup.
py::object scriptJoint(const Link& link) {
  return (link.scriptParts() & Link::kScriptJoint) ? scriptPart(link.joint()) : py::object();
}
py::object scriptBody(const Link& link) {
  return (link.scriptParts() & Link::kScriptBody) ? scriptPart(link.body()) : py::object();
}

// Reports a held list and the entries last seen in it (slots the cycle collector may clear).
void reportAll(CoreWalk& walk, const py::object& list, const std::vector<py::object>& seen) {
  walk.python(const_cast<py::object&>(list).ptr());
  for (const py::object& entry : seen) walk.python(const_cast<py::object&>(entry).ptr());
}

// The list children() hands out, held by its link: the core's child list follows it, and a
// child the core attaches is appended to it. A list the cycle collector cleared (None) is
// followed no more.
class HeldChildList : public Link::HeldChildren, public HoldsPython {
 public:
  explicit HeldChildList(py::list list) : list_(std::move(list)) {
    for (py::handle item : list_.get()) {
      seen_->push_back(py::reinterpret_borrow<py::object>(item));
    }
  }
  // An object a script assigned: nothing of it seen yet, so the next read takes it in.
  explicit HeldChildList(py::object assigned) : list_(std::move(assigned)), stale_(true) {}
  // The list, or None once cleared.
  const py::object& list() const { return list_.get(); }

  // Cost: one comparison per entry while the list is as last seen.
  void sync(Link& link) override {
    GilForRead gil;
    if (!PyList_Check(list_->ptr()) || (!stale_ && listHoldsSeen(list_->ptr(), seen_.get()))) {
      return;
    }
    stale_ = false;
    std::vector<py::object> seen;
    std::vector<std::shared_ptr<Link>> children;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list_->ptr()); ++i) {
      seen.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list_->ptr(), i)));
      children.push_back(holdAny<Link, ForeignLink>(seen.back()));
    }
    seen_ = std::move(seen);
    link.replaceChildren(std::move(children));
  }
  void appended(const std::shared_ptr<Link>& child) override {
    py::gil_scoped_acquire gil;
    if (!PyList_Check(list_->ptr())) return;
    py::object object = objectOf(child);
    if (PyList_Append(list_->ptr(), object.ptr()) != 0) throw py::error_already_set();
    seen_->push_back(std::move(object));
  }
  void pythonRefs(CoreWalk& walk) const override { reportAll(walk, list_.get(), seen_.get()); }

 private:
  KeptPython<> list_;
  KeptPython<std::vector<py::object>> seen_;
  bool stale_ = false;
};

// The lists getVisualSurfaces() and getVisualObstacles() hand out, both made when the first is
// asked for and held by their body: the core's lists follow them. An entry that is not exactly our
// element class of the list's kind (a script's subclass, whose show the core would not call, or
// any other object) stays out of the core's list and marks the body's entries foreign, so that
// its readers go through these lists (Body::foreignEntries).
class HeldElementLists : public Body::HeldLists, public HoldsPython {
 public:
  explicit HeldElementLists(const Body& body)
      : surfaces_(Held(body.surfaces())), obstacles_(Held(body.obstacles())) {}
  // The lists, or None once the cycle collector cleared them.
  const py::object& surfaces() const { return surfaces_->list; }
  const py::object& obstacles() const { return obstacles_->list; }
  // New list: surfaces, then obstacles (the two objects added, as a script's own may be).
  py::object elements() const {
    return py::reinterpret_steal<py::object>(
        check(PyNumber_Add(surfaces_->list.ptr(), obstacles_->list.ptr())));
  }

  // An object a script assigned in place of one list: nothing of it seen yet. One that is no
  // list leaves the core's lists empty and the body's readers going through its getters.
  void assign(bool surfaces, py::object value) {
    Held& held = surfaces ? surfaces_.get() : obstacles_.get();
    held.list = std::move(value);
    held.seen.clear();
    stale_ = true;
  }

  // Cost: one comparison per entry while both lists are as last seen.
  void sync(Body& body) override {
    GilForRead gil;
    if (stale_ && cleared()) {
      stale_ = false;
      body.replaceLists(std::make_shared<Body::Surfaces>(), std::make_shared<Body::Obstacles>(),
                        true);
      return;
    }
    if (cleared() || (!stale_ && listHoldsSeen(surfaces_->list.ptr(), surfaces_->seen) &&
                      listHoldsSeen(obstacles_->list.ptr(), obstacles_->seen))) {
      return;
    }
    stale_ = false;
    bool foreign = false;
    std::vector<py::object> seen_surfaces, seen_obstacles;
    auto surfaces = follow<VisualSurface>(surfaces_->list, seen_surfaces, foreign);
    auto obstacles = follow<VisualObstacle>(obstacles_->list, seen_obstacles, foreign);
    surfaces_->seen = std::move(seen_surfaces);
    obstacles_->seen = std::move(seen_obstacles);
    body.replaceLists(std::move(surfaces), std::move(obstacles), foreign);
  }
  void pythonRefs(CoreWalk& walk) const override {
    reportAll(walk, surfaces_->list, surfaces_->seen);
    reportAll(walk, obstacles_->list, obstacles_->seen);
  }

 private:
  struct Held {
    template <typename T>
    explicit Held(const std::vector<std::shared_ptr<T>>& elements) {
      py::list made;
      for (const auto& element : elements) {
        seen.push_back(py::cast(element));
        made.append(seen.back());
      }
      list = std::move(made);
    }
    py::object list;
    std::vector<py::object> seen;
  };

  bool cleared() const {
    return !PyList_Check(surfaces_->list.ptr()) || !PyList_Check(obstacles_->list.ptr());
  }
  static PyObject* check(PyObject* result) {
    if (!result) throw py::error_already_set();
    return result;
  }
  // The core's list of one kind from a held list; seen gets every entry.
  template <typename T>
  static std::shared_ptr<const std::vector<std::shared_ptr<T>>> follow(
      const py::object& list, std::vector<py::object>& seen, bool& foreign) {
    auto out = std::make_shared<std::vector<std::shared_ptr<T>>>();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
      seen.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i)));
      if (isExactClass<T>(seen.back())) {
        out->push_back(holdObject<T>(seen.back()));
      } else {
        foreign = true;
      }
    }
    return out;
  }

  KeptPython<Held> surfaces_, obstacles_;
  bool stale_ = false;
};

HeldElementLists& elementLists(Body& body) {
  if (auto* held = static_cast<HeldElementLists*>(body.heldLists())) return *held;
  auto held = std::make_unique<HeldElementLists>(body);
  HeldElementLists& lists = *held;
  body.holdLists(std::move(held));
  return lists;
}

// One element list of a body (surfaces or obstacles), as its getter and its attribute give it;
// any object assigned in its place is read by the body's readers.
template <bool Surfaces>
py::object elementList(Body& body) {
  HeldElementLists& lists = elementLists(body);
  return Surfaces ? lists.surfaces() : lists.obstacles();
}
template <bool Surfaces>
void assignElementList(Body& body, py::handle value) {
  elementLists(body).assign(Surfaces, py::reinterpret_borrow<py::object>(value));
  Link::treeChanged();
}

// A link's body where its readers go through its operations: a script's, or ours whose lists a
// script gave entries other than our elements.
py::object bodyThroughOperations(const Link& link) {
  if (py::object body = scriptBody(link)) return body;
  const std::shared_ptr<Body>& body = link.body();
  if (!body || !body->heldLists()) return py::object();
  body->syncLists();
  return body->foreignEntries() ? py::cast(body) : py::object();
}

py::object staticOf(const char* name) { return py::type::of<Chain>().attr(name); }

// The walk through a link's own operations: _setVisualPoses, getRelativePose, then each child
// of children() through _Chain._updateVisualElementsRecursive (which takes the core's walk again
// for a plain subtree).
void walkThroughOperations(py::handle link, py::handle base_pose) {
  link.attr("_setVisualPoses")(py::arg("base_pose") = base_pose);
  py::object relative = link.attr("getRelativePose")();
  py::object walk = staticOf("_updateVisualElementsRecursive");
  for (py::handle child : link.attr("children")()) {
    walk(py::arg("link") = child, py::arg("base_pose") = matmul(base_pose, relative));
  }
}

void printThroughOperations(py::handle link) {
  py::object parent = link.attr("parent")();
  py::object parent_name = parent.is_none() ? py::object(py::none()) : parent.attr("name")();
  py::print(py::str("Link: '{}', parent: '{}'").format(link.attr("name")(), parent_name));
  py::object print = staticOf("_printLinkInfoRecursive");
  for (py::handle child : link.attr("children")()) print(py::arg("link") = child);
}

py::object linkObject(const Link& link) {
  return objectOf(std::const_pointer_cast<Link>(link.shared_from_this()));
}

// Where the core's walks hand a script's link (Link::ScriptWalks).
void placeScriptLink(const Link& link, const Eigen::Isometry3d& parent_world) {
  py::gil_scoped_acquire gil;
  Pose base(parent_world.translation(), Eigen::Vector3d::Zero());
  base.setRotation(parent_world.linear());
  walkThroughOperations(linkObject(link), py::cast(std::move(base)));
}
void printScriptLink(const Link& link) {
  py::gil_scoped_acquire gil;
  printThroughOperations(linkObject(link));
}

// A walk entered from Python at an object that is one of our links marks it on the path, as the
// core's walk does, so that a cycle through a script's links ends in RecursionError.
struct OnPathIfLink {
  std::optional<Link::OnPath> mark;
  explicit OnPathIfLink(py::handle link) {
    if (py::isinstance<Link>(link)) mark.emplace(py::cast<const Link&>(link));
  }
};

// _Chain._updateVisualElementsRecursive(link, base_pose) with a link and a pose of exactly the
// bound classes, once per frame.
bool fastWalk(PyObject* const* args, Py_ssize_t nargs, PyObject** result) {
  static PyTypeObject* const link_type = boundType<Link>();
  static PyTypeObject* const pose_type = boundType<Pose>();
  if (nargs != 2) return false;
  const Link* link = exactValue<Link>(args[0], link_type);
  const Pose* base = exactValue<Pose>(args[1], pose_type);
  if (!link || !base || link->scriptWalked() || angleAndAxisReplaced()) return false;
  Chain::updateVisualElementsRecursive(*link, base->isometry());
  *result = Py_NewRef(Py_None);
  return true;
}

// The root above a chain's base link: the core climbs while the links are ours, then a script's
// parent() leads upward.
py::object rootOf(const Chain& chain) {
  std::shared_ptr<Link> link = chain.rootLink();
  if (!link || !(link->scriptParts() & Link::kScriptClass)) return objectOf(link);
  py::object current = objectOf(link);
  std::unordered_set<PyObject*> seen_objects;
  py::list held;  // keeps every object seen alive, so that no address is reused
  while (true) {
    if (!seen_objects.insert(current.ptr()).second) {
      throw RecursionError("Link '" + py::str(current.attr("name")()).cast<std::string>() +
                           "' is its own ancestor");
    }
    held.append(current);
    py::object parent = current.attr("parent")();
    if (parent.is_none()) return current;
    current = std::move(parent);
  }
}

// A script's answer to an operation declared to give an integer.
long long intResult(const py::object& result) {
  if (!isExactInt(result)) raiseResultType("int", result);
  return result.cast<long long>();
}

// The three show switches share their argument handling: the list is checked before anything
// changes. A link whose body is scripted is switched through switchScriptBody.
auto showSwitch(void (Chain::*method)(bool, const Chain::LinkSelection&)) {
  return [method](Chain& self, py::handle show, py::handle link_names) {
    const bool value = toBool(show);
    py::list names = argList(link_names, "link_names");
    (self.*method)(value, linkSelection(names.ptr()));
  };
}

// Link::ScriptWalks::switchBody: every element the body's getter gives, by its own show.
void switchScriptBody(const Link& link, bool surfaces, bool show) {
  py::gil_scoped_acquire gil;
  py::object body = bodyThroughOperations(link);
  if (!body) return;
  for (py::handle element : body.attr(surfaces ? "getVisualSurfaces" : "getVisualObstacles")()) {
    element.attr("show")(py::arg("show") = py::bool_(show));
  }
}

// A link's placement through its (script's) operations: every element of getVisualElements() at
// base_pose @ getRelativePose().
void setVisualPosesThroughOperations(py::handle link, py::handle base_pose) {
  py::object relative = link.attr("getRelativePose")();
  for (py::handle element : link.attr("getVisualElements")()) {
    element.attr("setPose")(py::arg("pose") = matmul(base_pose, relative));
  }
}

// A body's message as a script holds it. Each element the body made from an entry of it hands out
// that entry as its model, as long as the element's model is the one it was made with; the
// elements' Python objects, which remember it, are kept alive meanwhile.
class HeldBodyMessage : public HeldMessage<>, public HoldsPython {
 public:
  HeldBodyMessage(py::object object, const Body& body) : HeldMessage(std::move(object)) {
    if (!body.listsAsBuilt()) return;
    handOut(body.surfaces(), this->object().attr("surfaces"));
    handOut(body.obstacles(), this->object().attr("obstacles"));
  }
  void pythonRefs(CoreWalk& walk) const override { walk.python(elements_.slot()); }

 private:
  template <typename Element>
  void handOut(const std::vector<std::shared_ptr<Element>>& elements, py::handle entries) {
    const std::size_t count = py::len(entries);
    for (std::size_t i = 0; i < elements.size() && i < count; ++i) {
      py::object element = py::cast(elements[i]);
      const std::uint64_t version = elements[i]->modelVersion();
      if (rememberedModel(element, version)) continue;  // a model given since is its own
      rememberModel(element, version, entries[py::int_(i)]);
      elements_->append(element);
    }
  }

  KeptPython<py::list> elements_;
};

// The holder of a script's message for a body or joint; every one is made here.
template <typename Part>
auto heldMessageOf(py::object object, const Part&) {
  return std::make_shared<HeldMessage<>>(std::move(object));
}
template <>
auto heldMessageOf<Body>(py::object object, const Body& body) {
  return std::make_shared<HeldBodyMessage>(std::move(object), body);
}

// A joint's message as the script holds it, read in place through its compiled class (protobuf's
// cpp backend), or field by field as a script reads it otherwise.
class HeldJointMessage : public HeldMessage<JointScriptMessage> {
 public:
  using HeldMessage::HeldMessage;
  int dof() const override {
    const GilForRead gil;
    if (const auto* joint = compiled()) return joint->dof();
    return object().attr("dof").cast<int>();
  }
  Eigen::Vector3d axis() const override {
    const GilForRead gil;
    if (const auto* joint = compiled()) {
      const auto& a = joint->axis();
      return {a.x(), a.y(), a.z()};
    }
    const py::object a = object().attr("axis");
    return {toDouble(a.attr("x")), toDouble(a.attr("y")), toDouble(a.attr("z"))};
  }

 private:
  // Valid while the lock is held and no Python code runs.
  const harlix::api::Joint* compiled() const {
    static OnceObject joint_class;
    const py::handle cls = joint_class.get(
        [] { return py::module_::import("harlix.api.dynamics_pb2").attr("Joint"); });
    if (Py_TYPE(object().ptr()) != reinterpret_cast<PyTypeObject*>(cls.ptr())) return nullptr;
    const google::protobuf::Message* message = cppMessage(object());
    if (!message || typeid(*message) != typeid(harlix::api::Joint)) return nullptr;
    return static_cast<const harlix::api::Joint*>(message);
  }
};

template <>
auto heldMessageOf<Joint>(py::object object, const Joint&) {
  return std::make_shared<HeldJointMessage>(std::move(object));
}

// The chain message a script holds: each body and joint of a build holds its entry of it (the same
// Python object the message hands out for that entry while one is alive).
class HeldChainModel : public HeldMessage<ChainScriptModel> {
 public:
  using HeldMessage::HeldMessage;
  void handOut(const ChainSource& source) const override {
    py::gil_scoped_acquire gil;
    handOutEntries(source, object().attr("bodies"), source.bodies);
    handOutEntries(source, object().attr("joints"), source.joints);
  }

 private:
  // Parts set to another message since the build keep theirs; entries a script removed meanwhile
  // are given to nobody.
  template <typename Part>
  static void handOutEntries(const ChainSource& source, py::handle entries,
                             const std::vector<std::weak_ptr<Part>>& parts) {
    const std::size_t count = py::len(entries);
    for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
      const std::shared_ptr<Part> part = parts[i].lock();
      if (!part || part->chainEntry().source.lock().get() != &source) continue;
      part->holdScriptModel(heldMessageOf<Part>(entries[py::int_(i)], *part));
    }
  }
};

// A build's chain message as the script holds it: made from the core's when none is held yet,
// and held from then on.
py::object chainMessage(ChainSource& source) {
  if (py::object held = heldObject(source.script.get())) return held;
  py::object message = messageToPython(*source.model);
  source.script = std::make_shared<HeldChainModel>(message);
  source.script->handOut(source);
  return message;
}

// _getModel of a body or joint: the message it holds; one a chain built holds the entry of that
// chain's message; else its own, made from the core's once.
template <typename Part>
py::object partMessage(Part& part) {
  if (py::object held = heldObject(part.scriptModel().get())) return held;
  if (const std::shared_ptr<ChainSource> source = part.chainEntry().source.lock()) {
    chainMessage(*source);
    if (py::object held = heldObject(part.scriptModel().get())) return held;
  }
  py::object message = messageToPython(*part.model());
  part.holdScriptModel(heldMessageOf<Part>(message, part));
  return message;
}

// _Joint.setPositions: numpy's array of the values, stored before anything is tested. One row of
// float64 goes to the core as doubles; any other element type or shape is kept as it is and moves
// the motion through numpy's arithmetic, as the values' type makes it (a fixed joint tests nothing).
void setJointPositions(Joint& joint, py::handle positions) {
  py::array values = numpyArray(positions);
  if (isFloatRow(values)) {
    return joint.setPositions(static_cast<const double*>(values.data()),
                              static_cast<std::size_t>(values.shape(0)));
  }
  keepArray(joint.positions(), values);
  const int kind = joint.kind();
  if (kind != msg::ROTARY_1DOF && kind != msg::LINEAR_1DOF && kind != msg::FLOATING_6DOF) return;
  const Py_ssize_t count = PyObject_Length(values.ptr());
  if (count < 0) throw py::error_already_set();
  if (kind == msg::FLOATING_6DOF) {
    PELMORA_PRECONDITION(count == 6);
    // Fewer would leave the motion pose a vector of another length, which it cannot hold.
    PELMORA_ASSERT(count >= 6);
    if (joint.scriptedMotionPose()) {
      py::object pose = objectOf(joint.motionPose());
      pose.attr("setPosition")(values[py::slice(0, 3, 1)]);
      pose.attr("setOrientation")(values[py::slice(3, 6, 1)]);
      return;
    }
    joint.setMotionPosition(arrayLike3(values[py::slice(0, 3, 1)]));
    joint.setMotionOrientation(arrayLike3(values[py::slice(3, 6, 1)]));
    return;
  }
  PELMORA_PRECONDITION(count == 1);
  const py::object first = values[py::int_(0)];
  const py::object motion = first * py::object(copyOf(joint.axis()));
  if (joint.scriptedMotionPose()) {
    objectOf(joint.motionPose()).attr(kind == msg::ROTARY_1DOF ? "setOrientation" : "setPosition")(motion);
    return;
  }
  if (kind == msg::ROTARY_1DOF) return joint.setMotionOrientation(arrayLike3(motion));
  joint.setMotionPosition(arrayLike3(motion));
}

// Joint::ScriptMotion: a script's motion pose is moved through its own setters, as the values
// were counted.
void moveScriptMotion(const Joint& joint, int kind, const double* values) {
  py::gil_scoped_acquire gil;
  py::object pose = objectOf(joint.motionPose());
  if (kind == msg::FLOATING_6DOF) {
    pose.attr("setPosition")(copyOf(values, 3));
    pose.attr("setOrientation")(copyOf(values + 3, 3));
    return;
  }
  const Eigen::Vector3d motion = values[0] * joint.axis();
  pose.attr(kind == msg::ROTARY_1DOF ? "setOrientation" : "setPosition")(copyOf(motion));
}

// The motion pose's object, which the script may keep and change in place from now on.
py::object motionObject(const Joint& joint) {
  joint.shareMotionPose();
  return objectOf(joint.motionPose());
}

// _Joint.setPositions for a list of floats or a float64 array, once per frame.
using FastJointPositions = FastMethod<Joint, &setFloats<Joint, &Joint::setPositions>>;

// _Chain.setPositions for values that are not one row of floats: numpy's array of them, its
// length against count, then each joint its slice (cut short where the vector ends), as the
// joint's own setPositions takes it.
void setChainValues(const Chain& chain, const py::array& values, std::optional<long long> count) {
  const Py_ssize_t given = PyObject_Length(values.ptr());
  if (given < 0) throw py::error_already_set();
  const long long expected = count ? *count : chain.dofs();
  if (expected != given) {
    throw py::value_error("Chain expected " + std::to_string(expected) + " positions, " +
                          std::to_string(given) + " were provided");
  }
  Py_ssize_t start = 0;
  for (const auto& [name, joint] : chain.joints()) {
    const Py_ssize_t n = joint->dofs();
    setJointPositions(*joint, values[py::slice(start, start + n, 1)]);
    start = std::min(start + n, given);
  }
}

// _Chain.setPositions for a list of floats or a float64 array, once per frame.
using FastSetPositions = FastMethod<Chain, &setFloats<Chain, &Chain::setPositions>>;

// The setters of a link's parts, shared by its operations and its attributes.
void setLinkJoint(Link& self, py::handle joint) {
  self.setJoint(holdAny<Joint, ForeignJoint>(joint));
  self.setScriptPart(Link::kScriptJoint, !isExactClass<Joint>(joint));
}
void setLinkBody(Link& self, py::handle body) {
  self.setBody(body.is_none() ? nullptr : holdAny<Body, ForeignBody>(body));
  self.setScriptPart(Link::kScriptBody, !body.is_none() && !isExactClass<Body>(body));
}
py::object linkChildren(Link& self) {
  if (const auto* held = static_cast<const HeldChildList*>(self.heldChildren())) {
    return held->list();
  }
  py::list list;
  for (const auto& child : self.children()) list.append(objectOf(child));
  self.holdChildren(std::make_unique<HeldChildList>(list));
  return std::move(list);
}

// _model assigned: the object itself is the held message from now on, whatever it is; the
// part's readers read it where they use it (a joint's kind and axis, a body's name).
template <typename Part, typename Held>
void assignMessage(Part& part, std::shared_ptr<Held> held) {
  part.setChainEntry({});
  part.holdScriptModel(std::move(held));
}

}  // namespace

PELMORA_MODULE(dynamics, m) {
  importModules({"pelmora.conversions", "pelmora.visual", "pelmora.pose"});
  objectFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_OBJECT_FILE_EXT").cast<std::string>();
  m.doc() = "Kinematic chains: joints, bodies, links, forward kinematics and model files.";

  py::class_<Joint, std::shared_ptr<Joint>> joint(m, "_Joint",
                                                  "Fixed base pose composed with a motion pose.",
                                                  collectableType<&partRoot<Joint>>());
  joint
      .def(py::init<>(), "A fixed joint at the identity.")
      .def("_getModel", &partMessage<Joint>, "The held dynamics_pb2.Joint itself.")
      .def(
          "_setModel",
          [](py::handle self, py::handle model) {
            auto& joint = py::cast<Joint&>(self);
            auto value = std::make_shared<msg::Joint>();
            messageFromPython(model, *value);
            joint.setModel(std::move(value));
            joint.holdScriptModel(
                heldMessageOf<Joint>(py::reinterpret_borrow<py::object>(model), joint));
            if (isExactClass<Joint>(self)) return;
            // A script's joint counts its own position values.
            const long long count = intResult(self.attr("dofs")());
            if (count < 0) throw py::value_error("negative dimensions are not allowed");
            joint.positions().reset(static_cast<std::size_t>(count));
          },
          py::arg("model"), "Take a joint message; resets base pose, motion and positions.")
      .def(
          "setBasePose",
          [](Joint& self, py::handle pose) { self.setBasePose(holdAnyPose(pose)); },
          py::arg("pose"), "Keep this object (not a copy, any object) as the fixed part.")
      .def(
          "pose",
          [](const Joint& self) -> py::object {
            // A script's pose, or a script's Pose._AnglesToAngleAndAxis (which splits both
            // rotations): through @, which is handed the motion pose itself.
            if (self.scriptedBasePose() || self.scriptedMotionPose() || angleAndAxisReplaced()) {
              return matmul(objectOf(self.basePose()), motionObject(self));
            }
            return py::cast(self.pose());
          },
          "New Pose: base pose composed with the motion pose.")
      .def("dofs", &Joint::dofs, "Number of position values of the joint's kind.")
      .def(
          "getPositions", [](Joint& self) { return storedArray(self.positions()); },
          "The stored position array itself.")
      .def("setPositions", &setJointPositions, py::arg("positions"),
           "Store numpy's array of the values (their element type), then move the motion pose.")
      .def_property(
          "_model", &partMessage<Joint>,
          [](Joint& self, py::handle value) {
            assignMessage(self, std::make_shared<HeldJointMessage>(
                                    py::reinterpret_borrow<py::object>(value)));
          },
          "The held message; any object assigned is read (dof, axis) where it is used, nothing "
          "is reset.")
      .def_property(
          "_base_pose", [](const Joint& self) { return objectOf(self.basePose()); },
          [](Joint& self, py::handle pose) { self.setBasePose(holdAnyPose(pose)); },
          "The fixed part, as setBasePose keeps it.")
      .def_property(
          "_rel_pose", &motionObject,
          [](Joint& self, py::handle pose) { self.setMotionPose(holdAnyPose(pose)); },
          "The motion pose itself, which setPositions moves in place; any object assigned is "
          "moved through its own setPosition/setOrientation and composed through @.")
      .def_property(
          "_positions", [](Joint& self) { return storedArray(self.positions()); },
          [](Joint& self, py::handle value) {
            keepObject(self.positions(), py::reinterpret_borrow<py::object>(value));
          },
          "The stored positions; any object assigned is handed out as it is.");
  FastJointPositions::install(joint, "setPositions", "positions");

  py::class_<Body, std::shared_ptr<Body>>(m, "_Body", "The surfaces and obstacles of one link.",
                                          collectableType<&partRoot<Body>>())
      .def(py::init<>(), "An empty body.")
      .def("_getModel", &partMessage<Body>, "The held dynamics_pb2.Body itself.")
      .def(
          "_setModel",
          [](Body& self, py::handle model, py::handle mesh_file_path) {
            auto value = std::make_shared<msg::Body>();
            messageFromPython(model, *value);
            const std::string path = pathText(mesh_file_path, "mesh_file_path");
            // Held as soon as the body took it: an element that fails does not undo that.
            const auto hold = [&] {
              if (self.model() != value) return;
              self.holdScriptModel(
                  heldMessageOf<Body>(py::reinterpret_borrow<py::object>(model), self));
            };
            try {
              self.setModel(value, path);
            } catch (...) {
              hold();
              throw;
            }
            hold();
          },
          py::arg("model"), py::arg("mesh_file_path"),
          "Take a body message and build its elements; meshes resolve against mesh_file_path.")
      .def("name", &Body::name, "The held message's name, as it is now.")
      .def("getVisualSurfaces", &elementList<true>,
           "The surface element list itself, in model order; a rebuild starts a new one.")
      .def("getVisualObstacles", &elementList<false>,
           "The obstacle element list itself, in model order; a rebuild starts a new one.")
      .def(
          "getVisualElements",
          [](const Body& self) -> py::object {
            if (const auto* held = static_cast<const HeldElementLists*>(self.heldLists())) {
              return held->elements();
            }
            return listOf(self.elements());
          },
          "New list: surfaces, then obstacles.")
      .def_property(
          "_model", &partMessage<Body>,
          [](Body& self, py::handle value) {
            assignMessage(self, std::make_shared<HeldMessage<>>(
                                    py::reinterpret_borrow<py::object>(value)));
          },
          "The held message; any object assigned is read (its name) where it is used, no "
          "element is rebuilt.")
      .def_property("_visual_surfaces", &elementList<true>, &assignElementList<true>,
                    "The surface element list itself, or any object assigned.")
      .def_property("_visual_obstacles", &elementList<false>, &assignElementList<false>,
                    "The obstacle element list itself, or any object assigned.");

  py::class_<Link, std::shared_ptr<Link>>(m, "_Link", "A node of the cell's link tree.",
                                          collectableType<&partRoot<Link>>())
      .def(
          "__init__",
          [](py::detail::value_and_holder& v_h, py::handle body, py::handle name) {
            std::string text = argStr(name, "name");
            std::shared_ptr<Link> link;
            if (body.is_none()) {
              link = std::make_shared<Link>(nullptr, std::move(text));
            } else if (isExactClass<Body>(body)) {
              link = std::make_shared<Link>(holdObject<Body>(body), std::move(text));
            } else {
              // Named by a script body's own name(), whatever it gives.
              py::object body_name = body.attr("name")();
              link = std::make_shared<Link>(nullptr, std::string());
              storeName(link->objectName(), body_name);
              link->setBody(holdAny<Body, ForeignBody>(body));
              link->setScriptPart(Link::kScriptBody, true);
            }
            // A script's subclass is walked through its own operations.
            if (Py_TYPE(v_h.inst) != v_h.type->type) link->setScriptPart(Link::kScriptClass, true);
            v_h.value_ptr() = link.get();
            v_h.type->init_instance(v_h.inst, &link);
          },
          py::detail::is_new_style_constructor(), py::arg("body") = py::none(),
          py::arg("name") = "Unknown link", "Link carrying body (named after it) or named name.")
      .def(
          "name", [](Link& self) { return nameResultOf(self.objectName()); },
          "The name: what _name holds (the given name, or the body's), which must be a str or "
          "None.")
      .def_property(
          "_name", [](Link& self) { return nameAttribute(self.objectName()); },
          [](Link& self, py::handle value) { storeName(self.objectName(), value); },
          "The name, as the constructor stored it or a script since.")
      .def(
          "getRelativePose",
          [](const Link& self) -> py::object {
            if (py::object joint = scriptJoint(self)) return joint.attr("pose")();
            if (self.joint()->scriptedBasePose() || self.joint()->scriptedMotionPose() ||
                angleAndAxisReplaced()) {
              return py::cast(self.joint()).attr("pose")();
            }
            return py::cast(self.relativePose());
          },
          "New Pose: the link in its parent's frame (the joint's pose()).")
      .def(
          "getJoint", [](const Link& self) { return objectOf(self.joint()); },
          "The joint that moves the link.")
      .def("setJoint", &setLinkJoint, py::arg("joint"), "Replace the joint (no copy, any object).")
      .def(
          "getBody", [](const Link& self) { return objectOf(self.body()); }, "The body, or None.")
      .def("setBody", &setLinkBody, py::arg("body"),
           "Replace the body (any object); the name stays.")
      .def(
          "addChild",
          [](Link& self, py::handle link) { self.addChild(holdAny<Link, ForeignLink>(link)); },
          py::arg("link"), "Hang link (any object) below this one.")
      .def(
          "setParent",
          [](py::handle py_self, py::handle link) {
            auto& self = py::cast<Link&>(py_self);
            // Held weakly, through the parent's own holder: the parent's Python object is its own.
            if (py::isinstance<Link>(link)) {
              requireConstructed(link);
              return self.setParent(py::cast<std::shared_ptr<Link>>(link));
            }
            self.setHeldParent(std::make_shared<ForeignLink>(link));
            ForeignLink::adopt(link, py_self);
          },
          py::arg("link"), "Hang this link below link (any object).")
      .def(
          "parent", [](const Link& self) { return objectOf(self.parent()); },
          "The parent link, or None.")
      .def("children", &linkChildren,
           "The child list itself, in attach order: what a script changes in it, the walks see.")
      .def("getVisualCoordinate", &frameObject, "The link's frame element.")
      .def(
          "getVisualElements",
          [](const Link& self) -> py::object {
            if (py::object body = bodyThroughOperations(self)) {
              py::list out;
              out.append(frameObject(self));
              for (py::handle element : body.attr("getVisualElements")()) out.append(element);
              return std::move(out);
            }
            py::list out = listOf(self.visualElements());
            if (self.scriptParts() & Link::kScriptFrame) out[0] = frameObject(self);
            return std::move(out);
          },
          "New list: the frame, then the body's getVisualElements().")
      .def(
          "_setVisualPoses",
          [](py::handle self, py::handle base_pose) {
            const auto& link = py::cast<const Link&>(self);
            if (isExactClass<Link>(self) && isExactPose(base_pose) && !link.scriptWalked() &&
                !angleAndAxisReplaced()) {
              return link.setVisualPoses(py::cast<const Pose&>(base_pose).isometry());
            }
            setVisualPosesThroughOperations(self, base_pose);
          },
          py::arg("base_pose"), "Place every element at base_pose composed with the link's pose.")
      .def_property(
          "_parent", [](const Link& self) { return objectOf(self.parent()); },
          [](Link& self, py::handle link) {
            // Listed below nothing: the parent's child list is its own.
            self.setHeldParent(link.is_none() ? nullptr : holdAny<Link, ForeignLink>(link));
          },
          "The parent link, or None; assigning one (any object) lists the link below nothing.")
      .def_property(
          "_children", &linkChildren,
          [](py::handle py_self, py::handle value) {
            auto& self = py::cast<Link&>(py_self);
            self.holdChildren(
                std::make_unique<HeldChildList>(py::reinterpret_borrow<py::object>(value)));
            // An object that is no list is walked through the link's own operations.
            self.setScriptPart(Link::kScriptClass,
                               !PyList_Check(value.ptr()) || !isExactClass<Link>(py_self));
            self.syncChildren();
            Link::treeChanged();
          },
          "The child list itself, or any object assigned: the walks and the listing iterate it.")
      .def_property(
          "_visual_coordinate", &frameObject,
          [](Link& self, py::handle frame) {
            if (isExactClass<VisualCoordinate>(frame)) {
              return self.setVisualCoordinate(holdObject<VisualCoordinate>(frame));
            }
            // Placed and switched through its own setPose and show.
            self.setVisualCoordinate(std::make_shared<ForeignFrame>(frame));
            self.setScriptPart(Link::kScriptFrame, true);
          },
          "The frame element; any object assigned is what the link's getters hand out, placed "
          "by its own setPose and switched by its own show.")
      .def_property(
          "_body", [](const Link& self) { return objectOf(self.body()); }, &setLinkBody,
          "The body, or None, as setBody keeps it.")
      .def_property(
          "_joint", [](const Link& self) { return objectOf(self.joint()); }, &setLinkJoint,
          "The joint, as setJoint keeps it.");

  py::class_<Chain, std::shared_ptr<Chain>> chain(m, "_Chain",
                                                  "A kinematic chain built from a model.",
                                                  collectableType<&partRoot<Chain>>());
  chain
      .def(py::init([](py::handle mesh_file_path) {
             return std::make_shared<Chain>(pathText(mesh_file_path, "mesh_file_path"));
           }),
           py::arg("mesh_file_path") = "./", "Empty chain whose meshes resolve in mesh_file_path.")
      .def(
          "_getModel", [](const Chain& self) { return chainMessage(*self.source()); },
          "The held dynamics_pb2.Chain itself.")
      .def(
          "_setModel",
          [](py::handle self, py::handle model) {
            auto& chain = py::cast<Chain&>(self);
            auto held = std::make_shared<msg::Chain>();
            messageFromPython(model, *held);
            auto script = std::make_shared<HeldChainModel>(py::reinterpret_borrow<py::object>(model));
            if (!isExactClass<Chain>(self)) {
              // A script's chain keeps the message, then builds through its own _buildChain.
              chain.install(std::move(held), Chain::Parts{}, std::move(script));
              self.attr("_buildChain")();
              return;
            }
            Chain::Parts parts = buildFrom(chain, held);
            chain.install(std::move(held), std::move(parts), std::move(script));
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
            Chain::Parts parts = buildFrom(chain, model);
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
          [](const Chain& self) -> py::object {
            bool arrays = false;
            for (const auto& entry : self.joints()) {
              arrays = arrays || entry.second->positions().inArray();
            }
            if (!arrays) {
              const auto values = self.getPositions();
              return copyOf(values.data(), static_cast<py::ssize_t>(values.size()));
            }
            // Joint by joint onto an empty float64 array, by numpy's type rules.
            py::object concatenate = numpyModule().attr("concatenate");
            py::object out = py::array_t<double>(0);
            for (const auto& entry : self.joints()) {
              out = concatenate(py::make_tuple(out, storedArray(entry.second->positions())));
            }
            return out;
          },
          "New array: the joint-position vector.")
      .def(
          "setPositions",
          [](py::handle self, py::handle positions) {
            auto& chain = py::cast<Chain&>(self);
            py::array values = numpyArray(positions);
            // A script's chain compares the vector with its own dofs().
            std::optional<long long> count;
            if (!isExactClass<Chain>(self)) count = intResult(self.attr("dofs")());
            if (!isFloatRow(values)) return setChainValues(chain, values, count);
            const auto* data = static_cast<const double*>(values.data());
            const auto size = static_cast<std::size_t>(values.shape(0));
            if (!count) return chain.setPositions(data, size);
            if (*count != static_cast<long long>(size)) {
              throw py::value_error("Chain expected " + std::to_string(*count) + " positions, " +
                                    std::to_string(size) + " were provided");
            }
            chain.splitPositions(data, size);
          },
          py::arg("positions"), "Split a joint-position vector over the joints in model order.")
      .def(
          "getVisualGroup",
          [](const Chain& self) -> py::object {
            bool scripted = false;
            for (const auto& entry : self.links()) {
              scripted = scripted || (entry.second->scriptParts() & Link::kScriptFrame) ||
                         bodyThroughOperations(*entry.second);
            }
            if (!scripted) return py::cast(std::make_shared<VisualGroup>(self.visualElements()));
            // A script's body gives its own elements, through its link's getVisualElements.
            py::list elements;
            for (const auto& entry : self.links()) {
              for (py::handle e : py::cast(entry.second).attr("getVisualElements")()) elements.append(e);
            }
            return py::module_::import("pelmora.visual").attr("VisualGroup")(py::arg("elements") = elements);
          },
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
      .def_property(
          "_mesh_file_path",
          [](Chain& self) {
            return attributeOf(self, kMeshFilePath,
                               [](const Chain& c) { return py::cast(c.meshFilePath()); });
          },
          [](Chain& self, py::handle value) {
            const std::optional<std::string> path = corePath(value);
            if (path) self.setMeshFilePath(*path);
            keepAttribute(self, kMeshFilePath, nullptr, value, path.has_value());
          },
          "The folder the next build hands its bodies; any object assigned fails that build at "
          "its first body, as the body's _setModel does.")
      .def_property(
          "_model", [](const Chain& self) { return chainMessage(*self.source()); },
          [](Chain& self, py::handle value) {
            // The parts of the current build keep their entries of the former message.
            chainMessage(*self.source());
            self.source()->script =
                std::make_shared<HeldChainModel>(py::reinterpret_borrow<py::object>(value));
          },
          "The held message; any object assigned is what _getModel hands out and save and "
          "_buildChain read, which rebuilds nothing by itself.")
      .def(
          "_getRootLink",
          [](const Chain& self) { return rootOf(self); },
          "The topmost link above the base link (through a script parent's parent()), or None.")
      .def(
          "_buildChain",
          [](py::handle self) {
            auto& chain = py::cast<Chain&>(self);
            // The message as it is now; one a script holds stays held.
            std::shared_ptr<ChainScriptModel> script = chain.source()->script;
            std::shared_ptr<msg::Chain> model = chain.model();
            Chain::Parts parts = buildFrom(chain, model);
            chain.install(std::move(model), std::move(parts), std::move(script));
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
            // A script's Pose._AnglesToAngleAndAxis: every composition goes through @.
            if (isExactClass<Link>(link) && isExactPose(base_pose) && !angleAndAxisReplaced()) {
              const auto& l = py::cast<const Link&>(link);
              if (!l.scriptWalked()) {
                return Chain::updateVisualElementsRecursive(
                    l, py::cast<const Pose&>(base_pose).isometry());
              }
            }
            if (link.is_none()) raiseArgumentType("link", "_Link", link);
            // A script's link (or pose) is walked through its own operations.
            const OnPathIfLink on_path(link);
            walkThroughOperations(link, base_pose);
          },
          py::arg("link"), py::arg("base_pose"),
          "Place every element below link by forward kinematics from base_pose.")
      .def_static(
          "_printLinkInfoRecursive",
          [](py::handle link) {
            if (isExactClass<Link>(link)) {
              return Chain::printLinkInfoRecursive(py::cast<const Link&>(link));
            }
            const OnPathIfLink on_path(link);
            printThroughOperations(link);
          },
          py::arg("link"), "Print one line per link below link, pre-order.");
  FastStatic<&fastWalk>::install(chain, "_updateVisualElementsRecursive");
  registerOwnStatic(chain, "_updateVisualElementsRecursive");
  Link::scriptWalks() = {&placeScriptLink, &printScriptLink, &switchScriptBody,
                         &switchScriptFrame};
  Joint::scriptMotion() = &moveScriptMotion;
  FastSetPositions::install(chain, "setPositions", "positions");
  defAttributeCopies(joint, py::make_tuple(), {"_model", "_base_pose", "_rel_pose", "_positions"});
  defAttributeCopies(m.attr("_Body"), py::make_tuple(),
                     {"_model", "_visual_surfaces", "_visual_obstacles"});
  defAttributeCopies(m.attr("_Link"), py::make_tuple(),
                     {"_name", "_parent", "_children", "_body", "_joint"});
}
