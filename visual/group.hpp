#pragma once

#include <memory>
#include <vector>

#include "visual/bounds.hpp"
#include "visual/element.hpp"
#include "visual/frames.hpp"

namespace pelmora {

// The visual elements of one kinematic chain, handed to a window in one piece and measured
// together, plus a hidden bounding box of the group's own. The elements belong to whoever made
// them; the same element may stand in many groups.
class PELMORA_API VisualGroup {
 public:
  explicit VisualGroup(std::vector<std::shared_ptr<VisualElement>> elements = {});
  virtual ~VisualGroup();

  const std::shared_ptr<VisualBoundingBox>& boundingBox() const { return bbox_; }
  // The held elements; changes show in elements() and getBounds().
  std::vector<std::shared_ptr<VisualElement>>& members() { return elements_; }
  const std::vector<std::shared_ptr<VisualElement>>& members() const { return elements_; }

  // The bounding box first, then the held elements in order.
  virtual std::vector<std::shared_ptr<VisualElement>> elements() const;
  // The held elements' extents folded into the empty extent; elements without an initialised
  // extent (frames, actors without geometry) change nothing. The box does not count.
  virtual Bounds getBounds() const;
  // Fits the box to getBounds(); its visibility stays.
  void update();

 private:
  std::shared_ptr<VisualBoundingBox> bbox_;
  std::vector<std::shared_ptr<VisualElement>> elements_;
};

}  // namespace pelmora
