#include "bindings/common/cycles.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <utility>
#include <vector>

#include "behavior/behavior.hpp"
#include "behavior/steps.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/node_parent.hpp"
#include "bindings/common/node_trampoline.hpp"
#include "common/script_subclass.hpp"
#include "devices/custom_item.hpp"
#include "devices/effector.hpp"
#include "devices/robot.hpp"
#include "dynamics/chain.hpp"
#include "scene/shape.hpp"
#include "scene/task.hpp"
#include "project/project.hpp"
#include "project/system.hpp"
#include "scene/node.hpp"
#include "visual/group.hpp"
#include "visual/element.hpp"
#include "workspace/workspace.hpp"

namespace pelmora::bind {
namespace {

// The traverse of every class a script defines. Asked first when a module makes a class
// collectable, so no class is made during a collection.
traverseproc subtypeTraverse() {
  static const traverseproc traverse = [] {
    py::object probe = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "_probe", py::tuple(), py::dict());
    return reinterpret_cast<PyTypeObject*>(probe.ptr())->tp_traverse;
  }();
  return traverse;
}

bool hasDict(const PyTypeObject* type) {
#ifdef Py_TPFLAGS_MANAGED_DICT
  if (type->tp_flags & Py_TPFLAGS_MANAGED_DICT) return true;
#endif
  return type->tp_dictoffset != 0;
}

// The instance dict when this bound class's traverse is the one to visit it: a script's class
// above it visits the dict itself whenever its dict offset differs from the bound class's.
PyObject** ownDict(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyTypeObject* base = type;
  const traverseproc subtype = subtypeTraverse();
  while (base->tp_traverse == subtype && base->tp_base) base = base->tp_base;
  if (!hasDict(base)) return nullptr;
  if (type != base && type->tp_dictoffset != base->tp_dictoffset) return nullptr;
  return _PyObject_GetDictPtr(self);
}

// The C++ object of a fully built instance of one bound class, or null.
const void* valueOf(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  if (!instance->simple_layout || !instance->simple_holder_constructed) return nullptr;
  return instance->simple_value_holder[0];
}

template <typename T>
const std::shared_ptr<T>& holderOf(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  return reinterpret_cast<const std::shared_ptr<T>&>(instance->simple_value_holder[1]);
}

// Where a node's other classes lie in it: the same for every object of one class, so a walk asks
// the (slow) dynamic casts once per class. Offsets from the node; kNone when not of that class.
struct NodeCasts {
  static constexpr std::ptrdiff_t kNone = PTRDIFF_MIN;
  std::ptrdiff_t holds = kNone, robot = kNone, effector = kNone, custom = kNone, obstacle = kNone,
                 surface = kNone, region = kNone;

  template <typename T>
  const T* as(const Node& node, std::ptrdiff_t offset) const {
    if (offset == kNone) return nullptr;
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(&node) + offset);
  }
};

template <typename T>
std::ptrdiff_t offsetOf(const Node& node) {
  const T* cast = dynamic_cast<const T*>(&node);
  if (!cast) return NodeCasts::kNone;
  return reinterpret_cast<const char*>(cast) - reinterpret_cast<const char*>(&node);
}

const NodeCasts& castsOf(const Node& node) {
  static std::unordered_map<std::type_index, NodeCasts> known;  // under the interpreter lock
  auto [it, added] = known.try_emplace(std::type_index(typeid(node)));
  if (added) {
    it->second.holds = offsetOf<HoldsPython>(node);
    it->second.robot = offsetOf<Robot>(node);
    it->second.effector = offsetOf<Effector>(node);
    it->second.custom = offsetOf<CustomItem>(node);
    it->second.obstacle = offsetOf<Obstacle>(node);
    it->second.surface = offsetOf<Surface>(node);
    it->second.region = offsetOf<TaskRegion>(node);
  }
  return it->second;
}

// Whether o lies in the generation the running collection works on. Read from the collector's
// header of o, where the interpreters that have one the same way keep it; false elsewhere.
bool beingCollected(PyObject* o) {
#if PY_VERSION_HEX >= 0x03090000 && PY_VERSION_HEX < 0x030E0000 && !defined(Py_GIL_DISABLED)
  if (!PyObject_IS_GC(o) || !PyObject_GC_IsTracked(o)) return false;
  struct Head {
    std::uintptr_t next, prev;
  };
  constexpr std::uintptr_t kCollecting = 2;
  return (reinterpret_cast<const Head*>(o)[-1].prev & kCollecting) != 0;
#else
  (void)o;
  return false;
#endif
}

