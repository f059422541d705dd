#include "dynamics/chain.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>

#include <vtkTimeStamp.h>

#include "common/build_scope.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace pelmora {
namespace {

[[noreturn]] void throwCycle(const std::string& name) {
  throw RecursionError("Link '" + name + "' is its own ancestor");
}

// True when candidate is link itself or one of its ancestors.
bool isAncestorOrSelf(const Link* candidate, const std::shared_ptr<Link>& link) {
  std::unordered_set<const Link*> seen;
  for (std::shared_ptr<Link> l = link; l; l = l->parent()) {
    if (l.get() == candidate) return true;
    if (!seen.insert(l.get()).second) return false;  // an older cycle above: not ours to judge
  }
  return false;
}

}  // namespace

Chain::Chain(std::string mesh_file_path)
    : mesh_file_path_(std::move(mesh_file_path)),
      model_(std::make_shared<msg::Chain>()),
      source_(std::make_shared<ChainSource>()) {
  PELMORA_PRECONDITION(pathExists(mesh_file_path_));
  source_->model = model_;
}

const std::shared_ptr<msg::Chain>& Chain::model() const {
  if (!source_->script) return model_;
  auto current = std::make_shared<msg::Chain>();
  source_->script->read(*current);
  read_model_ = std::move(current);
  return read_model_;
}

void Chain::setModel(std::shared_ptr<msg::Chain> model) {
  Parts parts = buildParts(model, mesh_file_path_);
  install(std::move(model), std::move(parts));
}

void Chain::buildChain() {
  std::shared_ptr<ChainScriptModel> script = source_->script;
  std::shared_ptr<msg::Chain> current = model();
  install(current, buildParts(current, mesh_file_path_), std::move(script));
}

void Chain::holdScriptModel(std::shared_ptr<ChainScriptModel> script) {
  source_->script = std::move(script);
  if (source_->script) source_->script->handOut(*source_);
}

Chain::Parts Chain::buildParts(const std::shared_ptr<msg::Chain>& model,
                               const std::string& mesh_file_path) {
  // Every build starts from empty tables: a chain given another model must not keep the former
  // links and joints. Running out of memory throws at once, so the chain is left as it was; any
  // other failure installs what was built before it.
  BuildScope scope;
  Parts parts;
  parts.source = std::make_shared<ChainSource>();
  parts.source->model = model;
  try {
    for (const auto& body_model : model->bodies()) {
      logDebug("Adding link '" + body_model.name() + "'");
      auto body = std::make_shared<Body>();
      // The body keeps its own message: the entry of the held chain message, shared with it.
      body->setModel(std::shared_ptr<msg::Body>(model, const_cast<msg::Body*>(&body_model)),
                     mesh_file_path);
      body->setChainEntry({parts.source, static_cast<int>(parts.source->bodies.size())});
      parts.source->bodies.push_back(body);
      parts.links.set(body_model.name(), std::make_shared<Link>(body));
    }

    for (const auto& joint_model : model->joints()) {
      logDebug("Adding joint '" + joint_model.name() + "'");
      auto joint = std::make_shared<Joint>();
      joint->setModel(std::shared_ptr<msg::Joint>(model, const_cast<msg::Joint*>(&joint_model)));
      joint->setChainEntry({parts.source, static_cast<int>(parts.source->joints.size())});
      parts.source->joints.push_back(joint);
      parts.joints.set(joint_model.name(), std::move(joint));
    }

    for (const auto& [name, joint] : parts.joints) {
      const msg::Joint& m = *joint->model();
      logDebug("Linking parent '" + m.parent() + "' to child '" + m.child() + "'");
      const std::shared_ptr<Link>& parent = parts.links.at(m.parent());
      const std::shared_ptr<Link>& child = parts.links.at(m.child());
      if (isAncestorOrSelf(child.get(), parent)) throwCycle(child->name());
      child->setJoint(joint);
      child->setParent(parent);
    }

    parts.base_chosen = true;
    for (const auto& [name, link] : parts.links) {
      if (link->parent()) continue;
      if (parts.base) throw RuntimeError("Multiple base links not supported");
      logDebug("Setting local base '" + name + "'");
      parts.base = link;
    }
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    parts.error = std::current_exception();
  }
  return parts;
}

