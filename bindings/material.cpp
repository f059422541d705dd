// pelmora.material: the Material record, a real named tuple with a C++ _getModel.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "bindings/common/messages.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/material.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Field order is part of the interface: Material(rgb, 0.5) sets metallic_coefficient, and a field
// inserted earlier would shift positional callers. The list defaults are single objects shared by
// the records that omit them.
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

}  // namespace

PELMORA_MODULE(material, m) {
  importModules({"pelmora.conversions"});
  m.doc() = "The Material record of a surface's physically based appearance.";

  py::dict ns;
  // The class statement takes its __module__ from this name, which pickling uses to find the class
  // again.
  ns["__name__"] = m.attr("__name__");
  py::exec(kMaterialSource, ns);
  py::object cls = ns["Material"];
  // is_method makes the function bind its record as self; a plain built-in function stored on a
  // class would not.
  cls.attr("_getModel") = py::cpp_function(
      [](py::handle self) { return materialOf(self).toModel(); }, py::is_method(cls),
      py::name("_getModel"), "New material_pb2.Material of this record.");
  m.attr("Material") = cls;
}
