#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/export.hpp"
#include "common/script_message.hpp"
#include "dynamics/chain_entry.hpp"
#include "pelmora/msg/dynamics.pb.h"
#include "visual/obstacle.hpp"
#include "visual/surface.hpp"

namespace pelmora {

// The drawable part of a link: one visual surface per surface message and one visual obstacle
// per obstacle message of its body message. A body knows no pose; its link places it.
class PELMORA_API Body {
 public:
  Body();
  // Virtual: the bindings keep a script's object standing in for a body as a Body of their own.
  virtual ~Body() = default;

  // The core's message: the truth while no script holds one (scriptModel).
  const std::shared_ptr<msg::Body>& model() const { return model_; }
  // Asserts that mesh_file_path exists, keeps model (a message a script held is let go, and the
  // body is no chain's entry any more) and rebuilds both element lists (all surfaces before any
  // obstacle). An element that fails leaves the ones made before it.
  void setModel(std::shared_ptr<msg::Body> model, const std::string& mesh_file_path);

  // The message a script holds (given, or handed out), or null; set after setModel by the
  // bindings. name() reads through it.
  const std::shared_ptr<ScriptMessage>& scriptModel() const { return script_model_; }
  void holdScriptModel(std::shared_ptr<ScriptMessage> held) { script_model_ = std::move(held); }
  // Set by the chain whose build made the body from an entry of its message.
  const ChainEntry& chainEntry() const { return chain_entry_; }
  void setChainEntry(ChainEntry entry) { chain_entry_ = std::move(entry); }

  // The held message's name; read from the script's message, when one is held, at every call
  // (the text is then valid until the next call).
  const std::string& name() const { return script_model_ ? heldName() : model_->name(); }
  using Surfaces = std::vector<std::shared_ptr<VisualSurface>>;
  using Obstacles = std::vector<std::shared_ptr<VisualObstacle>>;
  // The element lists, brought up to date with the lists a script holds (HeldLists) first.
  // A reader that may call a script while it iterates holds the list (surfaceList).
  const Surfaces& surfaces() const {
    syncLists();
    return *surfaces_;
  }
  const Obstacles& obstacles() const {
    syncLists();
    return *obstacles_;
  }
  std::shared_ptr<const Surfaces> surfaceList() const {
    syncLists();
    return surfaces_;
  }
  std::shared_ptr<const Obstacles> obstacleList() const {
    syncLists();
    return obstacles_;
  }
  // Surfaces, then obstacles, each in model order.
  std::vector<std::shared_ptr<VisualElement>> elements() const;

  // The element lists a script holds (the bindings hand out the body's own list objects, which
  // the script may change): the core's lists follow them. sync brings them up to date through
  // replaceLists; setModel drops the held lists with the former elements.
  class HeldLists {
   public:
    virtual ~HeldLists() = default;
    virtual void sync(Body& body) = 0;
  };
  HeldLists* heldLists() const { return held_.get(); }
  void holdLists(std::unique_ptr<HeldLists> held);
  // O(1) while no script holds a list; else one comparison per entry while the lists are as
  // last seen.
  void syncLists() const {
    if (held_) held_->sync(const_cast<Body&>(*this));
  }
  // foreign: a held list has entries other than the core's own element classes (left out of the
  // core's lists); the walks and switches then read the body through its operations.
  void replaceLists(std::shared_ptr<const Surfaces> surfaces,
                    std::shared_ptr<const Obstacles> obstacles, bool foreign);
  bool foreignEntries() const { return foreign_; }
  // True while the element lists are those setModel made, one element per entry in model order.
  bool listsAsBuilt() const { return as_built_; }

 private:
  const std::string& heldName() const;

  std::shared_ptr<msg::Body> model_;
  std::shared_ptr<ScriptMessage> script_model_;
  mutable std::string held_name_;
  ChainEntry chain_entry_;
  std::shared_ptr<const Surfaces> surfaces_;
  std::shared_ptr<const Obstacles> obstacles_;
  std::unique_ptr<HeldLists> held_;
  bool foreign_ = false;
  bool as_built_ = true;
};

}  // namespace pelmora
