/*
 * Copies a surface appearance field by field into a new protobuf message; the two colours go
 * through colorRgbToPb, the scalars are passed on unscaled and unchecked.
 */
#include "geometry/material.hpp"

#include "geometry/conversions.hpp"

namespace pelmora {

msg::Material Material::toModel() const {
  msg::Material m;
  *m.mutable_base_rgb() = colorRgbToPb(base_rgb);
  m.set_metallic_coefficient(metallic_coefficient);
  m.set_roughness_coefficient(roughness_coefficient);
  m.set_coat_strength(coat_strength);
  m.set_coat_roughness(coat_roughness);
  *m.mutable_coat_rgb() = colorRgbToPb(coat_rgb);
  m.set_base_ior(base_ior);
  m.set_coat_ior(coat_ior);
  return m;
}

}  // namespace pelmora
