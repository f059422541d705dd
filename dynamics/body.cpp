/*
 * Keeps a body's surface and obstacle lists in step with its message and with lists a script
 * holds. setModel fills fresh lists from the message, while a held list's sync swaps them through
 * replaceLists. Either way Link::treeChanged follows, because chains keep orders that point at
 * these elements.
 */
#include "dynamics/body.hpp"

#include "common/errors.hpp"
#include "common/files.hpp"
#include "dynamics/link.hpp"

namespace pelmora {

Body::Body()
    : model_(std::make_shared<msg::Body>()),
      surfaces_(std::make_shared<Surfaces>()),
      obstacles_(std::make_shared<Obstacles>()) {}

void Body::setModel(std::shared_ptr<msg::Body> model, const std::string& mesh_file_path) {
  // Checked first, so a missing path leaves the former model and lists in place.
  PELMORA_PRECONDITION(pathExists(mesh_file_path));
  // Walk orders list a body's elements: they are stale however far the rebuild gets.
  struct Changed {
    ~Changed() { Link::treeChanged(); }
  } changed;
  model_ = std::move(model);
  script_model_.reset();
  chain_entry_ = ChainEntry();
  held_.reset();
  foreign_ = false;
  as_built_ = true;
  // New vectors, so a reader holding surfaceList() keeps the former elements. If the second of 2
  // surfaces fails, the body is left with 1 surface and no obstacles.
  auto surfaces = std::make_shared<Surfaces>();
  auto obstacles = std::make_shared<Obstacles>();
  surfaces_ = surfaces;
  obstacles_ = obstacles;
  for (const auto& surface : model_->surfaces()) {
    auto element = std::make_shared<VisualSurface>();
    element->setModel(surface, mesh_file_path);
    surfaces->push_back(std::move(element));
  }
  for (const auto& obstacle : model_->obstacles()) {
    auto element = std::make_shared<VisualObstacle>();
    element->setModel(obstacle);
    obstacles->push_back(std::move(element));
  }
}

const std::string& Body::heldName() const {
  // name() returns a reference, so the text needs a member to live in after the call.
  held_name_ = script_model_->text("name");
  return held_name_;
}

void Body::holdLists(std::unique_ptr<HeldLists> held) {
  held_ = std::move(held);
  // Walk orders sync the held lists of the bodies they list: an order made before must be remade.
  Link::treeChanged();
}

void Body::replaceLists(std::shared_ptr<const Surfaces> surfaces,
                        std::shared_ptr<const Obstacles> obstacles, bool foreign) {
  surfaces_ = std::move(surfaces);
  obstacles_ = std::move(obstacles);
  foreign_ = foreign;
  as_built_ = false;
  Link::treeChanged();
}

std::vector<std::shared_ptr<VisualElement>> Body::elements() const {
  // Must precede the reads below: syncing may swap both lists through replaceLists.
  syncLists();
  std::vector<std::shared_ptr<VisualElement>> out;
  out.reserve(surfaces_->size() + obstacles_->size());
  out.insert(out.end(), surfaces_->begin(), surfaces_->end());
  out.insert(out.end(), obstacles_->begin(), obstacles_->end());
  return out;
}

}  // namespace pelmora
