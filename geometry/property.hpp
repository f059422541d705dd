#pragma once

#include <memory>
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
  virtual std::string currentName() const {
    return name_is_text_ ? name_ : name_object_->current();
  }
  // The name as a text line shows it: a script's name() result of any kind, formatted as text
  // (where a name is a key or a message field it must be text; see currentName()).
  virtual std::string nameText() const { return name_is_text_ ? name_ : name_object_->text(); }
  // Class name of the most derived class; script subclasses report their own through the bindings.
  virtual std::string type() const { return "WithProperties"; }

  // The script's object of the name (the bindings'), so that every read hands out that same
  // object: a text one mirrors name(); a name a script stored that is no text is read through it.
  class NameObject {
   public:
    virtual ~NameObject() = default;
    virtual std::string current() const = 0;  // the name as a key: text, else TypeError
    virtual std::string text() const = 0;      // the name in a text line
  };
  const std::shared_ptr<const NameObject>& nameObject() const { return name_object_; }
  // A text name: name is what name() gives, object (may be null) its script object.
  void setName(std::string name, std::shared_ptr<const NameObject> object) {
    name_ = std::move(name);
    name_object_ = std::move(object);
    name_is_text_ = true;
  }
  // A name that is no text: object answers for it. name() keeps the last text name.
  void setNameObject(std::shared_ptr<const NameObject> object) {
    name_object_ = std::move(object);
    name_is_text_ = !name_object_;
  }

 private:
  std::string name_;
  std::shared_ptr<const NameObject> name_object_;
  bool name_is_text_ = true;
};

}  // namespace pelmora