// The Python objects of p's own object that hold p and lie in the running collection.
template <typename T>
long collectedWrappers(const std::shared_ptr<T>& p) {
  long count = 0;
  const auto& instances = py::detail::get_internals().registered_instances;
  const auto range = instances.equal_range(static_cast<const void*>(p.get()));
  for (auto it = range.first; it != range.second; ++it) {
    const py::detail::instance* instance = it->second;
    if (!instance->simple_layout || !instance->simple_holder_constructed) continue;
    // Every holder of a simple layout fits a shared pointer; only the owner is compared.
    const auto& holder =
        reinterpret_cast<const std::shared_ptr<const void>&>(instance->simple_value_holder[1]);
    if (holder.owner_before(p) || p.owner_before(holder)) continue;
    if (beingCollected(reinterpret_cast<PyObject*>(const_cast<py::detail::instance*>(instance)))) {
      ++count;
    }
  }
  return count;
}

// Whether object's one Python object is being collected and holds it with nothing else but the
// holders of its Python half (uses: its holders).
template <typename T>
bool collectedAlone(const T& object, long uses) {
  // A trampoline's type is registered as its class's.
  const py::detail::type_info* type = py::detail::get_type_info(typeid(object));
  PyObject* self = type ? py::detail::get_object_handle(&object, type).ptr() : nullptr;
  if (!self || !beingCollected(self)) return false;
  const ScriptSubclass* script = nullptr;
  if constexpr (std::is_polymorphic_v<T>) script = dynamic_cast<const ScriptSubclass*>(&object);
  long alone = 1 + (script ? script->python_halves : pythonHalvesOf(&object));
  if constexpr (std::is_same_v<T, Link>) alone += object.walkOrderHolds();
  return uses == alone;
}

// Walks the part of the core graph a root owns. A shared pointer is followed once every holder
// of it has been found inside the part (its use count); a holder of a script's object stops
// there and reports the Python half, whose own traverse reports what the object holds.
//
// The collector counts references first (its traverse gets the object itself as argument), then
// follows them to find what is reachable. While counting, the object's own Python objects in the
// collection count as inside the part too: a core object that the part and its Python object hold
// is reported once, by the part, and both follow it when reachability is traced, which reports
// everything the core reaches (a true reference is never wrong there). Clearing drops only what
// the part owns alone.
class Walk final : public CoreWalk {
 public:
  using Each = std::function<bool(PyObject* const&)>;  // false ends the walk
  enum class Mode { Owned, Counted, Reachable };
  // What one pass tracing reachability has walked already, for every root it traverses: what a
  // reachable object reported stays reachable for the rest of the pass.
  class Traced {
   public:
    // Forgets what it holds when a new pass begins (another visit or argument, or a count).
    void pass(visitproc visit, void* arg) {
      if (visit == visit_ && arg == arg_) return;
      visit_ = visit;
      arg_ = arg;
      walked_.clear();
    }
    void counting() { pass(nullptr, nullptr); }
    bool first(int kind, const void* object) { return walked_.insert({kind, object}).second; }

   private:
    struct Hash {
      std::size_t operator()(const std::pair<int, const void*>& entry) const {
        return std::hash<const void*>()(entry.second) ^ static_cast<std::size_t>(entry.first);
      }
    };
    visitproc visit_ = nullptr;
    void* arg_ = nullptr;
    std::unordered_set<std::pair<int, const void*>, Hash> walked_;
  };
  Walk(Each each, Mode mode, Traced* traced = nullptr)
      : each_(std::move(each)), mode_(mode), traced_(traced) {}

  // Whether a root walks only what its instance owns.
  bool owning() const { return mode_ != Mode::Reachable; }

  void python(PyObject* const& slot) override {
    if (going_ && slot) going_ = each_(slot);
  }

