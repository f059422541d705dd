/*
 * Keeps a name's Python object beside the core's text, so that a script reads back the object it
 * stored. storeName wraps a value in a ScriptName, nameAttribute hands it out or makes one from
 * the text, and nameResultOf checks it on the way to name().
 */
#include "bindings/common/names.hpp"

#include "bindings/common/cycles.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/trampoline.hpp"

namespace pelmora::bind {

namespace {

class ScriptName : public ObjectName::Object, public HoldsPython {
 public:
  explicit ScriptName(py::object object) : object_(std::move(object)) {}

  std::string current() const override {
    py::gil_scoped_acquire gil;
    return nameResult(checkResultStr(object()));
  }
  std::string text() const override {
    py::gil_scoped_acquire gil;
    // str() turns a None name into the text "None".
    return py::str(checkResultStr(object())).cast<std::string>();
  }
  NameKey key() const override {
    py::gil_scoped_acquire gil;
    return nameKey(checkResultStr(object()));
  }
  void pythonRefs(CoreWalk& walk) const override { walk.python(object_.slot()); }

  py::object object() const { return object_.get(); }

 private:
  KeptPython<> object_;
};

}  // namespace

py::object nameAttribute(ObjectName& name) {
  // The cast is unchecked: an object set on an ObjectName must be a ScriptName.
  if (const auto& held = name.object()) return static_cast<const ScriptName&>(*held).object();
  py::str text(name.stored());
  // Sets the same text again, now with its object, so the next read returns this very str.
  name.set(name.stored(), std::make_shared<ScriptName>(text));
  return std::move(text);
}

void storeName(ObjectName& name, py::handle value) {
  auto object = std::make_shared<ScriptName>(py::reinterpret_borrow<py::object>(value));
  if (isExactStr(value)) {
    name.set(value.cast<std::string>(), std::move(object));
  } else {
    name.setObject(std::move(object));
  }
}

py::object nameResultOf(ObjectName& name) { return checkResultStr(nameAttribute(name)); }

}  // namespace pelmora::bind
