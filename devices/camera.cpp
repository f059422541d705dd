/*
 * Loads cameras from a model file and carries their data in two separate messages. The base pose
 * travels through getState and setState, which reuse the pose templates of Item and differ from it
 * only in the message type. The capture settings of RealsenseD435i travel through model and
 * setModel, which leave the pose alone.
 */
#include "devices/camera.hpp"

#include <limits>

#include "common/errors.hpp"
#include "common/files.hpp"

namespace pelmora {

Camera::Camera(std::string name, const std::string& resource_path, const std::string& file)
    : Item(std::move(name), resource_path, joinPath(resource_path, file)) {}

std::unique_ptr<google::protobuf::Message> Camera::getState() const {
  return poseState<msg::CameraState>();
}

void Camera::setState(const google::protobuf::Message& message) {
  applyPoseState<msg::CameraState>(message);
}

const google::protobuf::Descriptor* Camera::stateDescriptor() const {
  return msg::CameraState::descriptor();
}

RealsenseD435i::RealsenseD435i(std::string name, const std::string& resource_path,
                               Settings settings, const std::string& rel_pmo_filename)
    : Camera(std::move(name), resource_path, rel_pmo_filename), settings_(std::move(settings)) {}

msg::RealsenseD435i RealsenseD435i::model() const {
  // The field is 32 bits wide; a wider rate is refused rather than cut.
  if (settings_.frame_rate_fps < std::numeric_limits<std::int32_t>::min() ||
      settings_.frame_rate_fps > std::numeric_limits<std::int32_t>::max()) {
    throw ValueError("Value out of range: " + std::to_string(settings_.frame_rate_fps));
  }
  msg::RealsenseD435i out;
  // An unset serial number is not written at all, whereas setModel stores one even when the
  // message's text is empty.
  if (settings_.serial_number) out.set_serial_number(*settings_.serial_number);
  // The check above keeps this narrowing cast lossless.
  out.set_frame_rate_fps(static_cast<std::int32_t>(settings_.frame_rate_fps));
  out.set_min_depth_m(settings_.min_depth_m);
  out.set_max_depth_m(settings_.max_depth_m);
  // Comes after the settings, so it works on a message that already holds them.
  if (keptAttributes()) keptAttributes()->write(out);
  return out;
}

void RealsenseD435i::setModel(const msg::RealsenseD435i& model) {
  settings_.serial_number = model.serial_number();
  settings_.frame_rate_fps = model.frame_rate_fps();
  settings_.min_depth_m = model.min_depth_m();
  settings_.max_depth_m = model.max_depth_m();
}

}  // namespace pelmora