  // The object a root owns alone, of the kind's class.
  void node(const Node& node) { start(Kind::Node, &node); }
  void link(const Link& link) { start(Kind::Link, &link); }
  void body(const Body& body) { start(Kind::Body, &body); }
  void joint(const Joint& joint) { start(Kind::Joint, &joint); }
  void chain(const Chain& chain) { start(Kind::Chain, &chain); }
  void behavior(const Behavior& step) { start(Kind::Behavior, &step); }
  void pose(const Pose& pose) { start(Kind::Pose, &pose); }
  // A group's list, or the script's elements among its members.
  void group(const VisualGroup& group) {
    holder(dynamic_cast<const HoldsPython*>(&group));
    for (const auto& element : group.members()) reachKept(element);
    drain();
  }
  void behaviorMap(const std::shared_ptr<BehaviorMap>& map) {
    reach(map, Kind::BehaviorMap, map.get());
    drain();
  }
  void nodeMap(const std::shared_ptr<NodeMap>& map) {
    reach(map, Kind::NodeMap, map.get());
    drain();
  }
  void system(const std::shared_ptr<System>& system) {
    reach(system, Kind::System, system.get());
    drain();
  }
  template <typename T>
  void linkOf(const std::shared_ptr<T>& link) {
    reach(link, Kind::Link, static_cast<const Link*>(link.get()));
    drain();
  }
  void holder(const HoldsPython* holds) {
    if (holds) holds->pythonRefs(*this);
  }

 private:
  enum class Kind {
    Node, NodeMap, Behavior, BehaviorMap, BehaviorList, Link, Body, Joint, Chain, System, Pose,
    PoseValues, Leaf
  };
  struct Pending {
    Kind kind;
    const void* object;
    bool shared;  // may be met from another root or holder
  };

  void start(Kind kind, const void* object) {
    pending_.push_back({kind, object, true});
    drain();
  }

  // object: p's object as the kind's class (a base of T's, at its own address).
  template <typename T>
  void reach(const std::shared_ptr<T>& p, Kind kind, const void* object) {
    if (!going_ || !p) return;
    auto* half = std::get_deleter<PythonHalf>(p);
    if (!inPart(p, half)) return;
    if (half) {
      python(half->object);
      return;
    }
    pending_.push_back({kind, object, p.use_count() > 1});
  }
  // A script's object a shape keeps beside its parts: a pose of a script's class (its Python
  // half) or a record held by the bindings.
  template <typename T>
  void reachKept(const std::shared_ptr<T>& p) {
    if (std::get_deleter<PythonHalf>(p)) return reach(p, Kind::Leaf, nullptr);
    if (const auto* holds = dynamic_cast<const HoldsPython*>(p.get())) reach(p, Kind::Leaf, holds);
  }
  // Whether this holder of p completes p's holders in the part (always, tracing reachability).
  template <typename T>
  bool inPart(const std::shared_ptr<T>& p, const PythonHalf* half) {
    const long uses = p.use_count();
    if (uses == 1 || mode_ == Mode::Reachable) return true;
    Holders& found = holders({static_cast<const void*>(p.get()), half});
    if (found.met == 0 && mode_ == Mode::Counted && !half) found.wrappers = collectedWrappers(p);
    return ++found.met + found.wrappers + found.outside == uses;
  }

  // A child its former parents also hold (a node mounted on two nodes, a link made the child of
  // two links) belongs to the part of its last parent when every former parent that lists it is
  // owned alone by its own Python object and that object is being collected: the other lists'
  // holders are then counted as met. Other parts never take it, so one part reports it.
  template <typename T>
  void childOf(const std::shared_ptr<T>& child, const T& parent) {
    if (mode_ == Mode::Reachable || !child || child.use_count() == 1 ||
        std::get_deleter<PythonHalf>(child) || formerParentsOf(*child).empty()) {
      return;
    }
    if (child->parent().get() != &parent) return;
    Holders& found = holders({static_cast<const void*>(child.get()), nullptr});
    if (found.met == 0) found.outside = heldByFormerParents(child, parent);
  }
  static const std::vector<std::weak_ptr<Node>>& formerParentsOf(const Node& node) {
    return node.mounts();
  }
  static const std::vector<std::weak_ptr<Link>>& formerParentsOf(const Link& link) {
    return link.formerParents();
  }
  // How many entries of the former parents' child lists hold child; 0 (never enough) when a
  // former parent that lists it is not its own Python object's alone or is not being collected.
  template <typename T>
  static long heldByFormerParents(const std::shared_ptr<T>& child, const T& parent) {
    long held = 0;
    std::vector<const T*> seen{&parent};
    for (const auto& former : formerParentsOf(*child)) {
      const std::shared_ptr<T> other = former.lock();
      if (!other || std::find(seen.begin(), seen.end(), other.get()) != seen.end()) continue;
      seen.push_back(other.get());
      const auto& listed = childrenOf(*other);
      const long entries = std::count(listed.begin(), listed.end(), child);
      if (entries == 0) continue;
      // The lock above is one more holder of other.
      if (!collectedAlone(*other, other.use_count() - 1)) return 0;
      held += entries;
    }
    return held;
  }
  static const std::vector<NodePtr>& childrenOf(const Node& node) { return node.heldChildren(); }
  static const std::vector<std::shared_ptr<Link>>& childrenOf(const Link& link) {
    return link.children();
  }

