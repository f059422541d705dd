// pelmora.property: WithProperties, the base of every named object, and the _Property record.

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "bindings/common/cycles.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/trampoline.hpp"
#include "geometry/property.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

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

// The script's object of a name: the text name() hands out (the same object at every read), or
// whatever a script stored in _name, read as name() reads it.
class ScriptName : public WithProperties::NameObject, public HoldsPython {
 public:
  explicit ScriptName(py::object object) : object_(object.release().ptr()) {}
  ~ScriptName() override {
    if (!Py_IsInitialized()) return;  // the interpreter is gone, and the object with it
    py::gil_scoped_acquire gil;
    Py_DECREF(object_);
  }
  ScriptName(const ScriptName&) = delete;
  ScriptName& operator=(const ScriptName&) = delete;

  std::string current() const override {
    py::gil_scoped_acquire gil;
    return nameResult(checkResultStr(object()));
  }
  std::string text() const override {
    py::gil_scoped_acquire gil;
    return py::str(checkResultStr(object())).cast<std::string>();
  }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_); }

  py::object object() const { return py::reinterpret_borrow<py::object>(object_); }

 private:
  PyObject* object_;
};

// What _name holds: the name's script object, made from the text name on first read.
py::object nameAttribute(WithProperties& self) {
  if (const auto& held = self.nameObject()) return static_cast<const ScriptName&>(*held).object();
  py::str text(self.name());
  self.setName(self.name(), std::make_shared<ScriptName>(text));
  return std::move(text);
}

// A name a script stores: text is the core's name too; anything else is kept for name() to refuse
// or hand out.
void storeName(WithProperties& self, py::handle value) {
  auto object = std::make_shared<ScriptName>(py::reinterpret_borrow<py::object>(value));
  if (isExactStr(value)) {
    self.setName(value.cast<std::string>(), std::move(object));
  } else {
    self.setNameObject(std::move(object));
  }
}

}  // namespace

PELMORA_MODULE(property, m) {
  m.doc() = "Named objects and their (empty) property tables.";

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  py::exec(kPropertySource, ns);
  m.attr("_Property") = ns["_Property"];

  py::class_<WithProperties, std::shared_ptr<WithProperties>>(m, "WithProperties",
                                                              "Base of every named object.")
      .def(py::init([](py::handle name) {
             return std::make_shared<WithProperties>(argStr(name, "name"));
           }),
           py::arg("name"), "Object named by exactly a str.")
      .def(
          "name",
          [](WithProperties& self) { return checkResultStr(nameAttribute(self)); },
          "The name: what _name holds (the text given to the constructor), which must be a str "
          "or None.")
      .def_property("_name", &nameAttribute, &storeName,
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
  guardBaseInit(m.attr("WithProperties"));
}
