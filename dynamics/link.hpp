#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "common/export.hpp"
#include "dynamics/body.hpp"
#include "dynamics/joint.hpp"
#include "visual/frames.hpp"

namespace pelmora {

// A node of the cell's one link tree: a joint (its motion against the parent), at most one body
// and its own coordinate-frame element. Children are held strongly, the parent weakly, so the
// tree owns downwards and has no ownership cycles.
class PELMORA_API Link : public std::enable_shared_from_this<Link> {
 public:
  // Named by the body's name when a body is given (taken once), else by name.
  explicit Link(std::shared_ptr<Body> body = nullptr, std::string name = "Unknown link");
  // Releases the subtree iteratively: a long chain of links must not recurse through destructors.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const std::string& name() const { return name_; }

  // The joint's pose: this link's pose in its parent's frame.
  Pose relativePose() const { return joint_->pose(); }
  Eigen::Isometry3d relativeTransform() const { return joint_->transform(); }

  const std::shared_ptr<Joint>& joint() const { return joint_; }
  void setJoint(std::shared_ptr<Joint> joint) {
    joint_ = std::move(joint);
    treeChanged();
  }
  const std::shared_ptr<Body>& body() const { return body_; }
  void setBody(std::shared_ptr<Body> body) {
    body_ = std::move(body);
    treeChanged();
  }

  // Both attach child below parent: the child's parent is set and the child appended to the
  // parent's children. Nothing is removed from a former parent, so a link may be listed twice.
  void addChild(const std::shared_ptr<Link>& link);
  void setParent(const std::shared_ptr<Link>& link);

  std::shared_ptr<Link> parent() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<Link>>& children() const { return children_; }

  const std::shared_ptr<VisualCoordinate>& visualCoordinate() const { return frame_; }
  // The frame first, then the body's surfaces and obstacles.
  std::vector<std::shared_ptr<VisualElement>> visualElements() const;

  // Places every element of this link at base * relative transform, each at a placement of its
  // own (through its setPose, which a script's class may replace).
  void setVisualPoses(const Eigen::Isometry3d& base) const;
  // The same at a given world transform.
  void placeElements(const Eigen::Isometry3d& world) const;

  // Where the latest walk put this link's frame; the link's elements follow it.
  const std::shared_ptr<WorldFrame>& placement() const { return placement_; }

  // Counts every change of any link tree (children, joints, bodies, a body's element lists), so
  // that a walk order kept from an earlier walk is known to be stale. O(1).
  static std::uint64_t treeVersion() { return tree_version_.load(std::memory_order_relaxed); }
  static void treeChanged() { tree_version_.fetch_add(1, std::memory_order_relaxed); }

 private:
  friend class Chain;

  // Pre-order steps of a walk from this link, with every element to place: kept between walks
  // and rebuilt once the tree version moves on.
  struct WalkOrder {
    struct Step {
      const Link* link;
      std::int64_t parent;  // index of the parent's step, -1 for the start link
      std::size_t first_element, end_element;
    };
    std::uint64_t version = 0;
    std::vector<Step> steps;
    // Each element with whether its exact class is one of the core's (it follows its link's
    // placement; a script's class is placed through its setPose at every walk).
    // Held: a script reached during the walk (an element's own class, an observer of a VTK
    // object) may replace a body, and the walk must not meet freed elements. Links need no hold:
    // a tree only grows, so every link below the walked one lives as long as it does.
    std::vector<std::pair<std::shared_ptr<VisualElement>, bool>> elements;
    bool scripted = false;  // some element is of a script's class
    // VisualElement::placementEpoch() when every element last followed its link; 0 for never.
    mutable std::uint64_t followed_epoch = 0;
  };
  mutable std::shared_ptr<const WalkOrder> walk_order_;
  static std::atomic<std::uint64_t> tree_version_;

  std::string name_;
  std::weak_ptr<Link> parent_;
  std::vector<std::shared_ptr<Link>> children_;
  std::shared_ptr<Body> body_;
  std::shared_ptr<Joint> joint_;
  std::shared_ptr<VisualCoordinate> frame_;
  std::shared_ptr<WorldFrame> placement_;
  // Set while a tree walk is below this link: a child already on the path is a cycle.
  mutable bool on_path_ = false;
};

}  // namespace pelmora
