#pragma once

// A core object standing in for any Python object a container holds beside its core objects (a
// workspace's foreign items, a project's non-step behaviours). Name, class name and text form
// are the object's own, looked up when used: one it lacks is that operation's AttributeError.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "behavior/behavior.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/node_parent.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/trampoline.hpp"
#include "common/ordered_map.hpp"
#include "scene/node.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// What a container of core objects holds for a value a script gives: a core object as itself
// (with its Python half), anything else in a Script stand-in that keeps the object and looks up
// its operations when they are used.
template <typename T, typename Script>
std::shared_ptr<T> holdOrStandIn(py::handle value) {
  if (py::isinstance<T>(value)) return holdWithPython<T>(value);
  return std::make_shared<Script>(value);
}

// The script's object of an entry: the stand-in's object, or the core object's own.
template <typename Script, typename T>
py::object scriptObjectOf(const std::shared_ptr<T>& held) {
  if (const auto* standIn = dynamic_cast<const Script*>(held.get())) return standIn->object();
  return py::cast(held);
}

// The kept object alone, for core classes that ask it nothing themselves (a link's joint, body,
// child or parent): the bindings look its operations up when the core reaches it.
template <typename Base>
class HeldStandIn : public Base, public HoldsPython {
 public:
  template <typename... BaseArgs>
  explicit HeldStandIn(py::handle object, BaseArgs&&... base_args)
      : Base(std::forward<BaseArgs>(base_args)...),
        object_(py::reinterpret_borrow<py::object>(object)) {}

  const py::object& object() const { return object_.get(); }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_.slot()); }

 protected:
  KeptPython<> object_;
};

template <typename Base>
class StandIn : public HeldStandIn<Base> {
 public:
  using HeldStandIn<Base>::HeldStandIn;
  using HeldStandIn<Base>::object_;

  std::string type() const override {
    py::gil_scoped_acquire gil;
    return py::str(py::type::handle_of(object_.get()).attr("__name__")).cast<std::string>();
  }
  std::string currentName() const override {
    py::gil_scoped_acquire gil;
    return nameResult(object_->attr("name")());
  }
  NameKey currentKey() const override {
    py::gil_scoped_acquire gil;
    return nameKey(object_->attr("name")());
  }
  std::string nameText() const override {
    py::gil_scoped_acquire gil;
    return py::str(object_->attr("name")()).cast<std::string>();
  }
  std::optional<std::string> customText(long long depth) const override {
    py::gil_scoped_acquire gil;
    return py::str(object_->attr("_str")(depth)).cast<std::string>();
  }
  std::optional<std::string> joinedText(long long depth) const override {
    py::gil_scoped_acquire gil;
    return joinedResult(object_->attr("_str")(depth));
  }
};

// An object held beside the core's nodes (in a workspace's collection, mounted on a node, a
// custom item's shape or region, a robot's effector): every operation the core uses is the
// object's own, looked up when it is used.
class ScriptObject : public StandIn<ForeignNode> {
 public:
  using StandIn::StandIn;

  // Mounted, the object's own `_parent` is set first, as a node's own mounting does. The
  // switches a custom item passes on and a robot's effector positions are the object's own.
  void parentChanged() override {
    py::gil_scoped_acquire gil;
    py::setattr(object_.get(), "_parent", parentObject(*this));
  }
  void setParentLink(const std::shared_ptr<Link>& link) override {
    py::gil_scoped_acquire gil;
    object_->attr("_setParentLink")(py::arg("link") = link);
  }
  void showSurfaces(bool show) override { ownSwitch("showSurfaces", show); }
  void showObstacles(bool show) override { ownSwitch("showObstacles", show); }
  std::vector<double> getPositions() const override {
    py::gil_scoped_acquire gil;
    return arrayLikeN(object_->attr("getPositions")());
  }
  void setPositions(const std::vector<double>& positions) override {
    py::gil_scoped_acquire gil;
    object_->attr("setPositions")(
        copyOf(positions.data(), static_cast<py::ssize_t>(positions.size())));
  }
  void writeState(google::protobuf::Message& out) const override {
    py::gil_scoped_acquire gil;
    messageFromPython(object_->attr("_getState")(), out);
  }
  void writeModel(google::protobuf::Message& out) const override {
    py::gil_scoped_acquire gil;
    messageFromPython(object_->attr("_getModel")(), out);
  }
  void applyState(const google::protobuf::Message& state) override {
    py::gil_scoped_acquire gil;
    object_->attr("_setState")(py::arg("state") = messageToPython(state));
  }

