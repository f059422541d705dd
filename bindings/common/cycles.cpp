#include "bindings/common/cycles.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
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

constexpr std::ptrdiff_t kNone = PTRDIFF_MIN;  // an offset of a class the object is not of

// What one dynamic type answers, found once per type: the walks' dynamic casts cost more than
// the rest of a visit. Keyed by the type's info object (a class with a second one only takes a
// second entry); the recent ones are found without a search. Under the interpreter lock.
template <typename V>
class PerType {
 public:
  template <typename Make>
  const V& get(const std::type_info& type, const Make& make) {
    Slot& slot = recent_[(reinterpret_cast<std::uintptr_t>(&type) >> 4) % recent_.size()];
    if (slot.type != &type) {
      auto it = std::find_if(known_.begin(), known_.end(),
                             [&](const Slot& known) { return known.type == &type; });
      if (it == known_.end()) it = known_.insert(known_.end(), Slot{&type, make()});
      slot = *it;
    }
    return slot.value;
  }

 private:
  struct Slot {
    const std::type_info* type = nullptr;
    V value{};
  };
  std::array<Slot, 16> recent_{};
  std::vector<Slot> known_;
};

template <typename To, typename From>
std::ptrdiff_t offsetOf(const From& object) {
  const To* cast = dynamic_cast<const To*>(&object);
  if (!cast) return kNone;
  return reinterpret_cast<const char*>(cast) - reinterpret_cast<const char*>(&object);
}

template <typename To, typename From>
const To* atOffset(const From& object, std::ptrdiff_t offset) {
  if (offset == kNone) return nullptr;
  return reinterpret_cast<const To*>(reinterpret_cast<const char*>(&object) + offset);
}

// dynamic_cast<const To*>(object), asked once per dynamic type of From.
template <typename To, typename From>
const To* castOf(const From* object) {
  if (!object) return nullptr;
  static PerType<std::ptrdiff_t> offsets;
  return atOffset<To>(*object, offsets.get(typeid(*object), [&] { return offsetOf<To>(*object); }));
}
template <typename From>
const HoldsPython* holdsOf(const From* object) {
  return castOf<HoldsPython>(object);
}

// Where a node's other classes lie in it.
struct NodeCasts {
  std::ptrdiff_t holds = kNone, script = kNone, robot = kNone, effector = kNone, custom = kNone,
                 obstacle = kNone, surface = kNone, region = kNone;

  template <typename T>
  const T* as(const Node& node, std::ptrdiff_t offset) const {
    return atOffset<T>(node, offset);
  }
};

const NodeCasts& castsOf(const Node& node) {
  static PerType<NodeCasts> known;
  return known.get(typeid(node), [&] {
    NodeCasts casts;
    casts.holds = offsetOf<HoldsPython>(node);
    casts.script = offsetOf<ScriptSubclass>(node);
    casts.robot = offsetOf<Robot>(node);
    casts.effector = offsetOf<Effector>(node);
    casts.custom = offsetOf<CustomItem>(node);
    casts.obstacle = offsetOf<Obstacle>(node);
    casts.surface = offsetOf<Surface>(node);
    casts.region = offsetOf<TaskRegion>(node);
    return casts;
  });
}

