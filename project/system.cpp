/*
 * Serves images, points and planned positions from a shared message through a replaceable source.
 * System starts on an empty message, so source_ is never null and reads need no check. The read
 * methods clear the caller's buffer and let the source append, while decodeImages turns the
 * source's JPEG bytes into RGB.
 */
#include "project/system.hpp"

#include "common/errors.hpp"

namespace pelmora {

MessageStateSource::MessageStateSource(std::shared_ptr<const msg::SystemState> state)
    : state_(std::move(state)) {
  PELMORA_ASSERT(state_ != nullptr);
}

std::vector<JpegData> MessageStateSource::images() const {
  std::vector<JpegData> out;
  for (const auto& entry : state_->perception().images()) {
    const msg::JpegImage* image = nullptr;
    if (entry.has_image_color_bgr8()) {
      image = &entry.image_color_bgr8();
    } else if (entry.has_image_depth_z8()) {
      image = &entry.image_depth_z8();
    } else {
      // Skipped entries leave no gap: colour, empty, depth gives two results, with the depth image
      // at index 1.
      continue;
    }
    const std::string& bytes = image->jpeg_data();
    // The bytes stay inside the message; sharing state_ as owner keeps them valid after setSource
    // replaces the source.
    out.push_back(JpegData{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           state_});
  }
  return out;
}

void MessageStateSource::appendPoints(std::vector<double>& xyz) const {
  for (const auto& entry : state_->perception().images()) {
    if (entry.has_point_cloud_32()) appendCloudPoints(entry.point_cloud_32(), xyz);
  }
}

void MessageStateSource::appendTrajectory(std::vector<double>& xyz) const {
  appendTrajectoryPoints(state_->planner().trajectory(), xyz);
}

System::System()
    : source_(std::make_shared<MessageStateSource>(std::make_shared<msg::SystemState>())) {}

void System::setSource(std::shared_ptr<const SystemStateSource> source) {
  PELMORA_ASSERT(source != nullptr);
  source_ = std::move(source);
}

std::vector<std::vector<unsigned char>> System::decodeImages(std::vector<ImageSize>* sizes) const {
  std::vector<std::vector<unsigned char>> out;
  if (sizes) sizes->clear();
  for (const JpegData& image : imageData()) {
    const ImageSize size = jpegSize(image.data, image.size);
    // A 640 x 480 header gives 921600 bytes, the exact size decodeJpegRgb requires.
    std::vector<unsigned char> pixels(size.rgbBytes());
    decodeJpegRgb(image.data, image.size, size, pixels.data(), pixels.size());
    out.push_back(std::move(pixels));
    // Added after the decode, so on an error sizes lists just the images already decoded.
    if (sizes) sizes->push_back(size);
  }
  return out;
}

void System::readPoints(std::vector<double>& xyz) const {
  xyz.clear();
  source_->appendPoints(xyz);
}

void System::readTrajectory(std::vector<double>& xyz) const {
  xyz.clear();
  source_->appendTrajectory(xyz);
}

}  // namespace pelmora