 private:
  void ownSwitch(const char* name, bool show) {
    py::gil_scoped_acquire gil;
    object_->attr(name)(py::arg("show") = show);
  }
};

// What the core holds for an argument a node operation takes as any object: a node as itself (a
// script's subclass with its Python half), anything else in a ScriptObject. Decided once.
inline NodePtr holdAnyNode(py::handle object) { return holdOrStandIn<Node, ScriptObject>(object); }
// The script's object of what holdAnyNode made (None for null).
inline py::object anyNodeObject(const NodePtr& held) { return scriptObjectOf<ScriptObject>(held); }

// Whether a script's list still holds exactly the entries last seen, in order: one pointer
// compare per entry (the entries seen are held, so none can be freed and its address reused).
inline PyObject* entryObject(PyObject* entry) { return entry; }
inline PyObject* entryObject(const py::object& entry) { return entry.ptr(); }
template <typename Entries>
bool listHoldsSeen(PyObject* list, const Entries& seen) {
  const Py_ssize_t size = PyList_GET_SIZE(list);
  if (static_cast<std::size_t>(size) != seen.size()) return false;
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (PyList_GET_ITEM(list, i) != entryObject(seen[i])) return false;
  }
  return true;
}

// A script's list of the nodes a core object holds (a node's children, a custom item's shapes):
// made from them on first request, then kept by their holder as the nodes themselves. What the
// core records is appended to it; what a script appends or removes is taken in when the core next
// reads the nodes. entries_ holds the list's objects of the core's vector, index for index, so an
// unchanged list costs one pointer compare per node.
// A script may also give its holder an object of its own (a custom item's field assigned): then a
// record is that object's own append, and a read iterates it, so one lacking either fails there.
class ScriptNodeList : public Node::ChildListener, public HoldsPython {
 public:
  ScriptNodeList(py::list list, const std::vector<NodePtr>& nodes)
      : list_(std::move(list)), own_(false), stale_(false) {
    entries_->reserve(nodes.size());
    for (const NodePtr& node : nodes) entries_->push_back(anyNodeObject(node));
  }
  // The object a script assigned, nothing of it seen yet: the next read takes in what it holds.
  explicit ScriptNodeList(py::handle assigned)
      : list_(py::reinterpret_borrow<py::object>(assigned)),
        own_(!PyList_CheckExact(assigned.ptr())),
        stale_(true) {}

