#pragma once

#include <string>
#include <utility>

#include "common/export.hpp"

namespace pelmora {

// Base of every named object (behaviours, scene nodes). The property table is empty in every class
// of the system, so it has no core state.
class PELMORA_API WithProperties {
 public:
  explicit WithProperties(std::string name) : name_(std::move(name)) {}
  virtual ~WithProperties() = default;

  const std::string& name() const { return name_; }
  // The name as the object reports it, a script subclass's override of name() included: what keys
  // and text forms use.
  virtual std::string currentName() const { return name_; }
  // The name as a text line shows it: a script's name() result of any kind, formatted as text
  // (where a name is a key or a message field it must be text; see currentName()).
  virtual std::string nameText() const { return currentName(); }
  // Class name of the most derived class; script subclasses report their own through the bindings.
  virtual std::string type() const { return "WithProperties"; }

 private:
  std::string name_;
};

}  // namespace pelmora
