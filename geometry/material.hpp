#pragma once

#include <Eigen/Core>

#include "common/export.hpp"
#include "pelmora/msg/material.pb.h"

namespace pelmora {

// Physically based surface appearance; colours are RGB in [0, 1] (not checked).
struct PELMORA_API Material {
  Eigen::Vector3d base_rgb{0.8, 0.8, 0.8};
  double metallic_coefficient = 0.2;
  double roughness_coefficient = 0.4;
  double coat_strength = 0.1;
  double coat_roughness = 0.1;
  Eigen::Vector3d coat_rgb{1.0, 1.0, 1.0};
  double base_ior = 1.5;
  double coat_ior = 2.0;

  msg::Material toModel() const;
};

}  // namespace pelmora