  void mounted(const NodePtr& child) override {
    py::gil_scoped_acquire gil;
    py::object entry = anyNodeObject(child);
    entries_->reserve(entries_->size() + 1);
    if (own_) {
      list_->attr("append")(entry);
    } else {
      if (!PyList_Check(list())) return;  // taken by the cycle collector: the holder is garbage
      if (PyList_Append(list(), entry.ptr()) != 0) throw py::error_already_set();
    }
    entries_->push_back(std::move(entry));
  }
  void refresh(std::vector<NodePtr>& nodes) const override {
    GilForRead gil;
    if (!own_ && (!PyList_Check(list()) || (!stale_ && listHoldsSeen(list(), entries_.get())))) {
      return;
    }
    // A script's object through its own iteration; a list copied, since making a stand-in may
    // run script code that changes it.
    const auto now = py::reinterpret_steal<py::list>(PySequence_List(list()));
    if (!now) throw py::error_already_set();
    if (own_ && !stale_ && listHoldsSeen(now.ptr(), entries_.get())) return;
    std::unordered_map<PyObject*, NodePtr> known;
    for (std::size_t i = 0; !stale_ && i < entries_->size() && i < nodes.size(); ++i) {
      known.emplace(entries_.get()[i].ptr(), nodes[i]);
    }
    std::vector<NodePtr> held;
    held.reserve(now.size());
    for (py::handle entry : now) {
      auto found = known.find(entry.ptr());
      held.push_back(found != known.end() ? found->second : holdAnyNode(entry));
    }
    std::vector<py::object> entries;
    entries.reserve(now.size());
    for (py::handle entry : now) entries.push_back(py::reinterpret_borrow<py::object>(entry));
    entries_ = std::move(entries);
    nodes.swap(held);
    stale_ = false;
  }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(list_.slot());
    for (py::object& entry : entries_.get()) walk.python(entry.ptr());
  }

  PyObject* list() const { return list_->ptr(); }
  // A script's own object, not a list: used through its own operations.
  bool throughOperations() const { return own_; }

 private:
  KeptPython<> list_;
  bool own_;  // a script's object other than a list: used through its own operations
  mutable bool stale_;  // assigned, not yet read: the core's vector is the former field's
  mutable KeptPython<std::vector<py::object>> entries_;
};

// The script's list of nodes: the one held's, or a new one made from nodes and handed to keep.
template <typename Keep>
py::object heldNodeList(const std::shared_ptr<Node::ChildListener>& held,
                        const std::vector<NodePtr>& nodes, Keep keep) {
  const auto* list = dynamic_cast<const ScriptNodeList*>(held.get());
  if (list && PyList_Check(list->list())) return py::reinterpret_borrow<py::list>(list->list());
  py::list out;
  for (const NodePtr& node : nodes) out.append(anyNodeObject(node));
  keep(std::make_shared<ScriptNodeList>(out, nodes));
  return std::move(out);
}

// What a joint or a node keeps for a part given as any object: one of ours as itself (a script's
// subclass with its Python half), anything else standing in.
template <typename T, typename Foreign>
std::shared_ptr<T> holdAny(py::handle object) {
  if (py::isinstance<T>(object)) return holdObject<T>(object);
  return std::make_shared<Foreign>(object);
}

// A link that is not one of ours (a link's child or parent, a workspace's origin link a script
// assigned): kept as it is; the walks reach it through its own operations. A link hung below it is
// appended to its `_children`, as hanging does with a link's own list.
class ForeignLink : public HeldStandIn<Link> {
 public:
  explicit ForeignLink(py::handle object) : HeldStandIn(object) {
    setScriptPart(kScriptClass, true);
    holdChildren(std::make_unique<Children>(object_.get()));
  }
  static void adopt(py::handle link, py::handle child) {
    link.attr("_children").attr("append")(child);
  }

 private:
  // The core's hanging (a node's setParentLink below it) reaches the object here; its list is
  // its own, so there is nothing to bring in line.
  class Children : public Link::HeldChildren {
   public:
    explicit Children(const py::object& link) : link_(link) {}
    void sync(Link&) override {}
    void appended(const std::shared_ptr<Link>& child) override {
      py::gil_scoped_acquire gil;
      adopt(link_, scriptObjectOf<HeldStandIn<Link>>(child));
    }

   private:
    // The stand-in's own slot, read at each call: the cycle collector may have cleared it.
    const py::object& link_;
  };
};

// A pose that is any object: the walks compose it through its own @; messages read its own
// position() and orientation().
class HeldPose : public HeldStandIn<Pose> {
 public:
  using HeldStandIn::HeldStandIn;
  Eigen::Vector3d currentPosition() const override { return own("position"); }
  Eigen::Vector3d currentOrientation() const override { return own("orientation"); }

 private:
  Eigen::Vector3d own(const char* name) const {
    py::gil_scoped_acquire gil;
    return messageValues3(object_->attr(name)());
  }
};
inline std::shared_ptr<Pose> holdAnyPose(py::handle pose) { return holdAny<Pose, HeldPose>(pose); }