  // A pose of a script's class, or one of ours that keeps a script's array of values.
  void reachPose(const std::shared_ptr<Pose>& pose) {
    if (!pose) return;
    if (typeid(*pose) != typeid(Pose)) return reachKept(pose);
    if (pose->positionStorage()->array() || pose->orientationStorage()->array()) {
      reach(pose, Kind::Pose, pose.get());
    }
  }

  template <typename T>
  void reachNode(const std::shared_ptr<T>& p) {
    reach(p, Kind::Node, static_cast<const Node*>(p.get()));
  }
  template <typename T>
  void reachLink(const std::shared_ptr<T>& p) {
    reach(p, Kind::Link, static_cast<const Link*>(p.get()));
  }
  template <typename T>
  void reachBody(const std::shared_ptr<T>& p) {
    reach(p, Kind::Body, static_cast<const Body*>(p.get()));
  }

  void drain() {
    while (going_ && !pending_.empty()) {
      const Pending next = pending_.back();
      pending_.pop_back();
      if (traced_ && next.shared && !traced_->first(static_cast<int>(next.kind), next.object)) {
        continue;
      }
      switch (next.kind) {
        case Kind::Node: visitNode(*static_cast<const Node*>(next.object)); break;
        case Kind::NodeMap:
          for (const auto& entry : *static_cast<const NodeMap*>(next.object)) reachNode(entry.second);
          break;
        case Kind::Behavior: {
          const auto& step = *static_cast<const Behavior*>(next.object);
          holder(dynamic_cast<const HoldsPython*>(&step));
          reachKept(step.nameObject());
          step.forEachSource([&](const std::shared_ptr<const StepSource>& source) {
            if (const auto* holds = dynamic_cast<const HoldsPython*>(source.get())) {
              reach(source, Kind::Leaf, holds);
            }
          });
          // A list the script holds is the source's Python list: reported, not walked.
          if (const auto& source = step.childSource()) {
            holder(dynamic_cast<const HoldsPython*>(source.get()));
          } else {
            reach(step.heldChildren(), Kind::BehaviorList, step.heldChildren().get());
          }
          break;
        }
        case Kind::BehaviorMap:
          for (const auto& entry : *static_cast<const BehaviorMap*>(next.object)) {
            reach(entry.second, Kind::Behavior, static_cast<const Behavior*>(entry.second.get()));
          }
          break;
        case Kind::BehaviorList:
          for (const auto& step : *static_cast<const BehaviorList*>(next.object)) {
            reach(step, Kind::Behavior, static_cast<const Behavior*>(step.get()));
          }
          break;
        case Kind::Link: visitLink(*static_cast<const Link*>(next.object)); break;
        case Kind::Body: {
          const auto& body = *static_cast<const Body*>(next.object);
          holder(dynamic_cast<const HoldsPython*>(&body));
          holder(dynamic_cast<const HoldsPython*>(body.heldLists()));
          reachKept(body.scriptModel());
          break;
        }
        case Kind::Joint: {
          const auto& joint = *static_cast<const Joint*>(next.object);
          holder(dynamic_cast<const HoldsPython*>(&joint));
          holder(dynamic_cast<const HoldsPython*>(joint.positions().array()));
          reachPose(joint.basePose());
          reachPose(joint.motionPose());
          break;
        }
        case Kind::Chain: {
          const auto& chain = *static_cast<const Chain*>(next.object);
          reachLink(chain.baseLink());
          for (const auto& entry : chain.links()) reachLink(entry.second);
          for (const auto& entry : chain.joints()) reach(entry.second, Kind::Joint, entry.second.get());
          break;
        }
        case Kind::System: {
          const auto& source = static_cast<const System*>(next.object)->source();
          if (const auto* holds = dynamic_cast<const HoldsPython*>(source.get())) {
            reach(source, Kind::Leaf, holds);
          }
          break;
        }
        case Kind::Pose: {
          const auto& pose = *static_cast<const Pose*>(next.object);
          for (const auto* values : {&pose.positionStorage(), &pose.orientationStorage()}) {
            if ((*values)->array()) reach(*values, Kind::PoseValues, values->get());
          }
          break;
        }
        case Kind::PoseValues: {
          const auto& array = static_cast<const Pose::Values*>(next.object)->sharedArray();
          if (const auto* holds = dynamic_cast<const HoldsPython*>(array.get())) {
            reach(array, Kind::Leaf, holds);
          }
          break;
        }
        case Kind::Leaf: holder(static_cast<const HoldsPython*>(next.object)); break;
      }
    }
  }

