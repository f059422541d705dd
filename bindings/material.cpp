// pelmora.material: the Material record, a real named tuple with a C++ _getModel.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/material.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

constexpr const char* kMaterialSource = R"(
from typing import NamedTuple, List

class Material(NamedTuple):
    """Physically based surface appearance; colours are RGB triples in [0, 1]."""
    base_rgb: "List[float]" = [0.8, 0.8, 0.8]
    metallic_coefficient: "float" = 0.2
    roughness_coefficient: "float" = 0.4
    coat_strength: "float" = 0.1
    coat_roughness: "float" = 0.1
    coat_rgb: "List[float]" = [1, 1, 1]
    base_ior: "float" = 1.5
    coat_ior: "float" = 2.0
)";

// Fields are read by name, in field order, so errors arise in the order the record lists them.
Material materialOf(py::handle record) {
  Material m;
  m.base_rgb = messageValues3(record.attr("base_rgb"));
  m.metallic_coefficient = messageDouble(record.attr("metallic_coefficient"));
  m.roughness_coefficient = messageDouble(record.attr("roughness_coefficient"));
  m.coat_strength = messageDouble(record.attr("coat_strength"));
  m.coat_roughness = messageDouble(record.attr("coat_roughness"));
  m.coat_rgb = messageValues3(record.attr("coat_rgb"));
  m.base_ior = messageDouble(record.attr("base_ior"));
  m.coat_ior = messageDouble(record.attr("coat_ior"));
  return m;
}

}  // namespace

PYBIND11_MODULE(material, m) {
  setupModule();
  importModules({"pelmora.conversions"});
  m.doc() = "The Material record of a surface's physically based appearance.";

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  py::exec(kMaterialSource, ns);
  py::object cls = ns["Material"];
  cls.attr("_getModel") = py::cpp_function(
      [](py::handle self) { return materialOf(self).toModel(); }, py::is_method(cls),
      py::name("_getModel"), "New material_pb2.Material of this record.");
  m.attr("Material") = cls;
}