// The script's object a node is placed by (a Pose, of a script's class too, as itself; anything
// else as given).
inline py::object basePoseObject(const Node& node) {
  if (const auto* held = dynamic_cast<const HeldPose*>(node.basePose().get())) return held->object();
  return py::cast(node.basePose());
}

// A step list's entry that is no step: any object with name() (or any value a script stores),
// whose text form is its own _str.
class ScriptBehavior : public StandIn<Behavior> {
 public:
  explicit ScriptBehavior(py::handle object) : StandIn(object, std::string()) {}
};

inline BehaviorPtr holdAnyStep(py::handle object) {
  return holdOrStandIn<Behavior, ScriptBehavior>(object);
}
inline py::object anyStepObject(const BehaviorPtr& held) {
  return scriptObjectOf<ScriptBehavior>(held);
}

// The core's key of a script's dict key: its text, or for anything else (bytes, a number, a
// tuple, text that is no UTF-8) a foreign key, which no lookup by name finds and which a message
// map takes as the message runtime takes the key: bytes that are UTF-8 as their text, anything
// else refused with the runtime's error.
inline std::string keyOf(py::handle key, std::size_t place) {
  Py_ssize_t size = 0;
  std::string encode_error;
  if (PyUnicode_Check(key.ptr())) {
    if (const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size)) return {text, size_t(size)};
    encode_error = py::str(py::error_already_set().value()).cast<std::string>();
  }
  const std::string type = Py_TYPE(key.ptr())->tp_name;
  // A script's __str__ or __repr__ that fails shows the type instead.
  auto shown = [&](PyObject* text, Py_ssize_t limit) -> std::string {
    py::object kept = py::reinterpret_steal<py::object>(text);
    if (kept && PyUnicode_GET_LENGTH(kept.ptr()) > limit) {
      kept = py::reinterpret_steal<py::object>(PyUnicode_Substring(kept.ptr(), 0, limit));
    }
    const char* utf8 = kept ? PyUnicode_AsUTF8AndSize(kept.ptr(), &size) : nullptr;
    if (!utf8) {
      PyErr_Clear();
      return "<" + type + ">";
    }
    return {utf8, size_t(size)};
  };
  const std::string text = shown(PyObject_Str(key.ptr()), PY_SSIZE_T_MAX);
  if (!encode_error.empty()) {
    return foreignKey(text, ForeignKeyUse::kValueError, encode_error, place);
  }
  if (PyBytes_Check(key.ptr())) {
    const std::string_view bytes(PyBytes_AS_STRING(key.ptr()),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(key.ptr())));
    py::object decoded = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict"));
    if (decoded) return foreignKey(text, ForeignKeyUse::kText, std::string(bytes), place);
    PyErr_Clear();
    return foreignKey(text, ForeignKeyUse::kValueError,
                      shown(PyObject_Repr(key.ptr()), PY_SSIZE_T_MAX) +
                          " has type str, but isn't valid UTF-8 encoding. Non-UTF-8 strings "
                          "must be converted to unicode objects before being added.",
                      place);
  }
  return foreignKey(text, ForeignKeyUse::kTypeError,
                    shown(PyObject_Repr(key.ptr()), 100) + " has type " + type +
                        ", but expected one of: bytes, unicode",
                    place);
}

