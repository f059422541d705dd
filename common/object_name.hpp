#pragma once

#include <memory>
#include <string>
#include <utility>

namespace pelmora {

// A name a script can read and replace (`_name` of named objects and links). The core keeps the
// text; once a script reads or stores the attribute, the bindings' object of it is kept too, so
// every read hands out that same object, and a name that is no text answers through it.
class ObjectName {
 public:
  class Object {
   public:
    virtual ~Object() = default;
    virtual std::string current() const = 0;  // the name as a key: text, else TypeError
    virtual std::string text() const = 0;      // the name in a text line
  };

  explicit ObjectName(std::string text) : text_(std::move(text)) {}

  // The last text name: what the object was named by, or a script stored as text since.
  const std::string& stored() const { return text_; }
  std::string current() const { return is_text_ ? text_ : object_->current(); }
  std::string text() const { return is_text_ ? text_ : object_->text(); }

  const std::shared_ptr<const Object>& object() const { return object_; }
  // A text name; object (may be null) is its script object.
  void set(std::string text, std::shared_ptr<const Object> object) {
    text_ = std::move(text);
    object_ = std::move(object);
    is_text_ = true;
  }
  // A name that is no text: object answers for it; stored() keeps the last text name.
  void setObject(std::shared_ptr<const Object> object) {
    object_ = std::move(object);
    is_text_ = !object_;
  }

 private:
  std::string text_;
  std::shared_ptr<const Object> object_;
  bool is_text_ = true;
};

}  // namespace pelmora
