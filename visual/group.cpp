/*
 * Bundles shared elements with a box that does not follow them by itself: after members move,
 * change or are replaced, update() must run before the box fits again.
 */
#include "visual/group.hpp"

namespace pelmora {

VisualGroup::VisualGroup(std::vector<std::shared_ptr<VisualElement>> elements)
    : bbox_(std::make_shared<VisualBoundingBox>()), elements_(std::move(elements)) {
  bbox_->show(false);
}

VisualGroup::~VisualGroup() = default;

std::vector<std::shared_ptr<VisualElement>> VisualGroup::elements() const {
  std::vector<std::shared_ptr<VisualElement>> out;
  out.reserve(elements_.size() + 1);
  out.push_back(bbox_);
  out.insert(out.end(), elements_.begin(), elements_.end());
  return out;
}

Bounds VisualGroup::getBounds() const {
  Bounds bounds = emptyBounds();
  for (const auto& element : elements_) {
    // A null member is skipped here, but elements() passes it on in its place.
    if (!element) continue;
    if (const auto b = element->bounds()) foldBounds(bounds, *b);
  }
  return bounds;
}

void VisualGroup::update() { bbox_->setBounds(getBounds()); }

}  // namespace pelmora
