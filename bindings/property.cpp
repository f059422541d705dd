// pelmora.property: WithProperties, the base of every named object, and the _Property record.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/names.hpp"
#include "bindings/common/toolkit.hpp"
#include "geometry/property.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// Builds a Python module holding a record type made from Python source and a base class whose
// bound state is a name. The constructor takes the name through argStr; after that name(), the
// _name attribute and the copy support all work on the one slot objectName() returns, so what a
// script assigns to _name is also what name() and a copy work from. The property calls keep
// nothing: one returns a fresh dict, the other only checks its key.
constexpr const char* kPropertySource = R"(
from typing import NamedTuple, Any

class _Property(NamedTuple):
    """One entry of an object's property table."""
    value: Any
    min: Any
    max: Any
    units: str
    editable: bool
)";

}  // namespace

PELMORA_MODULE(property, m) {
  m.doc() = "Named objects and their (empty) property tables.";

  py::dict ns;
  // A class statement takes its __module__ from the __name__ in its globals, so this must be set
  // before exec; pickle then finds _Property by module and name.
  ns["__name__"] = m.attr("__name__");
  py::exec(kPropertySource, ns);
  m.attr("_Property") = ns["_Property"];

  py::class_<WithProperties, std::shared_ptr<WithProperties>> cls(m, "WithProperties",
                                                                  "Base of every named object.");
  cls.def(py::init([](py::handle name) {
             // Only construction applies this check; later assignments to _name go through
             // storeName instead.
             return std::make_shared<WithProperties>(argStr(name, "name"));
           }),
           py::arg("name"), "Object named by exactly a str.")
      .def(
          "name",
          [](WithProperties& self) { return nameResultOf(self.objectName()); },
          "The name: what _name holds (the text given to the constructor), which must be a str "
          "or None.")
      .def_property(
          "_name", [](WithProperties& self) { return nameAttribute(self.objectName()); },
          [](WithProperties& self, py::handle value) { storeName(self.objectName(), value); },
                    "The name, as the constructor stored it or a script since.")
      .def(
          "type", [](py::handle self) { return py::type::handle_of(self).attr("__name__"); },
          "Name of the object's most derived class.")
      .def(
          "_getProperties", [](py::handle) { return py::dict(); },
          "The property table: always a new, empty dict.")
      .def(
          "_setProperty",
          [](py::handle, py::handle key, py::handle) { argStr(key, "key"); },
          py::arg("key"), py::arg("value"), "Set a property; no class has any, so no effect.");
  // The copy reads nameAttribute, not nameResultOf, so it does not depend on the str-or-None rule
  // that name() applies.
  defCopies(cls, [](bool) { return std::make_shared<WithProperties>(std::string()); },
            {{"_name",
              [](WithProperties& self) { return nameAttribute(self.objectName()); },
              [](WithProperties& self, py::handle value) {
                storeName(self.objectName(), value);
              }}});
  // Looked up by name, so the class must already be registered on m.
  guardBaseInit(m.attr("WithProperties"));
}