// The dict a script is handed for a core OrderedMap (a workspace's collection, a project's
// behaviours, a custom item's regions): made from the map on first request, then kept by the
// map's owner as the map itself until the owner starts a new map. seen_ holds the dict's key and
// value objects of the core's map, entry for entry (both keep a replaced key in its place), so an
// unchanged dict costs two pointer compares per entry when the core reads it (the objects seen
// are held, so none can be freed and its address reused). Hold makes the core's value of a
// script's value, ObjectOf the script's object of a core value.
template <typename V, V (*Hold)(py::handle), py::object (*ObjectOf)(const V&)>
class ScriptMap : public HeldMap<V>, public HoldsPython {
 public:
  explicit ScriptMap(const OrderedMap<V>& map)
      : dict_(py::reinterpret_steal<py::object>(PyDict_New())) {
    if (!dict()) throw py::error_already_set();
    for (const auto& [key, value] : map) record(key, value);
  }
  // The object a script assigned (a custom item's field), nothing of it seen yet: the next read
  // takes in what it holds. One that is not exactly a dict is used through its own operations:
  // a store is its item assignment, a read its items().
  explicit ScriptMap(py::handle assigned)
      : dict_(py::reinterpret_borrow<py::object>(assigned)),
        own_(!PyDict_CheckExact(assigned.ptr())),
        stale_(true) {}

  // The owner's dict: the one held's while it lives, else a new one made from map.
  static py::dict of(std::shared_ptr<HeldMap<V>>& held, const OrderedMap<V>& map) {
    if (PyObject* dict = liveDict(held)) return py::reinterpret_borrow<py::dict>(dict);
    auto made = std::make_shared<ScriptMap>(map);
    py::dict dict = py::reinterpret_borrow<py::dict>(made->dict());
    held = std::move(made);
    return dict;
  }
  // The held dict, or null when there is none.
  static PyObject* liveDict(const std::shared_ptr<HeldMap<V>>& held) {
    const auto* map = dynamic_cast<const ScriptMap*>(held.get());
    return map && PyDict_Check(map->dict()) ? map->dict() : nullptr;
  }
  // Files value under a script's key that is no text, in the owner's object (a dict made from map
  // where there is none), which compares it with the other keys as the host's dict does; the
  // object's error (an unhashable key) stores nothing. map then takes the object in.
  static void storeUnder(std::shared_ptr<HeldMap<V>>& held, OrderedMap<V>& map, py::handle key,
                         const V& value) {
    objectOf(held, map);
    auto& self = static_cast<ScriptMap&>(*held);
    py::object object = ObjectOf(value);
    if (PyObject_SetItem(self.dict(), key.ptr(), object.ptr()) != 0) throw py::error_already_set();
    self.stale_ = true;
    self.refresh(map);
  }
  // The owner's object: what a script assigned, as it is, else as of() gives it.
  static py::object objectOf(std::shared_ptr<HeldMap<V>>& held, const OrderedMap<V>& map) {
    const auto* assigned = dynamic_cast<const ScriptMap*>(held.get());
    if (assigned && assigned->own_) return assigned->dict_.get();
    return of(held, map);
  }

