#pragma once

#include "common/export.hpp"

namespace pelmora {

// Marker base of the bindings' trampolines: an object that is also a ScriptSubclass was made from a
// class defined in a script, so "exact class" tests (which step or device message to write) refuse it.
class PELMORA_API ScriptSubclass {
 public:
  virtual ~ScriptSubclass() = default;
  // How many core holders keep the object's Python half alive; the bindings count them (under
  // the interpreter lock) to tell when the Python half alone owns what the object holds.
  int python_halves = 0;
};

template <typename T>
bool isScriptSubclass(const T& object) {
  return dynamic_cast<const ScriptSubclass*>(&object) != nullptr;
}

}  // namespace pelmora
