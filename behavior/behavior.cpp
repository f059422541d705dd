#include "behavior/behavior.hpp"

#include <new>
#include <unordered_set>
#include <utility>

#include "common/release.hpp"
#include "common/text_tree.hpp"


namespace pelmora {
namespace {


// Steps on the path of every text walk running on this thread. A script's override of the text
// form may start a nested walk (through its base class); sharing the path lets that walk see the
// steps above it, so a cycle through an override is refused like any other.
thread_local std::unordered_set<const Behavior*> tOnPath;
// The step whose override the innermost walk is calling: a nested walk rooted there continues it.
thread_local const Behavior* tDelegated = nullptr;

[[noreturn]] void refuseCycle(const Behavior& node) {
  throw RecursionError("behavior '" + node.name() + "' contains itself");
}

// The steps one walk put on the path, removed again however the walk ends.
class WalkPath {
 public:
  WalkPath() = default;
  WalkPath(const WalkPath&) = delete;
  WalkPath& operator=(const WalkPath&) = delete;
  ~WalkPath() {
    for (const Behavior* node : entered_) tOnPath.erase(node);
  }

  void enter(const Behavior& node) {
    if (!tOnPath.insert(&node).second) refuseCycle(node);
    entered_.push_back(&node);
  }
  void leave() {
    tOnPath.erase(entered_.back());
    entered_.pop_back();
  }

 private:
  std::vector<const Behavior*> entered_;
};

class DelegatedScope {
 public:
  explicit DelegatedScope(const Behavior* node) : saved_(tDelegated) { tDelegated = node; }
  DelegatedScope(const DelegatedScope&) = delete;
  DelegatedScope& operator=(const DelegatedScope&) = delete;
  ~DelegatedScope() { tDelegated = saved_; }

 private:
  const Behavior* saved_;
};

void appendLine(std::string& out, const Behavior& node, long long depth, std::size_t start) {
  const std::string name = node.nameText();  // asked before type(), as the line reads
  appendTreeLine(out, name, node.type(), depth, start);
}

std::optional<std::string> delegatedText(const Behavior& node, long long depth, bool joined) {
  DelegatedScope scope(&node);
  return joined ? node.joinedText(depth) : node.customText(depth);
}

// Depth first, each step before its children, with an explicit stack, appended to out: trees of
// any depth print without exhausting the C++ stack. Every step on the path is held until its
// subtree is done, and lists are indexed afresh at every step, so a script override that edits
// the tree can neither leave a dangling entry nor free a step on the path (whose address a new
// step could then take). The root's frame lives here and a step without children gets none, so
// a routine of plain steps allocates no stack.
void appendTextForm(std::string& out, const Behavior& root, long long depth, bool honour_root) {
  if (depth > kMaxTreeIndentDepth) throw std::bad_alloc();
  struct Frame {
    BehaviorPtr owner;  // null for the root, which the caller holds
    Behavior::Children list;
    std::size_t next;
    bool entered;
  };
  // Declared before the path, so that the path is cleared before any step it names is let go.
  Frame bottom{nullptr, {}, 0, false};
  std::vector<Frame> above;  // the frames below the root's children; depth is their count
  WalkPath path;
  const bool root_continues = tDelegated == &root;
  if (!root_continues) path.enter(root);
  if (honour_root && !root_continues) {
    if (auto text = delegatedText(root, depth, true)) {
      out += *text;
      return;
    }
  }

  const std::size_t start = out.size();
  appendLine(out, root, depth, start);
  bottom.list = root.children();
  bottom.entered = !root_continues;
  while (true) {
    Frame& frame = above.empty() ? bottom : above.back();
    if (frame.next >= frame.list.size()) {
      if (above.empty()) break;
      if (frame.entered) path.leave();
      above.pop_back();
      continue;
    }
    BehaviorPtr child = frame.list.at(frame.next++);
    const long long child_depth = depth + 1 + static_cast<long long>(above.size());
    if (!child) throw AttributeError("'NoneType' object has no attribute '_str'");
    path.enter(*child);
    if (auto text = delegatedText(*child, child_depth, false)) {
      reserveTreeText(out, text->size(), start);
      out += *text;
      path.leave();
      continue;
    }
    appendLine(out, *child, child_depth, start);
    auto list = child->children();
    if (list.size() == 0) {
      path.leave();
      continue;
    }
    above.push_back({std::move(child), std::move(list), 0, true});
  }
}

std::string textForm(const Behavior& root, long long depth, bool honour_root) {
  std::string out;
  appendTextForm(out, root, depth, honour_root);
  return out;
}

}  // namespace

UnsupportedBehavior::UnsupportedBehavior(const Behavior* behavior,
                                         std::shared_ptr<const Behavior> holder)
    : TypeError("Unsupported behavior '" + (behavior ? behavior->type() : std::string("None")) +
                "'"),
      holder_(std::move(holder)),
      behavior_(behavior) {}

Behavior::Behavior(std::string name)
    : WithProperties(std::move(name)), children_(std::make_shared<BehaviorList>()) {}

Behavior::~Behavior() {
  // A child list handed out earlier keeps its steps alive; only a list of our own is released.
  if (children_ && children_.use_count() == 1) releaseIteratively(*children_);
}

void Behavior::addChild(BehaviorPtr child) {
  if (source_) return source_->append(std::move(child));
  children_->push_back(std::move(child));
}

void Behavior::clearChildren() {
  children_ = std::make_shared<BehaviorList>();
  source_.reset();
}

void Behavior::setChildSource(std::shared_ptr<ChildSource> source) {
  source_ = std::move(source);
  children_ = std::make_shared<BehaviorList>();
}

std::string Behavior::str(long long depth) const { return textForm(*this, depth, true); }

std::string Behavior::ownText(long long depth) const { return textForm(*this, depth, false); }

void Behavior::appendStr(std::string& out, long long depth) const {
  appendTextForm(out, *this, depth, true);
}

void Behavior::writeStep(msg::Behavior&) const { throw UnsupportedBehavior(this); }

}  // namespace pelmora