void Chain::install(std::shared_ptr<msg::Chain> model, Parts parts,
                    std::shared_ptr<ChainScriptModel> script) {
  model_ = std::move(model);
  read_model_.reset();
  source_ = parts.source ? std::move(parts.source) : std::make_shared<ChainSource>();
  source_->model = model_;
  // A switch still walking the former links (a script rebuilt the chain from an element's show)
  // holds the order: they go with it, and are freed when that switch ends.
  if (switch_order_ && switch_order_.use_count() > 1) {
    for (const auto& [name, link] : links_) switch_order_->replaced.push_back(link);
  }
  links_ = std::move(parts.links);
  joints_ = std::move(parts.joints);
  if (parts.base_chosen) base_link_ = std::move(parts.base);
  switch_order_.reset();
  if (script) holdScriptModel(std::move(script));
  if (parts.error) std::rethrow_exception(parts.error);
  showCoordinates(false);
  showSurfaces(true);
  showObstacles(false);
}

namespace {

std::mutex& modelCacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// Parsed files, never changed once stored: every reader gets a copy of its own.
std::map<FileStamp, std::shared_ptr<const msg::Chain>>& modelCache() {
  static auto* entries = new std::map<FileStamp, std::shared_ptr<const msg::Chain>>();
  return *entries;
}

}  // namespace

std::shared_ptr<msg::Chain> Chain::readModel(const std::string& file, const std::string& extension) {
  BuildScope scope;
  PELMORA_PRECONDITION(pathExists(file));
  PELMORA_PRECONDITION(endsWith(toLower(file), extension));
  const auto key = fileStamp(file);
  if (key) {
    std::lock_guard<std::mutex> lock(modelCacheMutex());
    auto it = modelCache().find(*key);
    if (it != modelCache().end()) return std::make_shared<msg::Chain>(*it->second);
  }
  const std::string text = readFile(file);
  auto model = std::make_shared<msg::Chain>();
  messageFromJson(text, *model);
  if (key && key->size == static_cast<long long>(text.size()) && fileStampNow(file) == key) {
    auto stored = std::make_shared<const msg::Chain>(*model);
    std::lock_guard<std::mutex> lock(modelCacheMutex());
    auto& entries = modelCache();
    // A long-running script opening ever new files must not keep them all.
    if (entries.size() >= 64) entries.clear();
    entries.emplace(*key, std::move(stored));
  }
  return model;
}

void Chain::clearModelCache() {
  std::lock_guard<std::mutex> lock(modelCacheMutex());
  modelCache().clear();
}

void Chain::load(const std::string& file, const std::string& extension) {
  BuildScope scope;
  setModel(readModel(file, extension));
}

void Chain::save(const std::string& file, const std::string& extension) const {
  PELMORA_PRECONDITION(endsWith(toLower(file), extension));
  writeFileAtomically(file, messageToJson(*model()));
}

const std::shared_ptr<Link>& Chain::findLink(const std::string& name) const {
  return links_.at(name);
}

int Chain::dofs() const {
  int total = 0;
  for (const auto& [name, joint] : joints_) total += joint->dofs();
  return total;
}

std::vector<double> Chain::getPositions() const {
  std::vector<double> out;
  for (const auto& [name, joint] : joints_) {
    // Values that are not one row of doubles are concatenated by numpy's rules in the bindings.
    if (joint->positions().inArray()) throw ValueError("joint values are not one row of numbers");
    const auto& values = *joint->positions().values();
    out.insert(out.end(), values.float64(), values.float64() + values.size());
  }
  return out;
}

