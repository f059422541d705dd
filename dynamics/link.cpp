/*
 * Wires links into a tree, tears it down and places a link's visual elements. Both ways of
 * attaching set the child's parent, append to the parent's list, pass the child on to a
 * script-held list and end by raising the shared tree version, which makes kept walk orders stale.
 * Placement runs from setVisualPoses through placeElements to the frame, then to the body's
 * surfaces and obstacles.
 */
#include "dynamics/link.hpp"

#include "common/errors.hpp"

namespace pelmora {

// A new WalkOrder has version 0, so counting from 1 keeps it from passing as current.
std::atomic<std::uint64_t> Link::tree_version_{1};
std::atomic<int> Link::orders_in_use_{0};
Link::ScriptWalks Link::script_walks_;

Link::OnPath::OnPath(const Link& link) : link_(link) {
  // Throwing before the mark is set means this guard's destructor does not run, so the outer
  // guard's mark stays.
  if (link.on_path_) throw RecursionError("Link '" + link.name() + "' is its own ancestor");
  link.on_path_ = true;
}

// name_ is declared before body_, so the body's name is read before the pointer is moved from.
Link::Link(std::shared_ptr<Body> body, std::string name)
    : name_(body ? body->name() : std::move(name)),
      body_(std::move(body)),
      joint_(std::make_shared<Joint>()),
      frame_(std::make_shared<VisualCoordinate>()),
      placement_(std::make_shared<WorldFrame>()) {}

Link::~Link() {
  std::vector<std::shared_ptr<Link>> pending = std::move(children_);
  while (!pending.empty()) {
    std::shared_ptr<Link> link = std::move(pending.back());
    pending.pop_back();
    // Only a link we are the last owner of dies here; take its children before it goes.
    if (link.use_count() == 1) {
      // In a chain A, B, C, destroying A pops B and moves C into pending; B then dies childless,
      // so the call depth stays constant.
      for (auto& child : link->children_) pending.push_back(std::move(child));
      link->children_.clear();
    }
  }
}

// A further parent: the former one may still list this link (the cycle collector's walk counts
// what every parent holds).
void Link::replaceParent(std::weak_ptr<Link> parent) {
  if (!parent_.expired()) former_parents_.push_back(std::move(parent_));
  parent_ = std::move(parent);
}

void Link::addChild(const std::shared_ptr<Link>& link) {
  link->replaceParent(weak_from_this());
  link->held_parent_.reset();
  children_.push_back(link);
  if (held_children_) held_children_->appended(link);
  treeChanged();
}

void Link::setParent(const std::shared_ptr<Link>& link) {
  replaceParent(link);
  held_parent_.reset();
  std::shared_ptr<Link> self = shared_from_this();
  link->children_.push_back(self);
  if (link->held_children_) link->held_children_->appended(self);
  treeChanged();
}

void Link::setHeldParent(std::shared_ptr<Link> link) {
  // Takes a copy, since the next line moves link away.
  replaceParent(link);
  held_parent_ = std::move(link);
  treeChanged();
}

Link::KeptHolds Link::keptHolds() const {
  if (!walk_order_ || walk_order_.use_count() != 1) return {};
  return {&walk_order_->links, &walk_order_->held_bodies};
}

std::vector<std::shared_ptr<VisualElement>> Link::visualElements() const {
  std::vector<std::shared_ptr<VisualElement>> out;
  out.push_back(frame_);
  if (body_) {
    const auto elements = body_->elements();
    out.insert(out.end(), elements.begin(), elements.end());
  }
  return out;
}

void Link::setVisualPoses(const Eigen::Isometry3d& base) const {
  placeElements(base * relativeTransform());
}

void Link::placeElements(const Eigen::Isometry3d& world) const {
  frame_->place(world);
  if (!body_) return;
  for (const auto& surface : body_->surfaces()) surface->place(world);
  for (const auto& obstacle : body_->obstacles()) obstacle->place(world);
}

}  // namespace pelmora
