#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/export.hpp"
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

  const std::shared_ptr<msg::Body>& model() const { return model_; }
  // Asserts that mesh_file_path exists, keeps model and rebuilds both element lists (all
  // surfaces before any obstacle). An element that fails leaves the ones made before it.
  void setModel(std::shared_ptr<msg::Body> model, const std::string& mesh_file_path);

  const std::string& name() const { return model_->name(); }
  using Surfaces = std::vector<std::shared_ptr<VisualSurface>>;
  using Obstacles = std::vector<std::shared_ptr<VisualObstacle>>;
  const Surfaces& surfaces() const { return *surfaces_; }
  const Obstacles& obstacles() const { return *obstacles_; }
  // The lists themselves: setModel starts new ones, so a list taken before keeps its elements.
  const std::shared_ptr<const Surfaces>& surfaceList() const { return surfaces_; }
  const std::shared_ptr<const Obstacles>& obstacleList() const { return obstacles_; }
  // Surfaces, then obstacles, each in model order.
  std::vector<std::shared_ptr<VisualElement>> elements() const;

 private:
  std::shared_ptr<msg::Body> model_;
  std::shared_ptr<const Surfaces> surfaces_;
  std::shared_ptr<const Obstacles> obstacles_;
};

}  // namespace pelmora