void Chain::setPositions(const double* positions, std::size_t count) {
  // Each joint's kind read once (a device has a few dozen joints at most: on the stack).
  constexpr std::size_t kOnStack = 64;
  int stack_kinds[kOnStack];
  std::vector<int> heap_kinds;
  int* kinds = stack_kinds;
  if (joints_.size() > kOnStack) {
    heap_kinds.resize(joints_.size());
    kinds = heap_kinds.data();
  }
  std::size_t expected = 0;
  std::size_t k = 0;
  for (const auto& [name, joint] : joints_) {
    kinds[k] = joint->kind();
    expected += static_cast<std::size_t>(Joint::dofsOf(kinds[k++]));
  }
  if (count != expected) {
    throw ValueError("Chain expected " + std::to_string(expected) + " positions, " +
                     std::to_string(count) + " were provided");
  }
  std::size_t start = 0;
  k = 0;
  for (const auto& [name, joint] : joints_) {
    const int kind = kinds[k++];
    const auto n = static_cast<std::size_t>(Joint::dofsOf(kind));
    joint->setPositionsOfKind(kind, positions + start, n);
    start += n;
  }
}

void Chain::splitPositions(const double* positions, std::size_t count) {
  std::size_t start = 0;
  for (const auto& [name, joint] : joints_) {
    const std::size_t n = std::min(static_cast<std::size_t>(joint->dofs()), count - start);
    joint->setPositions(positions + start, n);
    start += n;
  }
}

std::vector<std::shared_ptr<VisualElement>> Chain::visualElements() const {
  std::vector<std::shared_ptr<VisualElement>> out;
  for (const auto& [name, link] : links_) {
    const auto elements = link->visualElements();
    out.insert(out.end(), elements.begin(), elements.end());
  }
  return out;
}

namespace {

Chain::LinkSelection namedIn(const std::vector<std::string>& link_names) {
  if (link_names.empty()) return {};
  return [&link_names](const std::string& name) {
    return std::find(link_names.begin(), link_names.end(), name) != link_names.end();
  };
}

// Where the surfaces (or obstacles) of a link are switched: through a scripted body's own
// operations, or over its list, held (an element's show may reach a script that replaces it).
void switchBodyOf(const Link& link, bool surfaces, bool show) {
  if (!link.body()) return;
  if (const auto switchBody = Link::scriptWalks().switchBody; switchBody && link.bodyScripted()) {
    return switchBody(link, surfaces, show);
  }
  if (surfaces) {
    const auto list = link.body()->surfaceList();
    for (const auto& surface : *list) surface->show(show);
  } else {
    const auto list = link.body()->obstacleList();
    for (const auto& obstacle : *list) obstacle->show(show);
  }
}

// Enough for the links of any device; larger chains choose on the heap.
constexpr std::size_t kChosenOnStack = 64;

}  // namespace

std::shared_ptr<const Chain::SwitchOrder> Chain::switchOrder() const {
  if (switch_order_ && switch_order_->version == Link::treeVersion()) return switch_order_;
  auto order = std::make_shared<SwitchOrder>();
  order->version = Link::treeVersion();
  order->entries.reserve(links_.size());
  for (const auto& [name, link] : links_) {
    SwitchOrder::Entry entry{name, link.get(), nullptr, nullptr};
    const auto& body = link->body();
    if (body && !body->heldLists() && !(link->scriptParts() & Link::kScriptBody) &&
        !body->foreignEntries()) {
      entry.surfaces = body->surfaceList();
      entry.obstacles = body->obstacleList();
    }
    order->entries.push_back(std::move(entry));
  }
  switch_order_ = order;
  return switch_order_;
}

template <typename Visit>
void Chain::forEachSwitched(const LinkSelection& selected, Visit visit) const {
  // Held for the whole switch: a script reached by a show may rebuild the chain.
  const std::shared_ptr<const SwitchOrder> order = switchOrder();
  const std::size_t count = order->entries.size();
  const SwitchOrder::Entry* entries = order->entries.data();
  bool stack_chosen[kChosenOnStack];
  std::unique_ptr<bool[]> heap_chosen;
  bool* chosen = stack_chosen;
  if (selected) {
    if (count > kChosenOnStack) {
      heap_chosen.reset(new bool[count]);
      chosen = heap_chosen.get();
    }
    for (std::size_t i = 0; i < count; ++i) chosen[i] = selected(entries[i].name);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (selected && !chosen[i]) continue;
    visit(entries[i], Link::treeVersion() == order->version);
  }
}

void Chain::showCoordinates(bool show, const std::vector<std::string>& link_names) {
  showCoordinates(show, namedIn(link_names));
}

void Chain::showSurfaces(bool show, const std::vector<std::string>& link_names) {
  showSurfaces(show, namedIn(link_names));
}

