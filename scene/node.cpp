#include "scene/node.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/release.hpp"
#include "common/text_tree.hpp"

namespace pelmora {
namespace {

Node::ParentKeeper parent_keeper = nullptr;

std::string& extensionStorage() {
  static auto* extension = new std::string(".pmo");
  return *extension;
}

void appendLine(std::string& out, const Node& node, long long depth, std::size_t start) {
  // name() before type(), as the line reads: either may be a script's.
  const std::string name = node.nameText();
  appendTreeLine(out, name, node.type(), depth, start);
}

[[noreturn]] void nodeCycle() {
  throw RecursionError("the nodes form a cycle: a node is listed below itself");
}

// Pre-order with an explicit stack, appended to out. Each frame holds its node and indexes the
// node's child vector afresh at every step, so a script override that mounts further nodes
// during the walk cannot leave a dangling entry. The root's frame lives here and a node without
// children gets none, so a usual tree (an item and its shapes) allocates no stack.
void appendTextForm(std::string& out, const Node& root, long long depth, bool honour_root) {
  if (depth > kMaxTreeIndentDepth) throw std::bad_alloc();
  if (honour_root) {
    if (auto text = root.joinedText(depth)) {
      out += *text;
      return;
    }
  }
  struct Frame {
    NodePtr owner;  // null for the root, which the caller holds
    const std::vector<NodePtr>* children;  // the node's own vector, brought in line once
    std::size_t next;
  };
  const std::size_t start = out.size();
  appendLine(out, root, depth, start);
  Frame bottom{nullptr, &root.children(), 0};
  std::vector<Frame> above;  // the frames below the root's children; depth is their count
  // A script's list may name a node below itself, and the walk then descends without end. The
  // path (the stack) is put in a set once it is kCheckedPath deep, where a node repeated on it is
  // found at once and any later repeat as it is entered: a usual tree pays nothing for the check.
  constexpr long long kCheckedPath = 32;
  const long long checked_from = depth + kCheckedPath;
  std::optional<std::unordered_set<const Node*>> on_path;
  while (true) {
    Frame& frame = above.empty() ? bottom : above.back();
    if (frame.next >= frame.children->size()) {
      if (above.empty()) break;
      if (on_path) on_path->erase(frame.owner.get());
      above.pop_back();
      continue;
    }
    NodePtr child = (*frame.children)[frame.next++];
    const long long child_depth = depth + 1 + static_cast<long long>(above.size());
    if (auto text = child->customText(child_depth)) {
      reserveTreeText(out, text->size(), start);
      out += *text;
      continue;
    }
    appendLine(out, *child, child_depth, start);
    const Node* raw = child.get();
    if (child_depth >= checked_from) {
      if (!on_path) {
        on_path.emplace();
        on_path->insert(&root);
        for (const Frame& on : above) {
          if (!on_path->insert(on.owner.get()).second) nodeCycle();
        }
      }
      if (!on_path->insert(raw).second) nodeCycle();
    }
    const std::vector<NodePtr>& children = raw->children();
    if (children.empty()) {
      if (on_path) on_path->erase(raw);
      continue;
    }
    above.push_back({std::move(child), &children, 0});
  }
}

std::string textForm(const Node& root, long long depth, bool honour_root) {
  std::string out;
  appendTextForm(out, root, depth, honour_root);
  return out;
}

}  // namespace

Node::Node(std::string name, std::string mesh_file_path, const std::string& file,
           std::vector<std::string> display_link_frames)
    : WithProperties(std::move(name)), mesh_file_path_(std::move(mesh_file_path)) {
  PELMORA_PRECONDITION(pathExists(mesh_file_path_));
  base_pose_ = std::make_shared<Pose>();
  chain_ = std::make_shared<Chain>(mesh_file_path_);
  display_link_frames_ = std::make_shared<NamedLinkFrames>(std::move(display_link_frames));
  if (!file.empty()) chain_->load(file, objectFileExtension());
}

Node::Node(std::string name, NoMeshFolder)
    : WithProperties(std::move(name)),
      mesh_file_path_("./"),
      base_pose_(std::make_shared<Pose>()),
      chain_(std::make_shared<Chain>(mesh_file_path_)) {}

Node::~Node() { releaseIteratively(children_); }

const std::string& Node::objectFileExtension() { return extensionStorage(); }

void Node::setObjectFileExtension(std::string extension) {
  extensionStorage() = std::move(extension);
}

void Node::setParentKeeper(ParentKeeper keeper) { parent_keeper = keeper; }

std::string Node::str(long long depth) const { return textForm(*this, depth, true); }

std::string Node::ownText(long long depth) const { return textForm(*this, depth, false); }

void Node::appendStr(std::string& out, long long depth) const {
  appendTextForm(out, *this, depth, true);
}

void Node::setParentLink(const std::shared_ptr<Link>& link) {
  const std::shared_ptr<Link>& base = chain_->baseLink();
  if (!base) throw AttributeError("'NoneType' object has no attribute 'setParent'");
  if (!link) throw TypeError("link must be a _Link, not None");
  base->setParent(link);
}

// Walks down from this node and up from node by turns, one node a step: node is below this one
// exactly when node's ancestry holds this one, so whichever walk ends first answers. A tree built
// from the bottom up (deep subtrees, short ancestry) or from the top down costs little either way.
bool Node::contains(const Node& node) const {
  if (&node == this) return true;
  if (children_.empty()) {
    // The walk down ends at once, the walk up after node's own mounts (a usual mount: a new
    // shape or device), so it allocates nothing.
    for (const std::weak_ptr<Node>& mount : node.mounts_) {
      if (mount.lock().get() == this) return true;
    }
    return false;
  }
  std::vector<const Node*> down{this}, up{&node};
  std::unordered_set<const Node*> seen_down{this}, seen_up{&node};
  std::vector<NodePtr> locked;  // ancestors stay alive while the walk holds them
  while (true) {
    if (down.empty()) return false;
    const Node* lower = down.back();
    down.pop_back();
    for (const NodePtr& child : lower->children()) {
      if (child.get() == &node) return true;
      if (seen_down.insert(child.get()).second) down.push_back(child.get());
    }
    if (up.empty()) return false;
    const Node* upper = up.back();
    up.pop_back();
    for (const std::weak_ptr<Node>& mount : upper->mounts_) {
      NodePtr parent = mount.lock();
      if (!parent) continue;  // gone, so below nothing that lives
      if (parent.get() == this) return true;
      if (seen_up.insert(parent.get()).second) {
        up.push_back(parent.get());
        locked.push_back(std::move(parent));
      }
    }
  }
}

void Node::addChild(const NodePtr& child, const std::string& interface_link_name) {
  mount(child, [&] { child->setParentLink(chain_->findLink(interface_link_name)); });
}

void Node::mount(const NodePtr& child, const std::function<void()>& attach) {
  if (!child) throw TypeError("child must be a Node, not None");
  if (child->contains(*this)) {
    throw ValueError("cannot mount node '" + child->name() + "' on node '" + name() +
                     "': '" + name() + "' is '" + child->name() +
                     "' itself or is mounted below it");
  }
  std::shared_ptr<const ParentKeep> keep = parent_keeper ? parent_keeper(*this) : nullptr;
  // Recorded first, as a script's own node does: a link lookup or hanging that fails leaves the
  // child listed with its parent set, hanging nowhere.
  std::weak_ptr<Node> former = std::exchange(child->parent_, weak_from_this());
  std::swap(child->parent_keep_, keep);  // keep: the former one, released after the mount
  try {
    child->parentChanged();
  } catch (...) {
    child->parent_ = std::move(former);
    std::swap(child->parent_keep_, keep);
    throw;
  }
  if (child_listener_) child_listener_->mounted(child);
  children_.push_back(child);
  child->mounts_.push_back(weak_from_this());
  attach();
}

std::shared_ptr<VisualGroup> Node::visualGroup() const {
  return std::make_shared<VisualGroup>(chain_->visualElements());
}

Chain::LinkSelection NamedLinkFrames::selection() const {
  if (names_.empty()) return [](const std::string&) { return true; };
  return [this](const std::string& name) {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
  };
}

void Node::setDisplayLinkFrames(std::shared_ptr<const DisplayLinkFrames> frames) {
  if (!frames) throw TypeError("display_link_frames must be a list, not None");
  display_link_frames_ = std::move(frames);
}

void Node::showCoordinates(bool show) {
  // Held for the call: a selection may run script code that replaces it.
  const std::shared_ptr<const DisplayLinkFrames> frames = display_link_frames_;
  chain_->showCoordinates(show, frames->selection());
}

void Node::showSurfaces(bool show) { chain_->showSurfaces(show); }

void Node::showObstacles(bool show) { chain_->showObstacles(show); }

void Node::setBasePose(std::shared_ptr<Pose> pose) {
  keepBasePose(std::move(pose));
  reapplyBasePose();
}

void Node::keepBasePose(std::shared_ptr<Pose> pose) {
  if (!pose) throw TypeError("pose must be a Pose, not None");
  base_pose_ = std::move(pose);
}

Node::JointPlacer joint_placer = nullptr;

void Node::setJointPlacer(JointPlacer placer) { joint_placer = placer; }

void Node::reapplyBasePose() {
  const std::shared_ptr<Link>& base = chain_->baseLink();
  if (!base) return;
  const std::shared_ptr<Joint> joint = base->joint();  // held: a script's placing may replace it
  const bool scripted = base->scriptParts() & Link::kScriptJoint;
  if (scripted && joint_placer && joint_placer(*joint, *this)) return;
  joint->setBasePose(base_pose_);
}

std::vector<double> Node::getPositions() const {
  throw AttributeError("'" + type() + "' object has no attribute 'getPositions'");
}

void Node::setPositions(const std::vector<double>&) {
  throw AttributeError("'" + type() + "' object has no attribute 'setPositions'");
}

}  // namespace pelmora
