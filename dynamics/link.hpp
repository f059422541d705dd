#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "common/export.hpp"
#include "common/object_name.hpp"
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
  // Virtual: the bindings keep a script's object standing in for a link as a Link of their own.
  virtual ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The name the link was given (or a script stored as text since): what cycle errors show.
  const std::string& name() const { return name_.stored(); }
  // The name as the link's name() gives it, for a listing line: a script's `_name` of any kind,
  // formatted as text.
  std::string nameText() const { return name_.text(); }
  // The name as an interface link's name: text, else TypeError.
  std::string currentName() const { return name_.current(); }
  // The script's object of the name (see ObjectName), read and stored by the bindings.
  const std::shared_ptr<const ObjectName::Object>& nameObject() const { return name_.object(); }
  ObjectName& objectName() { return name_; }

  // The joint's pose: this link's pose in its parent's frame.
  Pose relativePose() const { return joint_->pose(); }
  Eigen::Isometry3d relativeTransform() const { return joint_->transform(); }

  const std::shared_ptr<Joint>& joint() const { return joint_; }
  // Both count as the core's own part until the bindings say otherwise (setScriptPart).
  void setJoint(std::shared_ptr<Joint> joint) {
    joint_ = std::move(joint);
    script_parts_ &= ~unsigned(kScriptJoint);
    treeChanged();
  }
  const std::shared_ptr<Body>& body() const { return body_; }
  void setBody(std::shared_ptr<Body> body) {
    body_ = std::move(body);
    script_parts_ &= ~unsigned(kScriptBody);
    treeChanged();
  }

  // Both attach child below parent: the child's parent is set and the child appended to the
  // parent's children. Nothing is removed from a former parent, so a link may be listed twice.
  void addChild(const std::shared_ptr<Link>& link);
  void setParent(const std::shared_ptr<Link>& link);
  // A parent that no tree owns (the bindings' stand-in for a script's object): held by this
  // link, and not given this link as child, which would make the two own each other.
  void setHeldParent(std::shared_ptr<Link> link);

  std::shared_ptr<Link> parent() const { return parent_.lock(); }
  // The parents this link had before parent(), in attach order (empty for a link attached once).
  const std::vector<std::weak_ptr<Link>>& formerParents() const { return former_parents_; }
  // The parent held by this link (setHeldParent), or null.
  const std::shared_ptr<Link>& heldParent() const { return held_parent_; }
  // The core's child list; where a script holds the list (heldChildren), call syncChildren first.
  const std::vector<std::shared_ptr<Link>>& children() const { return children_; }

  // A child list a script holds (the bindings hand out one list object, which the script may
  // change): the core's list follows it. sync brings the core's list up to date (through
  // replaceChildren); appended takes a child the core attached.
  class HeldChildren {
   public:
    virtual ~HeldChildren() = default;
    virtual void sync(Link& link) = 0;
    virtual void appended(const std::shared_ptr<Link>& child) = 0;
  };
  HeldChildren* heldChildren() const { return held_children_.get(); }
  void holdChildren(std::unique_ptr<HeldChildren> held) { held_children_ = std::move(held); }
  void syncChildren() const {
    if (held_children_) held_children_->sync(const_cast<Link&>(*this));
  }
  void replaceChildren(std::vector<std::shared_ptr<Link>> children) {
    children_ = std::move(children);
    treeChanged();
  }

  // What of this link is a script's (set by the bindings): its class (a script's subclass, or
  // another object standing in for a link), its joint, its body. The walks hand such a link,
  // with its subtree, to scriptWalks() (see scriptWalked); a tree without any walks in C++. A
  // change counts as a tree change. O(1).
  enum ScriptPart : unsigned { kScriptClass = 1u, kScriptJoint = 2u, kScriptBody = 4u };
  unsigned scriptParts() const { return script_parts_; }
  // Whether the walks go through this link's operations: some part is a script's, its joint's
  // base pose is, or its body's lists hold what is not the core's elements (Body::foreignEntries).
  bool scriptWalked() const {
    return script_parts_ != 0 || joint_->scriptedBasePose() || joint_->scriptedMotionPose() ||
           bodyScripted();
  }
  // Whether readers reach the body's elements through its operations: the body is a script's, or
  // its lists hold what is not the core's elements. O(1) while no script holds the body's lists.
  bool bodyScripted() const {
    if (script_parts_ & kScriptBody) return true;
    if (!body_) return false;
    body_->syncLists();
    return body_->foreignEntries();
  }
  void setScriptPart(ScriptPart part, bool on) {
    const unsigned parts = on ? (script_parts_ | part) : (script_parts_ & ~unsigned(part));
    if (parts == script_parts_) return;
    script_parts_ = parts;
    treeChanged();
  }
  // Where the walks go for a script's link: place walks link and its subtree through their
  // operations, parent_world being the world transform of link's parent frame; print lists them.
  // The switches hand switchBody a link whose body is scripted (bodyScripted): every element of
  // the body's getVisualSurfaces() (surfaces) or getVisualObstacles() is switched by its own show.
  struct ScriptWalks {
    void (*place)(const Link& link, const Eigen::Isometry3d& parent_world) = nullptr;
    void (*print)(const Link& link) = nullptr;
    void (*switchBody)(const Link& link, bool surfaces, bool show) = nullptr;
  };
  static ScriptWalks& scriptWalks() { return script_walks_; }

  // Marks a link as being on the path of a walk for its lifetime: RecursionError naming the
  // link when it already is (the link is its own ancestor).
  class OnPath {
   public:
    explicit OnPath(const Link& link);
    ~OnPath() { link_.on_path_ = false; }
    OnPath(const OnPath&) = delete;
    OnPath& operator=(const OnPath&) = delete;

   private:
    const Link& link_;
  };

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

  // Who holds what, for the bindings' report to Python's cycle collector: the links and bodies
  // the walk order this link keeps holds (none while a walk shares the order), and how many kept
  // walk orders hold this link. A kept order is a cache, rebuilt before use once its tree changed.
  struct KeptHolds {
    const std::vector<std::shared_ptr<const Link>>* links = nullptr;
    const std::vector<std::shared_ptr<const Body>>* bodies = nullptr;
  };
  KeptHolds keptHolds() const;
  // Zero while any walk uses its order: a script it reaches may then run the collector, and the
  // order's holds are owners until the walk ends.
  int walkOrderHolds() const {
    if (orders_in_use_.load(std::memory_order_relaxed) != 0) return 0;
    return walk_holds_.load(std::memory_order_relaxed);
  }

  // Counts every change of any link tree (children, joints, bodies, a body's element lists), so
  // that a walk order kept from an earlier walk is known to be stale. O(1).
  static std::uint64_t treeVersion() { return tree_version_.load(std::memory_order_relaxed); }
  static void treeChanged() { tree_version_.fetch_add(1, std::memory_order_relaxed); }

 private:
  friend class Chain;

  // Pre-order steps of a walk from this link, with every element to place: kept between walks
  // and rebuilt once the tree version moves on.
  struct WalkOrder {
    WalkOrder() = default;
    WalkOrder(const WalkOrder&) = delete;
    WalkOrder& operator=(const WalkOrder&) = delete;
    ~WalkOrder() {
      for (const auto& link : links) link->walk_holds_.fetch_sub(1, std::memory_order_relaxed);
    }
    void hold(const Link& link) {
      links.push_back(link.shared_from_this());
      link.walk_holds_.fetch_add(1, std::memory_order_relaxed);
    }
    struct Step {
      const Link* link;
      std::int64_t parent;  // index of the parent's step, -1 for the start link
      std::size_t first_element, end_element;
      bool scripted;  // walked through the script's operations, subtree included
    };
    std::uint64_t version = 0;
    std::vector<Step> steps;
    // Each element with whether its exact class is one of the core's (it follows its link's
    // placement; a script's class is placed through its setPose at every walk).
    // Held: a script reached during the walk (an element's own class, an observer of a VTK
    // object) may replace a body or take a link out of a list it holds, and the walk must not
    // meet freed elements or links.
    std::vector<std::pair<std::shared_ptr<VisualElement>, bool>> elements;
    std::vector<std::shared_ptr<const Link>> links;
    // The links whose child list a script holds: compared with it before the order is used.
    std::vector<const Link*> held_lists;
    // The bodies whose element lists a script holds: synced likewise.
    std::vector<std::shared_ptr<const Body>> held_bodies;
    bool scripted = false;  // some element or link is a script's
    // VisualElement::placementEpoch() when every element last followed its link; 0 for never.
    mutable std::uint64_t followed_epoch = 0;
  };
  mutable std::shared_ptr<const WalkOrder> walk_order_;
  // Marks a kept order in use for its lifetime (see walkOrderHolds).
  class UsingOrder {
   public:
    UsingOrder() { orders_in_use_.fetch_add(1, std::memory_order_relaxed); }
    ~UsingOrder() { orders_in_use_.fetch_sub(1, std::memory_order_relaxed); }
    UsingOrder(const UsingOrder&) = delete;
    UsingOrder& operator=(const UsingOrder&) = delete;
  };
  static std::atomic<int> orders_in_use_;
  static std::atomic<std::uint64_t> tree_version_;
  static ScriptWalks script_walks_;

  void replaceParent(std::weak_ptr<Link> parent);

  ObjectName name_;
  std::weak_ptr<Link> parent_;
  std::vector<std::weak_ptr<Link>> former_parents_;
  std::shared_ptr<Link> held_parent_;
  std::vector<std::shared_ptr<Link>> children_;
  std::unique_ptr<HeldChildren> held_children_;
  unsigned script_parts_ = 0;
  std::shared_ptr<Body> body_;
  std::shared_ptr<Joint> joint_;
  std::shared_ptr<VisualCoordinate> frame_;
  std::shared_ptr<WorldFrame> placement_;
  // Set while a tree walk is below this link: a child already on the path is a cycle.
  mutable bool on_path_ = false;
  mutable std::atomic<int> walk_holds_{0};
};

}  // namespace pelmora