  void visitNode(const Node& node) {
    const NodeCasts& casts = castsOf(node);
    holder(casts.as<HoldsPython>(node, casts.holds));
    reachKept(node.nameObject());  // what a script stored in _name
    reachKept(node.keptAttributes());
    for (const NodePtr& child : node.heldChildren()) {
      childOf(child, node);
      reachNode(child);
    }
    const auto& frames = node.displayLinkFrames();
    if (frames && typeid(*frames) == typeid(ScriptLinkFrames)) {
      reach(frames, Kind::Leaf,
            static_cast<const HoldsPython*>(static_cast<const ScriptLinkFrames*>(frames.get())));
    }
    // A pose of a script's class or keeping its array, held by the node and by its base link's
    // joint (in the chain).
    const auto& pose = node.basePose();
    reachPose(pose);
    reach(node.chain(), Kind::Chain, node.chain().get());
    const auto& keep = node.parentKeep();
    reach(keep, Kind::Leaf,
          static_cast<const HoldsPython*>(static_cast<const PythonParent*>(keep.get())));
    const auto& listed = node.childListener();
    if (const auto* children = dynamic_cast<const HoldsPython*>(listed.get())) {
      reach(listed, Kind::Leaf, children);
    }
    if (const auto* robot = casts.as<Robot>(node, casts.robot)) {
      holder(dynamic_cast<const HoldsPython*>(robot->storedPositions().array()));
      reachNode(robot->effector());
    }
    if (const auto* effector = casts.as<Effector>(node, casts.effector)) {
      holder(dynamic_cast<const HoldsPython*>(effector->storedPositions().array()));
    }
    if (const auto* obstacle = casts.as<Obstacle>(node, casts.obstacle)) {
      reachPose(obstacle->pose());
      reachKept(obstacle->primitiveRecord());
    }
    if (const auto* surface = casts.as<Surface>(node, casts.surface)) {
      reachPose(surface->pose());
      reachKept(surface->meshRecord());
      reachKept(surface->materialRecord());
    }
    if (const auto* region = casts.as<TaskRegion>(node, casts.region)) {
      reachKept(region->minStorage()->sharedArray());
      reachKept(region->maxStorage()->sharedArray());
    }
    if (const auto* custom = casts.as<CustomItem>(node, casts.custom)) {
      for (const auto& obstacle : custom->obstacles()) reachNode(obstacle);
      for (const auto& surface : custom->surfaces()) reachNode(surface);
      for (const auto& entry : custom->taskRegions()) reachNode(entry.second);
      const auto& held = custom->heldFields();
      reachKept(held.task_regions);
      reachKept(held.obstacles);
      reachKept(held.surfaces);
    }
  }

  void visitLink(const Link& link) {
    holder(dynamic_cast<const HoldsPython*>(&link));
    holder(dynamic_cast<const HoldsPython*>(link.heldChildren()));
    reachKept(link.nameObject());  // what a script stored in _name
    for (const auto& child : link.children()) {
      childOf(child, link);
      reachLink(child);
    }
    reachLink(link.heldParent());
    reachBody(link.body());
    reach(link.joint(), Kind::Joint, link.joint().get());
    const Link::KeptHolds kept = link.keptHolds();
    if (kept.links) {
      for (const auto& below : *kept.links) reachLink(below);
    }
    if (kept.bodies) {
      for (const auto& body : *kept.bodies) reachBody(body);
    }
  }