// A table keyed by pointer pairs for the walks, kept across them: a pass number marks the
// entries of the current use, so starting over costs nothing and, once grown, nothing is
// allocated. Open addressing with a multiplicative hash of the two addresses.
template <typename Value>
class PassTable {
 public:
  void restart() {
    size_ = 0;
    if (++pass_ != 0) return;
    for (Slot& slot : slots_) slot.pass = 0;  // the pass number wrapped
    pass_ = 1;
  }
  // key's entry, value-initialised when new; second tells whether it is.
  std::pair<Value*, bool> find(const void* a, const void* b) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(a, b) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.pass != pass_) {
        slot = Slot{pass_, a, b, Value{}};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.a == a && slot.b == b) return {&slot.value, false};
    }
  }

 private:
  struct Slot {
    unsigned pass = 0;
    const void* a = nullptr;
    const void* b = nullptr;
    Value value{};
  };
  static std::size_t hash(const void* a, const void* b) {
    const auto mixed = (reinterpret_cast<std::uintptr_t>(a) ^
                        (reinterpret_cast<std::uintptr_t>(b) * 0x9E3779B97F4A7C15ull)) *
                       0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(mixed >> 20);
  }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    const unsigned live = pass_;
    pass_ = 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.pass == live) *find(slot.a, slot.b).first = slot.value;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned pass_ = 1;
};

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
  if constexpr (std::is_polymorphic_v<T>) script = castOf<ScriptSubclass>(&object);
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
  // Called with ctx for every reference reported; false ends the walk.
  using Each = bool (*)(void* ctx, PyObject* const& slot);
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
      walked_.restart();
    }
    void counting() { pass(nullptr, nullptr); }
    bool first(int kind, const void* object) {
      return walked_.find(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(kind)), object)
          .second;
    }

   private:
    visitproc visit_ = nullptr;
    void* arg_ = nullptr;
    PassTable<char> walked_;
  };
  Walk(Each each, void* ctx, Mode mode, Traced* traced = nullptr)
      : each_(each), ctx_(ctx), mode_(mode), traced_(traced) {
    // The spare scratch unless a walk holds it already (one never starts another today).
    if (spare_) {
      scratch_ = spare_;
      spare_ = nullptr;
    } else {
      own_ = std::make_unique<Scratch>();
      scratch_ = own_.get();
    }
    scratch_->pending.clear();
    scratch_->holders.restart();
  }
  ~Walk() override {
    if (!own_) spare_ = scratch_;
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Whether a root walks only what its instance owns.
  bool owning() const { return mode_ != Mode::Reachable; }

  void python(PyObject* const& slot) override {
    if (going_ && slot) going_ = each_(ctx_, slot);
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
    holder(holdsOf(&group));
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
    scratch_->pending.push_back({kind, object, true});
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
    scratch_->pending.push_back({kind, object, p.use_count() > 1});
  }
  // A script's object a shape keeps beside its parts: a pose of a script's class (its Python
  // half) or a record held by the bindings.
  template <typename T>
  void reachKept(const std::shared_ptr<T>& p) {
    if (std::get_deleter<PythonHalf>(p)) return reach(p, Kind::Leaf, nullptr);
    if (const auto* holds = holdsOf(p.get())) reach(p, Kind::Leaf, holds);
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
    while (going_ && !scratch_->pending.empty()) {
      const Pending next = scratch_->pending.back();
      scratch_->pending.pop_back();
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
          holder(holdsOf(&step));
          reachKept(step.nameObject());
          step.forEachSource([&](const std::shared_ptr<const StepSource>& source) {
            if (const auto* holds = holdsOf(source.get())) {
              reach(source, Kind::Leaf, holds);
            }
          });
          // A list the script holds is the source's Python list: reported, not walked.
          if (const auto& source = step.childSource()) {
            holder(holdsOf(source.get()));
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
          holder(holdsOf(&body));
          holder(holdsOf(body.heldLists()));
          reachKept(body.scriptModel());
          break;
        }
        case Kind::Joint: {
          const auto& joint = *static_cast<const Joint*>(next.object);
          holder(holdsOf(&joint));
          holder(holdsOf(joint.positions().array()));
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
          if (const auto* holds = holdsOf(source.get())) {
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
          if (const auto* holds = holdsOf(array.get())) {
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
    if (const auto* children = holdsOf(listed.get())) {
      reach(listed, Kind::Leaf, children);
    }
    if (const auto* robot = casts.as<Robot>(node, casts.robot)) {
      holder(holdsOf(robot->storedPositions().array()));
      reachNode(robot->effector());
    }
    if (const auto* effector = casts.as<Effector>(node, casts.effector)) {
      holder(holdsOf(effector->storedPositions().array()));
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
    holder(holdsOf(&link));
    holder(holdsOf(link.heldChildren()));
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
  void* ctx_;
  const Mode mode_;
  Traced* const traced_;
  bool going_ = true;
  // A shared pointer's block: one object has one owning block, and each holder of its Python
  // half one of its own.
  struct Block {
    const void* object;
    const PythonHalf* half;
  };
  // Holders of a block found so far anywhere in the part: each holder is one slot the walk meets
  // once, so a block whose every holder was met belongs to the part.
  struct Holders {
    long met = 0;
    long wrappers = 0;  // its object's Python objects counted inside the part
    long outside = 0;   // held in other parts the running collection holds whole (childOf)
  };
  Holders& holders(const Block& block) { return *scratch_->holders.find(block.object, block.half).first; }

  // What a walk fills, kept for the next one so that a walk allocates nothing once grown.
  struct Scratch {
    std::vector<Pending> pending;
    PassTable<Holders> holders;
  };
  Scratch* scratch_;
  std::unique_ptr<Scratch> own_;
  static inline Scratch* spare_ = new Scratch;  // never freed: collections run at exit too
};

}  // namespace

void nodeRoot(PyObject*, const void* value, CoreWalk& walk) {
  const auto* node = static_cast<const Node*>(value);
  // Owned alone: held by this instance and by nothing but holders of its own Python half.
  const NodeCasts& casts = castsOf(*node);
  const auto* script = casts.as<ScriptSubclass>(*node, casts.script);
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
  if constexpr (std::is_polymorphic_v<T>) script = castOf<ScriptSubclass>(&object);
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
      static_cast<Walk&>(walk).holder(holdsOf(held.get()));
    }
  }
}

void projectRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  const bool owning = static_cast<Walk&>(walk).owning();
  if (owning && holderOf<Project>(instance).use_count() != 1) return;
  const auto* project = static_cast<const Project*>(value);
  static_cast<Walk&>(walk).holder(holdsOf(project));
  static_cast<Walk&>(walk).behaviorMap(project->behaviors());
  static_cast<Walk&>(walk).system(project->system());
  const auto& held = project->heldBehaviors();
  if (!owning || held.use_count() == 1) {
    static_cast<Walk&>(walk).holder(holdsOf(held.get()));
  }
}

void elementRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  const auto* element = static_cast<const VisualElement*>(value);
  // Only an element whose VTK actor is not built can hold one (one pointer test for the others).
  if (element->hasActor()) return;
  const auto* holds = holdsOf(element);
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
  struct Visiting {
    visitproc visit;
    void* arg;
    int result;
  } visiting{visit, arg, 0};
  try {
    Walk walk(
        [](void* ctx, PyObject* const& object) {
          auto& to = *static_cast<Visiting*>(ctx);
          to.result = to.visit(object, to.arg);
          return to.result == 0;
        },
        &visiting, mode, mode == Walk::Mode::Reachable ? &traced : nullptr);
    root(self, value, walk);
  } catch (...) {
    // Reporting fewer references only keeps objects alive longer.
  }
  return visiting.result;
}

namespace {

// What a clear takes out of its slots, dropped once the walk is over: dropping may free parts of
// the graph being walked. Most clears take one or two.
class Dropped {
 public:
  Dropped() = default;
  Dropped(const Dropped&) = delete;
  Dropped& operator=(const Dropped&) = delete;
  ~Dropped() {
    for (std::size_t i = 0; i < std::min(count_, kInline); ++i) Py_XDECREF(inline_[i]);
    for (PyObject* object : more_) Py_XDECREF(object);
  }
  void add(PyObject* object) {
    if (count_ < kInline) {
      inline_[count_] = object;
    } else {
      more_.push_back(object);
    }
    ++count_;
  }

 private:
  static constexpr std::size_t kInline = 8;
  PyObject* inline_[kInline];
  std::size_t count_ = 0;
  std::vector<PyObject*> more_;
};

}  // namespace

int clearBound(PyObject* self, CoreRoot root) {
  Dropped dropped;
  const void* value = root ? valueOf(self) : nullptr;
  if (value) {
    try {
      Walk walk(
          [](void* ctx, PyObject* const& slot) {
            static_cast<Dropped*>(ctx)->add(slot);
            Py_INCREF(Py_None);
            const_cast<PyObject*&>(slot) = Py_None;  // a later use raises, never reads freed memory
            return true;
          },
          &dropped, Walk::Mode::Owned);
      root(self, value, walk);
    } catch (...) {
      // The slots cleared so far stay cleared; the rest stay.
    }
  }
  if (PyObject** dict = ownDict(self)) {
    dropped.add(*dict);
    *dict = nullptr;
  }
  return 0;
}

void ensureCycleSupport() { subtypeTraverse(); }

}  // namespace pelmora::bind
