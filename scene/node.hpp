#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "common/export.hpp"
#include "common/kept_attributes.hpp"
#include "dynamics/chain.hpp"
#include "geometry/pose.hpp"
#include "geometry/property.hpp"
#include "visual/group.hpp"

namespace pelmora {

class Node;
using NodePtr = std::shared_ptr<Node>;

// The links whose frames a node's showCoordinates switches. The core's own form is a list of
// names; the bindings put the script's list object behind it, read again at every switch.
class PELMORA_API DisplayLinkFrames {
 public:
  virtual ~DisplayLinkFrames() = default;
  // The links selected at this moment: every link for an empty list.
  virtual Chain::LinkSelection selection() const = 0;
};

class PELMORA_API NamedLinkFrames : public DisplayLinkFrames {
 public:
  explicit NamedLinkFrames(std::vector<std::string> names) : names_(std::move(names)) {}
  Chain::LinkSelection selection() const override;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Base of every placed thing of the cell (obstacles, surfaces, task regions, items, devices,
// fiducials). A node owns one chain for its whole life, hangs that chain's base link below a link
// of another chain, records the nodes mounted on it and keeps the base pose that places its base
// link in the frame of the link it hangs from.
//
// Ownership: children are held strongly, the parent weakly (no ownership cycles in the core); a
// parent keeper set by the bindings makes a mounted node keep its parent alive, as a plain
// reference does in Python, with the collector told of that cycle. The node holds no link: every operation asks the chain for its base link when it runs. addChild refuses a
// cycle; one a script makes by appending to a child list is a RecursionError of the walks.
//
// Derived classes override type() (their class name), and may override the three switches.
// Script subclasses are served by the bindings' trampoline, which routes type() and customText()
// to the script's `type` and `_str`.
class PELMORA_API Node : public WithProperties, public std::enable_shared_from_this<Node> {
 public:
  // In order: AssertionError when mesh_file_path does not exist; an empty chain is made (meshes
  // resolve in mesh_file_path); when file is not empty, the chain loads it (AssertionError when it
  // is missing or its lower-cased name lacks objectFileExtension(); ParseError and the chain's
  // build errors for bad content). display_link_frames names the links whose frames
  // showCoordinates switches, every link when empty. Cost: the model load, if any.
  explicit Node(std::string name, std::string mesh_file_path = "./", const std::string& file = "",
                std::vector<std::string> display_link_frames = {});
  // Releases a deep tree of mounted nodes without recursing once per level.
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  std::string type() const override { return "Node"; }

  // The ending every model file name must have (lower case); the bindings set it once from the
  // package constants. Default ".pmo".
  static const std::string& objectFileExtension();
  static void setObjectFileExtension(std::string extension);

  // Text form: "'{name}' (type={type})\n" indented two spaces per level of depth (none for
  // depth <= 0), then every mounted node one level deeper, pre-order, in mount order (a node
  // mounted twice prints twice). str honours customText at every node, this one included;
  // ownText always writes this node's own line itself (what a script override gets from its
  // base class). Iterative; MemoryError beyond 256 MiB of text. Cost: one line per printed node.
  std::string str(long long depth) const;
  std::string ownText(long long depth) const;
  // str appended to out, as a container joins it into its own text (joinedText honoured).
  void appendStr(std::string& out, long long depth) const;
  // A script subclass may replace the text of its whole subtree; nullopt keeps the default.
  virtual std::optional<std::string> customText(long long /*depth*/) const {
    return std::nullopt;
  }
  // The same where a container joins this subtree's text into its own (str, for a workspace or
  // a project): the bindings hold a script's text to what joining text takes.
  virtual std::optional<std::string> joinedText(long long depth) const { return customText(depth); }

  // Hangs the chain's base link below link (the link lists it as a further child; nothing is
  // detached). AttributeError when the chain has no base link, TypeError for a null link; nothing
  // changes on error. O(1).
  // Virtual: a script subclass's _setParentLink is what every caller (addChild, the workspace)
  // reaches.
  virtual void setParentLink(const std::shared_ptr<Link>& link);

  // Mounts child at this chain's link named interface_link_name. The cycle check comes first
  // (ValueError naming both nodes when child is this node or this node is mounted below child;
  // nothing changes). Then child's parent becomes this node and child is appended to children();
  // then the link is looked up (KeyError(interface_link_name)) and child hangs itself there
  // (setParentLink: AttributeError when it has no base link). A failure of those two leaves the
  // child recorded, hanging nowhere. Mounting a child again lists it again. Cost: the cycle
  // check, about twice the smaller of child's subtree and this node's ancestry (every node it
  // was mounted below).
  // Virtual: the core's attaches (a custom item's adds, setEffector) reach a script's _addChild.
  virtual void addChild(const NodePtr& child, const std::string& interface_link_name);
  // addChild with the lookup and hanging done by attach, after the child is recorded: the
  // bindings mount through a chain a script's class defines.
  void mount(const NodePtr& child, const std::function<void()>& attach);

  // The mounted nodes in mount order. Once a script holds the node's child list, that list is
  // the children: what it appended or removed is taken in here first (ChildListener::refresh).
  const std::vector<NodePtr>& children() const {
    if (child_listener_) child_listener_->refresh(children_);
    return children_;
  }
  // The vector as it stands, without asking the script's list (the cycle collector's walk).
  const std::vector<NodePtr>& heldChildren() const { return children_; }
  // The script's list of the children: told of every mount, and asked to
  // bring the vector in line with the list before the core reads it. Null (the default) costs
  // nothing.
  class ChildListener {
   public:
    virtual ~ChildListener() = default;
    virtual void mounted(const NodePtr& child) = 0;
    // Makes children hold what the list holds, in its order (O(n) when the list is unchanged).
    virtual void refresh(std::vector<NodePtr>& children) const = 0;
  };
  const std::shared_ptr<ChildListener>& childListener() const { return child_listener_; }
  void setChildListener(std::shared_ptr<ChildListener> listener) {
    child_listener_ = std::move(listener);
  }
  // The node this one was last mounted on, or null (also once that node is gone).
  NodePtr parent() const { return parent_.lock(); }
  // Every node this one was mounted on, in mount order (parent() is the last).
  const std::vector<std::weak_ptr<Node>>& mounts() const { return mounts_; }
  // What keeps the parent alive: made by the keeper at every mount (before anything changes, so
  // its error changes nothing), replaced by the next mount.
  class ParentKeep {
   public:
    virtual ~ParentKeep() = default;
  };
  using ParentKeeper = std::shared_ptr<const ParentKeep> (*)(Node& parent);
  static void setParentKeeper(ParentKeeper keeper);
  const std::shared_ptr<const ParentKeep>& parentKeep() const { return parent_keep_; }
  // Replaces what keeps the parent (a script's assignment); the mount record stays. O(1).
  void setParentKeep(std::shared_ptr<const ParentKeep> keep) { parent_keep_ = std::move(keep); }
  // Called by a mount once parent() and parentKeep() are the new parent's, before the child is
  // listed: a script's object sets its own `_parent` here. Its error ends the mount with the
  // former parent back, nothing listed.
  virtual void parentChanged() {}

  // New group of every element of every link of the chain (empty without links).
  std::shared_ptr<VisualGroup> visualGroup() const;

  // Frames of the links named in displayLinkFrames() (all when empty); surfaces and obstacles of
  // every link. Names of no link are ignored. No visibility is stored in the node.
  virtual void showCoordinates(bool show);
  virtual void showSurfaces(bool show);
  virtual void showObstacles(bool show);

  // The pose object itself. Until the first setBasePose it is an identity pose of the node's
  // own, separate from the base link joint's.
  const std::shared_ptr<Pose>& basePose() const { return base_pose_; }
  // The pose the node reports (a script's getBasePose): what its state and model messages write.
  virtual std::shared_ptr<Pose> currentBasePose() const { return basePose(); }
  // Keeps pose itself (shared, not copied) and, when the chain has a base link, makes it that
  // link's joint base pose: an in-place change moves the node at the next walk. TypeError for
  // null. O(1).
  // Virtual: the core's placements (a state read, a region's model) reach a script's setBasePose.
  virtual void setBasePose(std::shared_ptr<Pose> pose);
  // Keeps pose itself as the node's placement and places no link (the bindings place the base
  // link of a chain a script's class defines). TypeError for null. O(1).
  void keepBasePose(std::shared_ptr<Pose> pose);
  // Gives the chain's current base link the node's placement again (after a new model), through
  // the joint placer when one is set. O(1).
  void reapplyBasePose();
  // Places a joint a script set on a base link through the joint's own setBasePose, and answers
  // true; false leaves the core's joint to the node. Set once by the bindings; asked only for a
  // joint the link marks as a script's (Link::kScriptJoint).
  using JointPlacer = bool (*)(Joint& joint, const Node& node);
  static void setJointPlacer(JointPlacer placer);

  // The positions a robot reads and writes of the node it carries as its effector: an effector's
  // or a robot's own, a script's getPositions()/setPositions(). AttributeError (named after
  // type()) for a node that has none.
  virtual std::vector<double> getPositions() const;
  virtual void setPositions(const std::vector<double>& positions);

  const std::shared_ptr<Chain>& chain() const { return chain_; }
  // Another chain in place of the node's (a script's assignment): nothing is hung or placed
  // again, as an attribute's assignment does. O(1).
  void setChain(std::shared_ptr<Chain> chain) { chain_ = std::move(chain); }
  const std::string& meshFilePath() const { return mesh_file_path_; }
  const std::shared_ptr<const DisplayLinkFrames>& displayLinkFrames() const {
    return display_link_frames_;
  }
  // Replaces the selection showCoordinates asks (TypeError for null). O(1).
  void setDisplayLinkFrames(std::shared_ptr<const DisplayLinkFrames> frames);
  // Attributes a script set to objects the core does not hold (null while there are none); the
  // devices' models write them in.
  const std::shared_ptr<KeptAttributes>& keptAttributes() const { return kept_attributes_; }
  void setKeptAttributes(std::shared_ptr<KeptAttributes> kept) { kept_attributes_ = std::move(kept); }

 protected:
  // A node without model that needs no mesh folder: the core's stand-in for an object it knows
  // only through its operations.
  struct NoMeshFolder {};
  Node(std::string name, NoMeshFolder);

 private:
  // True when node is this node or mounted (at any depth) below it.
  bool contains(const Node& node) const;

  std::string mesh_file_path_;
  std::weak_ptr<Node> parent_;
  std::shared_ptr<const ParentKeep> parent_keep_;
  // Every node this one was mounted on (parent_ is the last): the cycle check walks up them.
  std::vector<std::weak_ptr<Node>> mounts_;
  // Mutable: reading brings it in line with the script's list.
  mutable std::vector<NodePtr> children_;
  std::shared_ptr<Pose> base_pose_;
  std::shared_ptr<Chain> chain_;
  std::shared_ptr<const DisplayLinkFrames> display_link_frames_;
  std::shared_ptr<ChildListener> child_listener_;
  std::shared_ptr<KeptAttributes> kept_attributes_;
};

// An object the core holds beside its nodes that is none of them: a script's object in a
// workspace's collection (offering _setParentLink and name, or any value stored through a
// collection's dict), mounted on a node, or given to a custom item's adds or a robot's
// setEffector. The bindings forward every operation the core uses (hanging, name, type, text
// form, switches, state, model, positions) to the object's own, so one it lacks fails as that
// operation's AttributeError.
class PELMORA_API ForeignNode : public Node {
 public:
  ForeignNode() : Node(std::string(), NoMeshFolder{}) {}
  // The object's _getState() / _getModel() copied into out: TypeError for a message of another
  // type.
  virtual void writeState(google::protobuf::Message& out) const = 0;
  virtual void writeModel(google::protobuf::Message& out) const = 0;
  // The object's _setState(state=...).
  virtual void applyState(const google::protobuf::Message& state) = 0;
  // The object's getPositions() as numbers, and its setPositions(array) (a robot's effector).
  std::vector<double> getPositions() const override = 0;
  void setPositions(const std::vector<double>& positions) override = 0;
};

}  // namespace pelmora