  Each each_;
  const Mode mode_;
  Traced* const traced_;
  bool going_ = true;
  std::vector<Pending> pending_;
  // A shared pointer's block: one object has one owning block, and each holder of its Python
  // half one of its own.
  struct Block {
    const void* object;
    const PythonHalf* half;
  };
  struct BlockHash {
    std::size_t operator()(const Block& block) const {
      return std::hash<const void*>()(block.object) ^ (std::hash<const void*>()(block.half) << 1);
    }
  };
  struct BlockEqual {
    bool operator()(const Block& a, const Block& b) const {
      return a.object == b.object && a.half == b.half;
    }
  };
  // Holders of a block found so far anywhere in the part: each holder is one slot the walk meets
  // once, so a block whose every holder was met belongs to the part.
  struct Holders {
    long met = 0;
    long wrappers = 0;  // its object's Python objects counted inside the part
    long outside = 0;   // held in other parts the running collection holds whole (childOf)
  };
  Holders& holders(const Block& block) { return shared_[block]; }
  std::unordered_map<Block, Holders, BlockHash, BlockEqual> shared_;
};

}  // namespace

void nodeRoot(PyObject*, const void* value, CoreWalk& walk) {
  const auto* node = static_cast<const Node*>(value);
  // Owned alone: held by this instance and by nothing but holders of its own Python half.
  const auto* script = dynamic_cast<const ScriptSubclass*>(node);
  const long halves = script ? script->python_halves : 0;
  auto& part = static_cast<Walk&>(walk);
  if (part.owning() && node->weak_from_this().use_count() != 1 + halves) return;
  part.node(*node);
}

namespace {

// Whether the instance's holder, the holders of its Python half and caches (counted in extra) are
// all that hold its object: the part it owns is then its alone.
template <typename T>
bool ownedAlone(PyObject* instance, const T& object, CoreWalk& walk, long extra = 0) {
  if (!static_cast<Walk&>(walk).owning()) return true;
  const ScriptSubclass* script = nullptr;
  if constexpr (std::is_polymorphic_v<T>) script = dynamic_cast<const ScriptSubclass*>(&object);
  const long halves = script ? script->python_halves : pythonHalvesOf(&object);
  return holderOf<T>(instance).use_count() == 1 + halves + extra;
}

// What the walk starts from, for each class a part root serves.
void walkFrom(Walk& walk, const Link& link) { walk.link(link); }
void walkFrom(Walk& walk, const Body& body) { walk.body(body); }
void walkFrom(Walk& walk, const Joint& joint) { walk.joint(joint); }
void walkFrom(Walk& walk, const Chain& chain) { walk.chain(chain); }
void walkFrom(Walk& walk, const VisualGroup& group) { walk.group(group); }
void walkFrom(Walk& walk, const Behavior& step) { walk.behavior(step); }
void walkFrom(Walk& walk, const Pose& pose) { walk.pose(pose); }

// Whether the object can hold a script's object at all: most poses keep numbers only.
bool mayHoldPython(const Pose& pose) {
  return pose.positionStorage()->array() || pose.orientationStorage()->array();
}
template <typename T>
bool mayHoldPython(const T&) {
  return true;
}

// Holders beside the instance and its Python half's that are caches: a kept walk order of a link
// above is rebuilt before use once this link left it.
long cacheHolders(const Link& link) { return link.walkOrderHolds(); }
template <typename T>
long cacheHolders(const T&) {
  return 0;
}

}  // namespace

template <typename T>
void partRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  const auto& object = *static_cast<const T*>(value);
  if (mayHoldPython(object) && ownedAlone(instance, object, walk, cacheHolders(object))) {
    walkFrom(static_cast<Walk&>(walk), object);
  }
}

template void partRoot<Link>(PyObject*, const void*, CoreWalk&);
template void partRoot<Body>(PyObject*, const void*, CoreWalk&);
template void partRoot<Joint>(PyObject*, const void*, CoreWalk&);
template void partRoot<Chain>(PyObject*, const void*, CoreWalk&);
template void partRoot<VisualGroup>(PyObject*, const void*, CoreWalk&);
template void partRoot<Behavior>(PyObject*, const void*, CoreWalk&);
template void partRoot<Pose>(PyObject*, const void*, CoreWalk&);

void systemRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  if (!static_cast<Walk&>(walk).owning() || holderOf<System>(instance).use_count() == 1) {
    static_cast<Walk&>(walk).system(holderOf<System>(instance));
  }
}

void workspaceRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  const bool owning = static_cast<Walk&>(walk).owning();
  if (owning && holderOf<Workspace>(instance).use_count() != 1) return;
  const Workspace::Content& content = static_cast<const Workspace*>(value)->content();
  static_cast<Walk&>(walk).linkOf(content.origin_link);
  for (const auto* map : {&content.robots, &content.items, &content.cameras, &content.fiducials,
                          &content.task_regions}) {
    static_cast<Walk&>(walk).nodeMap(*map);
  }
  // The script's dicts of the collections, held by the content alone.
  for (const auto& held : content.held) {
    if (!owning || held.use_count() == 1) {
      static_cast<Walk&>(walk).holder(dynamic_cast<const HoldsPython*>(held.get()));
    }
  }
}

void projectRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  const bool owning = static_cast<Walk&>(walk).owning();
  if (owning && holderOf<Project>(instance).use_count() != 1) return;
  const auto* project = static_cast<const Project*>(value);
  static_cast<Walk&>(walk).holder(dynamic_cast<const HoldsPython*>(project));
  static_cast<Walk&>(walk).behaviorMap(project->behaviors());
  static_cast<Walk&>(walk).system(project->system());
  const auto& held = project->heldBehaviors();
  if (!owning || held.use_count() == 1) {
    static_cast<Walk&>(walk).holder(dynamic_cast<const HoldsPython*>(held.get()));
  }
}

void elementRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  const auto* element = static_cast<const VisualElement*>(value);
  // Only an element whose VTK actor is not built can hold one (one pointer test for the others).
  if (element->hasActor()) return;
  const auto* holds = dynamic_cast<const HoldsPython*>(element);
  if (holds && ownedAlone(instance, *element, walk)) static_cast<Walk&>(walk).holder(holds);
}

int traverseBound(PyObject* self, visitproc visit, void* arg, CoreRoot root) {
  if (PyObject** dict = ownDict(self)) Py_VISIT(*dict);
  Py_VISIT(Py_TYPE(self));
  const void* value = root ? valueOf(self) : nullptr;
  if (!value) return 0;
  // Only an interpreter seen to count with the object as argument gets the wider walks; any
  // other keeps to what a part owns alone, which is right in every pass.
  static bool counts_with_self = false;
  static Walk::Traced traced;  // under the interpreter lock
  Walk::Mode mode = Walk::Mode::Owned;
  if (arg == self) {
    counts_with_self = true;
    mode = Walk::Mode::Counted;
    traced.counting();
  } else if (counts_with_self) {
    mode = Walk::Mode::Reachable;
    traced.pass(visit, arg);
  }
  int result = 0;
  try {
    Walk walk(
        [&](PyObject* const& object) {
          result = visit(object, arg);
          return result == 0;
        },
        mode, mode == Walk::Mode::Reachable ? &traced : nullptr);
    root(self, value, walk);
  } catch (...) {
    // Reporting fewer references only keeps objects alive longer.
  }
  return result;
}

int clearBound(PyObject* self, CoreRoot root) {
  std::vector<PyObject*> dropped;
  const void* value = root ? valueOf(self) : nullptr;
  if (value) {
    // Gathered first and dropped last: dropping may free parts of the graph being walked.
    std::vector<PyObject**> slots;
    try {
      Walk walk(
          [&](PyObject* const& slot) {
            slots.push_back(const_cast<PyObject**>(&slot));
            return true;
          },
          Walk::Mode::Owned);
      root(self, value, walk);
    } catch (...) {
      // The slots gathered so far are cleared; the rest stay.
    }
    dropped.reserve(slots.size() + 1);
    for (PyObject** slot : slots) {
      dropped.push_back(*slot);
      Py_INCREF(Py_None);
      *slot = Py_None;  // a later use raises instead of reading a freed object
    }
  }
  if (PyObject** dict = ownDict(self)) {
    dropped.push_back(*dict);
    *dict = nullptr;
  }
  for (PyObject* object : dropped) Py_XDECREF(object);
  return 0;
}

void ensureCycleSupport() { subtypeTraverse(); }

}  // namespace pelmora::bind
