#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/export.hpp"
#include "pelmora/msg/fiducial.pb.h"
#include "scene/node.hpp"

namespace pelmora {

// A placed marker that perception can find. Its state is its base pose, like an item's.
class PELMORA_API Fiducial : public Node {
 public:
  using Node::Node;

  std::string type() const override { return "Fiducial"; }

  // New message holding the base pose. O(1).
  virtual msg::FiducialState getState() const;
  // Base pose from base_pose (a new Pose object). O(1).
  virtual void setState(const msg::FiducialState& state);
};

// A printed square marker: an identity and an edge length (its model) at its base pose (its
// state). Drawn as a thin square plate, its face in the frame's xy plane at z = 0, white inside
// a dark border, so that a marker laid on a desk shows in the 3D window.
class PELMORA_API VisualMarker : public Fiducial {
 public:
  // ValueError unless 0 <= marker_id and size_m is finite and positive. Builds the one-link chain.
  explicit VisualMarker(std::string name, long long marker_id = 0, double size_m = 0.1);

  std::string type() const override { return "VisualMarker"; }

  int markerId() const { return marker_id_; }
  double sizeM() const { return size_m_; }

  // New message of the identity and edge length. O(1).
  msg::VisualMarker getModel() const;
  // Checks the values as the constructor does, then redraws the plate in place: the chain keeps
  // its link, so a marker already hung and placed stays where it is, and the plates are written
  // into the chain's message itself (a script's, when it holds one). Nothing changes on error.
  void setModel(const msg::VisualMarker& model);

  static constexpr long long kMaxMarkerId = 2147483647;

 private:
  // The two plates (border, face) of an edge length, as obstacle messages.
  static std::vector<msg::Obstacle> plates(double size_m);
  static void check(long long marker_id, double size_m);
  // A new one-body chain holding the plate of the current edge length.
  void buildChain();
  // Whether the chain is still the one-body plate chain buildChain made (a script may have given
  // it another model).
  bool holdsPlate() const;
  void draw();

  int marker_id_ = 0;
  double size_m_ = 0.1;
};

}  // namespace pelmora
