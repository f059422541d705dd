#include "dynamics/link.hpp"

namespace pelmora {

std::atomic<std::uint64_t> Link::tree_version_{1};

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
      for (auto& child : link->children_) pending.push_back(std::move(child));
      link->children_.clear();
    }
  }
}

void Link::addChild(const std::shared_ptr<Link>& link) {
  link->parent_ = weak_from_this();
  children_.push_back(link);
  treeChanged();
}

void Link::setParent(const std::shared_ptr<Link>& link) {
  parent_ = link;
  link->children_.push_back(shared_from_this());
  treeChanged();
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
