#pragma once

#include <optional>
#include <string>

#include "common/export.hpp"
#include "devices/item.hpp"
#include "pelmora/msg/camera.pb.h"

namespace pelmora {

// A camera placed in the cell; its live state is its base pose, in CameraState.
class PELMORA_API Camera : public Item {
 public:
  // Loads file (joined to resource_path; an absolute file replaces it) with resource_path as the
  // mesh folder (AssertionError when either is missing). Cost: the model load.
  Camera(std::string name, const std::string& resource_path, const std::string& file);
  std::string type() const override { return "Camera"; }

  std::unique_ptr<google::protobuf::Message> getState() const override;
  void setState(const google::protobuf::Message& state) override;
  const google::protobuf::Descriptor* stateDescriptor() const override;
};

struct RealsenseSettings {
  std::optional<std::string> serial_number;
  long long frame_rate_fps = 30;
  double min_depth_m = 0.0;
  double max_depth_m = 10.0;
};

// The depth camera with its capture settings, which are only kept and written into its model.
class PELMORA_API RealsenseD435i : public Camera {
 public:
  static constexpr const char* kRelPmoFilename = "realsense_description/d435i/d435i.pmo";

  using Settings = RealsenseSettings;

  RealsenseD435i(std::string name, const std::string& resource_path, Settings settings = {},
                 const std::string& rel_pmo_filename = kRelPmoFilename);
  std::string type() const override { return "RealsenseD435i"; }

  const Settings& settings() const { return settings_; }
  Settings& settings() { return settings_; }
  // ValueError "Value out of range: {}" for a frame rate the message field cannot hold.
  msg::RealsenseD435i model() const;
  // Takes the four fields as they are; an empty serial number stays the empty text.
  void setModel(const msg::RealsenseD435i& model);

 private:
  Settings settings_;
};

}  // namespace pelmora
