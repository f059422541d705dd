#pragma once

// The live state of the cell: the latest SystemState as handed in, read through a source so that
// the held object is the very one given (a Python message in the bindings, a C++ message here).
// Nothing is cached: every read goes back to the held state.

#include <cstddef>
#include <memory>
#include <vector>

#include "common/export.hpp"
#include "pelmora/msg/system.pb.h"
#include "project/jpeg.hpp"

namespace pelmora {

// The bytes of one JPEG file, valid while owner lives (the message, or the Python bytes object).
struct JpegData {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> owner;
};

// What the live state offers its readers. Implementations read the held state afresh each call.
class PELMORA_API SystemStateSource {
 public:
  virtual ~SystemStateSource() = default;
  // One entry per image entry that holds an image, in order: its colour image where set,
  // otherwise its depth image.
  virtual std::vector<JpegData> images() const = 0;
  // Appends x, y, z of every point of every entry's cloud, entries in order.
  virtual void appendPoints(std::vector<double>& xyz) const = 0;
  // Appends x, y, z of every reference point's planned tool position, in order.
  virtual void appendTrajectory(std::vector<double>& xyz) const = 0;
};

// A source over a core message, shared and not copied.
class PELMORA_API MessageStateSource : public SystemStateSource {
 public:
  explicit MessageStateSource(std::shared_ptr<const msg::SystemState> state);
  const std::shared_ptr<const msg::SystemState>& state() const { return state_; }
  std::vector<JpegData> images() const override;
  void appendPoints(std::vector<double>& xyz) const override;
  void appendTrajectory(std::vector<double>& xyz) const override;

 private:
  std::shared_ptr<const msg::SystemState> state_;
};

// Appends the points of a cloud, or the tool positions of a trajectory, in message order. Shared
// by the sources: templates, as the bindings also read the schema's compiled classes in place.
template <typename PointCloud>
void appendCloudPoints(const PointCloud& cloud, std::vector<double>& xyz) {
  std::size_t at = xyz.size();
  xyz.resize(at + 3 * static_cast<std::size_t>(cloud.points_size()));
  for (const auto& p : cloud.points()) {
    xyz[at++] = p.x();
    xyz[at++] = p.y();
    xyz[at++] = p.z();
  }
}

template <typename Trajectory>
void appendTrajectoryPoints(const Trajectory& trajectory, std::vector<double>& xyz) {
  xyz.reserve(xyz.size() + 3 * static_cast<std::size_t>(trajectory.reference_size()));
  for (const auto& reference : trajectory.reference()) {
    const auto& p = reference.tool().pose().position();
    xyz.insert(xyz.end(), {p.x(), p.y(), p.z()});
  }
}

class PELMORA_API System {
 public:
  // An empty state (every field unset).
  System();

  // Replaces the held state whole; never null.
  void setSource(std::shared_ptr<const SystemStateSource> source);
  const std::shared_ptr<const SystemStateSource>& source() const { return source_; }

  // The JPEG bytes of each image, in order (see SystemStateSource::images). Decode each with
  // jpegSize and decodeJpegRgb, for example bottom-up straight into a VTK array.
  std::vector<JpegData> imageData() const { return source_->images(); }
  // Decodes every image; ValueError as decodeJpegRgb. Cost: linear in the pixels.
  std::vector<std::vector<unsigned char>> decodeImages(std::vector<ImageSize>* sizes) const;

  // The whole point cloud as one contiguous x, y, z buffer (xyz is cleared first, its capacity
  // reused). Cost: linear in the points.
  void readPoints(std::vector<double>& xyz) const;
  // The planned tool positions as one contiguous x, y, z buffer (cleared first).
  void readTrajectory(std::vector<double>& xyz) const;

 private:
  std::shared_ptr<const SystemStateSource> source_;
};

}  // namespace pelmora