void Chain::showObstacles(bool show, const std::vector<std::string>& link_names) {
  showObstacles(show, namedIn(link_names));
}

void Chain::showCoordinates(bool show, const LinkSelection& selected) {
  forEachSwitched(selected, [show](const SwitchOrder::Entry& entry, bool) {
    if (entry.link->scriptParts() & Link::kScriptFrame) {
      return Link::scriptWalks().switchFrame(*entry.link, show);
    }
    entry.link->visualCoordinate()->show(show);
  });
}

void Chain::showSurfaces(bool show, const LinkSelection& selected) {
  forEachSwitched(selected, [show](const SwitchOrder::Entry& entry, bool current) {
    // While no tree changed, the order's list is the body's own.
    if (current && entry.surfaces) {
      for (const auto& surface : *entry.surfaces) surface->show(show);
      return;
    }
    switchBodyOf(*entry.link, true, show);
  });
}

void Chain::showObstacles(bool show, const LinkSelection& selected) {
  forEachSwitched(selected, [show](const SwitchOrder::Entry& entry, bool current) {
    if (current && entry.obstacles) {
      for (const auto& obstacle : *entry.obstacles) obstacle->show(show);
      return;
    }
    switchBodyOf(*entry.link, false, show);
  });
}

std::shared_ptr<Link> Chain::rootLink() const {
  if (!base_link_) return nullptr;
  std::unordered_set<const Link*> seen;
  std::shared_ptr<Link> link = base_link_;
  while (!(link->scriptParts() & Link::kScriptClass)) {
    if (!seen.insert(link.get()).second) throwCycle(link->name());
    std::shared_ptr<Link> parent = link->parent();
    if (!parent) return link;
    link = std::move(parent);
  }
  return link;
}

template <typename Context, typename Enter>
void Chain::walk(const Link& start, const Context& context, Enter enter) {
  struct Step {
    const Link* link;
    Context context;
    bool leave;
  };
  // One stack per nesting level and thread, kept between walks: a frame update allocates nothing.
  // Levels, because an element placed by a script may start a walk of its own; a deque, so that
  // adding a level never moves the stacks of the walks below it.
  thread_local std::deque<std::vector<Step>> stacks;
  thread_local std::size_t level = 0;
  if (stacks.size() <= level) stacks.resize(level + 1);
  std::vector<Step>& stack = stacks[level];
  stack.clear();
  struct Nesting {
    std::size_t& level;
    explicit Nesting(std::size_t& l) : level(l) { ++level; }
    ~Nesting() { --level; }
  } nesting(level);
  stack.push_back({&start, context, false});
  try {
    while (!stack.empty()) {
      Step step = std::move(stack.back());
      stack.pop_back();
      if (step.leave) {
        step.link->on_path_ = false;
        continue;
      }
      if (step.link->on_path_) throwCycle(step.link->name());
      const std::optional<Context> inner = enter(*step.link, step.context);
      if (!inner) continue;
      step.link->syncChildren();
      step.link->on_path_ = true;
      stack.push_back({step.link, *inner, true});
      const auto& children = step.link->children_;
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        stack.push_back({it->get(), *inner, false});
      }
    }
  } catch (...) {
    // The links still marked are exactly those whose leave step is pending.
    for (const Step& step : stack) {
      if (step.leave) step.link->on_path_ = false;
    }
    throw;
  }
}

namespace {

// Trees whose walk lists more steps than this (a link listed under many parents at many levels
// multiplies its subtree) are walked without keeping an order: its memory would grow with them.
constexpr std::size_t kMaxKeptSteps = 1 << 16;

struct OrderTooLarge {};

// True for the element classes of the core, whose placement no script replaces.
bool ofCoreClass(const VisualElement& element) {
  const std::type_info& type = typeid(element);
  return (type == typeid(VisualCoordinate) || type == typeid(VisualSurface) ||
          type == typeid(VisualObstacle)) &&
         !element.placedAtEveryWalk();
}

}  // namespace