  void stored(const std::string& key, const V& value) override {
    py::gil_scoped_acquire gil;
    if (!own_ && !PyDict_Check(dict())) return;  // taken by the cycle collector
    record(key, value);
  }
  void refresh(OrderedMap<V>& map) const override {
    GilForRead gil;
    if (!own_ && (!PyDict_Check(dict()) || (!stale_ && holdsSeen()))) return;
    // A copy of the entries: a stand-in or a key's text may run script code that changes the
    // dict.
    const py::list now = own_ ? ownItems() : py::reinterpret_steal<py::list>(PyDict_Items(dict()));
    if (!now) throw py::error_already_set();
    if (own_ && !stale_ && holdsSeen(now)) return;
    std::unordered_map<PyObject*, V> known;
    auto value = map.begin();
    for (auto it = seen_->begin(); !stale_ && it != seen_->end() && value != map.end();
         ++it, ++value) {
      known.emplace(it->second.second.ptr(), value->second);
    }
    OrderedMap<V> held;
    std::vector<std::pair<std::string, py::tuple>> staged;
    staged.reserve(now.size());
    for (py::handle entry : now) {
      std::string key = keyOf(PyTuple_GET_ITEM(entry.ptr(), 0), staged.size());
      PyObject* object = PyTuple_GET_ITEM(entry.ptr(), 1);
      auto found = known.find(object);
      held.set(key, found != known.end() ? found->second : Hold(object));
      staged.emplace_back(std::move(key), py::reinterpret_borrow<py::tuple>(entry));
    }
    forget();
    // Keys equal as text only: the last one stands.
    for (auto& [key, entry] : staged) seen_->set(key, {entry[0], entry[1]});
    map = std::move(held);
    stale_ = false;
  }
  // Drops what was seen: the next read takes the whole dict in afresh (after the dict's entries
  // were put back from a copy).
  void forgetSeen() { forget(); }
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(dict_.slot());
    for (auto& entry : seen_.get()) {
      walk.python(entry.second.first.ptr());
      walk.python(entry.second.second.ptr());
    }
  }

 private:
  using Seen = std::pair<py::object, py::object>;  // the dict's key and value objects

  PyObject* dict() const { return dict_->ptr(); }

  // A script's own object's items(), each entry unpacked as a for loop over them unpacks it.
  py::list ownItems() const {
    py::list now;
    py::list items(dict_->attr("items")());
    for (py::handle entry : items) {
      py::tuple pair = py::reinterpret_borrow<py::object>(entry);
      if (pair.size() != 2) {
        throw py::value_error(pair.size() > 2 ? "too many values to unpack (expected 2)"
                                              : "not enough values to unpack (expected 2, got " +
                                                    std::to_string(pair.size()) + ")");
      }
      now.append(pair);
    }
    return now;
  }
  // Whether entries (key, value) pairs of a script's own object) are those seen, in order.
  bool holdsSeen(const py::list& entries) const {
    if (entries.size() != seen_->size()) return false;
    auto it = seen_->begin();
    for (py::handle entry : entries) {
      if (PyTuple_GET_ITEM(entry.ptr(), 0) != it->second.first.ptr() ||
          PyTuple_GET_ITEM(entry.ptr(), 1) != it->second.second.ptr()) {
        return false;
      }
      ++it;
    }
    return true;
  }

  bool holdsSeen() const {
    // A dict found holding what was seen still does while its stamp stands.
    const std::uint64_t stamp = dictStamp(dict());
    if (stamp != 0 && stamp == seen_stamp_) return true;
    if (static_cast<std::size_t>(PyDict_GET_SIZE(dict())) != seen_->size()) return false;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    auto it = seen_->begin();
    while (PyDict_Next(dict(), &pos, &key, &value)) {
      if (key != it->second.first.ptr() || value != it->second.second.ptr()) return false;
      ++it;
    }
    seen_stamp_ = stamp;
    return true;
  }
  void forget() const {
    seen_->clear();
    seen_stamp_ = 0;  // no dict's stamp
  }
  // Stores value under key in the dict and in seen_ alike. A key seen before is stored through
  // the dict's own key object (no new text, its hash kept): the dict keeps that object anyway.
  void record(const std::string& key, const V& value) {
    py::object object = ObjectOf(value);
    if (seen_->contains(key)) {
      Seen& entry = seen_->at(key);
      // A script's own object stores through its own item assignment.
      if (PyObject_SetItem(dict(), entry.first.ptr(), object.ptr()) != 0) {
        throw py::error_already_set();
      }
      entry.second = std::move(object);
      return;
    }
    py::str text(key);
    if (PyObject_SetItem(dict(), text.ptr(), object.ptr()) != 0) throw py::error_already_set();
    seen_->set(key, {std::move(text), std::move(object)});
  }

  KeptPython<> dict_;
  bool own_ = false;            // a script's object other than a dict
  mutable bool stale_ = false;  // assigned, or filed under a key: read it all at the next read
  mutable KeptPython<OrderedMap<Seen>> seen_;
  mutable std::uint64_t seen_stamp_ = 0;  // the dict's stamp when last found to hold seen_
};

using ScriptNodeMap = ScriptMap<NodePtr, &holdAnyNode, &anyNodeObject>;
using ScriptStepMap = ScriptMap<BehaviorPtr, &holdAnyStep, &anyStepObject>;

}  // namespace pelmora::bind
