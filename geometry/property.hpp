#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/export.hpp"
#include "common/object_name.hpp"

namespace pelmora {

// Base of every named object (behaviours, scene nodes). The property table is empty in every class
// of the system, so it has no core state.
class PELMORA_API WithProperties {
 public:
  explicit WithProperties(std::string name) : name_(std::move(name)) {}
  virtual ~WithProperties() = default;

  const std::string& name() const { return name_.stored(); }
  // The name as the object reports it, a script subclass's override of name() included: what keys
  // and text forms use.
  virtual std::string currentName() const { return name_.current(); }
  // The name as a container files the object (a script's name of any kind: see NameKey).
  virtual NameKey currentKey() const { return name_.key(); }
  // The name as a text line shows it: a script's name() result of any kind, formatted as text
  // (where a name is a key or a message field it must be text; see currentName()).
  virtual std::string nameText() const { return name_.text(); }
  // Class name of the most derived class; script subclasses report their own through the bindings.
  virtual std::string type() const { return "WithProperties"; }

  // The script's object of the name (see ObjectName), read and stored by the bindings.
  const std::shared_ptr<const ObjectName::Object>& nameObject() const { return name_.object(); }
  ObjectName& objectName() { return name_; }

 private:
  ObjectName name_;
};

}  // namespace pelmora