const Link::WalkOrder* Chain::walkOrder(const Link& start) {
  if (const Link::WalkOrder* kept = start.walk_order_.get()) {
    if (!kept->held_lists.empty() || !kept->held_bodies.empty()) {
      // A list a script holds may have changed since: the core's list follows it first.
      const std::shared_ptr<const Link::WalkOrder> hold = start.walk_order_;
      for (const Link* l : kept->held_lists) l->syncChildren();
      for (const auto& body : kept->held_bodies) body->syncLists();
    }
    if (kept->version == Link::treeVersion() && kept->kinds == VisualElement::placementKinds()) {
      return kept;
    }
  }
  auto order = std::make_shared<Link::WalkOrder>();
  order->version = Link::treeVersion();
  order->kinds = VisualElement::placementKinds();
  try {
    walk(start, std::int64_t{-1}, [&order, &start](const Link& l, std::int64_t parent)
                                      -> std::optional<std::int64_t> {
      if (order->steps.size() >= kMaxKeptSteps) throw OrderTooLarge();
      if (&l != &start) order->hold(l);
      if (l.heldChildren()) order->held_lists.push_back(&l);
      if (l.body_ && l.body_->heldLists()) order->held_bodies.push_back(l.body_);
      if (l.scriptWalked()) {
        order->scripted = true;
        order->steps.push_back({&l, parent, 0, 0, true});
        return std::nullopt;
      }
      const std::size_t first = order->elements.size();
      const auto add = [&order](std::shared_ptr<VisualElement> element) {
        const bool own = ofCoreClass(*element);
        order->scripted = order->scripted || !own;
        order->elements.emplace_back(std::move(element), own);
      };
      add(l.frame_);
      if (const auto& body = l.body_) {
        for (const auto& surface : body->surfaces()) add(surface);
        for (const auto& obstacle : body->obstacles()) add(obstacle);
      }
      order->steps.push_back({&l, parent, first, order->elements.size(), false});
      return static_cast<std::int64_t>(order->steps.size() - 1);
    });
  } catch (const OrderTooLarge&) {
    start.walk_order_.reset();
    return nullptr;
  }
  // A list synced by the walk above changed the version it started from; the order is current.
  order->version = Link::treeVersion();
  // The tree changed: elements that left a link must stop following it.
  for (const auto& step : order->steps) {
    if (step.scripted) continue;
    const auto* first = order->elements.data() + step.first_element;
    const auto* last = order->elements.data() + step.end_element;
    step.link->placement_->keepFollowers([first, last](const VisualElement& element) {
      for (auto* e = first; e != last; ++e) {
        if (e->first.get() == &element) return true;
      }
      return false;
    });
  }
  start.walk_order_ = order;
  return order.get();
}

namespace {

// One modification time for every frame a walk moves, taken at the first move.
struct WalkTime {
  vtkTimeStamp stamp;
  bool taken = false;
  vtkMTimeType operator()() {
    if (!taken) {
      stamp.Modified();
      taken = true;
    }
    return stamp.GetMTime();
  }
};

// A script's link, with its subtree, through its operations; the link counts as on the walk's
// path meanwhile, so a walk that reaches it again from below is a cycle.
void placeThroughScript(const Link& link, const Eigen::Isometry3d& parent_world) {
  const Link::OnPath on_path(link);
  Link::scriptWalks().place(link, parent_world);
}

// A link's elements at world: the core's own classes follow the link's placement, a script's
// class is placed through its setPose.
template <typename Elements>
void placeLink(const Link& link, const Eigen::Isometry3d& world, const Elements& elements,
               bool scripted_only) {
  for (const auto& [element, own] : elements) {
    if (!own) {
      element->place(world);
    } else if (!scripted_only) {
      element->follow(link.placement());
    }
  }
}

}  // namespace

void Chain::updateVisualElementsRecursive(const Link& link, const Eigen::Isometry3d& base) {
  VisualElement::settlePlacements();
  const Link::UsingOrder using_order;
  const Link::WalkOrder* order = walkOrder(link);
  // Held for the whole walk: a script reached while placing (see WalkOrder::elements) may change
  // the tree and start another walk, which replaces the kept order.
  const std::shared_ptr<const Link::WalkOrder> held = order ? link.walk_order_ : nullptr;
  WalkTime time;
  if (!order) {
    walk(link, base, [&time](const Link& l, const Eigen::Isometry3d& parent_world)
                         -> std::optional<Eigen::Isometry3d> {
      if (l.scriptWalked()) {
        placeThroughScript(l, parent_world);
        return std::nullopt;
      }
      const Eigen::Isometry3d world = parent_world * l.relativeTransform();
      l.placement_->moveTo(world, time);
      std::vector<std::pair<std::shared_ptr<VisualElement>, bool>> elements;
      for (const auto& element : l.visualElements()) {
        elements.emplace_back(element, ofCoreClass(*element));
      }
      l.placement_->keepFollowers([&elements](const VisualElement& element) {
        for (const auto& e : elements) {
          if (e.first.get() == &element) return true;
        }
        return false;
      });
      placeLink(l, world, elements, false);
      return world;
    });
    return;
  }
  // One buffer per nesting level and thread, kept between walks: a frame update allocates
  // nothing once the tree has been walked.
  thread_local std::deque<std::vector<Eigen::Isometry3d>> buffers;
  thread_local std::size_t level = 0;
  if (buffers.size() <= level) buffers.resize(level + 1);
  std::vector<Eigen::Isometry3d>& worlds = buffers[level];
  struct Nesting {
    std::size_t& level;
    explicit Nesting(std::size_t& l) : level(l) { ++level; }
    ~Nesting() { --level; }
  } nesting(level);
  worlds.resize(order->steps.size());
  const std::size_t count = order->steps.size();
  const Link::WalkOrder::Step* steps = order->steps.data();
  // Without a script's link in the order, no step needs its test.
  const auto placeFrames = [&](auto some_scripted) {
    for (std::size_t i = 0; i < count; ++i) {
      const Link::WalkOrder::Step& step = steps[i];
      if constexpr (decltype(some_scripted)::value) {
        if (step.scripted) continue;
      }
      const Eigen::Isometry3d& parent = step.parent < 0 ? base : worlds[step.parent];
      const Eigen::Isometry3d& relative = step.link->joint_->transformRef();
      Eigen::Isometry3d& world = worlds[i];
      // parent * relative, spelled out so that it is inlined.
      world.linear().noalias() = parent.linear().lazyProduct(relative.linear());
      world.translation().noalias() =
          parent.linear().lazyProduct(relative.translation()) + parent.translation();
      world.matrix().row(3) << 0, 0, 0, 1;
      step.link->placement_->moveTo(world, time);
    }
  };
  if (order->scripted) {
    placeFrames(std::true_type{});
  } else {
    placeFrames(std::false_type{});
  }
  // Elements that follow their link's placement need nothing more, unless something made one of
  // them stop following since this order last checked them all.
  const std::uint64_t epoch = VisualElement::placementEpoch();
  const bool follow_all = order->followed_epoch != epoch;
  if (!follow_all && !order->scripted) return;
  const auto* elements = order->elements.data();
  for (std::size_t i = 0; i < count; ++i) {
    if (steps[i].scripted) {
      const std::int64_t parent = steps[i].parent;
      placeThroughScript(*steps[i].link, parent < 0 ? base : worlds[parent]);
      continue;
    }
    struct Range {
      const std::pair<std::shared_ptr<VisualElement>, bool>* b;
      const std::pair<std::shared_ptr<VisualElement>, bool>* e;
      auto begin() const { return b; }
      auto end() const { return e; }
    } range{elements + steps[i].first_element, elements + steps[i].end_element};
    placeLink(*steps[i].link, worlds[i], range, !follow_all);
  }
  if (follow_all) order->followed_epoch = epoch;
}

void Chain::printLinkInfoRecursive(const Link& link) {
  walk(link, 0, [](const Link& l, int) -> std::optional<int> {
    const auto parent = l.parent();
    if ((l.scriptParts() | (parent ? parent->scriptParts() : 0u)) & Link::kScriptClass) {
      const Link::OnPath on_path(l);
      Link::scriptWalks().print(l);
      return std::nullopt;
    }
    const std::string parent_name = parent ? parent->nameText() : "None";
    writeOutput("Link: '" + l.nameText() + "', parent: '" + parent_name + "'\n");
    return 0;
  });
}

}  // namespace pelmora
