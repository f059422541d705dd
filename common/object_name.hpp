#pragma once

#include <memory>
#include <string>
#include <utility>

namespace pelmora {

template <typename V>
class OrderedMap;
template <typename V>
class HeldMap;
class Node;
class Behavior;

// A name a script gave that is no text (None, a number, a tuple): a map files an object under it
// only through the script's dict of the map (made for it where there is none yet), which compares
// it with the other keys as the host's dict does. The bindings implement it.
class ScriptKey {
 public:
  template <typename V>
  using Held = std::shared_ptr<HeldMap<V>>;
  virtual ~ScriptKey() = default;
  // Stores value in held's dict under the key, then brings map in line with the dict. The dict's
  // own error (an unhashable key) stores nothing.
  virtual void file(OrderedMap<std::shared_ptr<Node>>& map, Held<std::shared_ptr<Node>>& held,
                    const std::shared_ptr<Node>& value) const = 0;
  virtual void file(OrderedMap<std::shared_ptr<Behavior>>& map,
                    Held<std::shared_ptr<Behavior>>& held,
                    const std::shared_ptr<Behavior>& value) const = 0;
  // The name as a message's text field built with it takes it: None leaves the field empty, bytes
  // that are UTF-8 give their text, anything else raises the message runtime's own error.
  virtual std::string fieldText() const = 0;
};

// What a container files an object under: its name's text, or a script's key (script not null).
struct NameKey {
  std::string text;
  std::shared_ptr<const ScriptKey> script;
};

// The name as a message's text field takes it (see ScriptKey::fieldText).
inline std::string fieldText(const NameKey& name) {
  return name.script ? name.script->fieldText() : name.text;
}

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
    virtual NameKey key() const = 0;           // the name as a container files it
  };

  explicit ObjectName(std::string text) : text_(std::move(text)) {}

  // The last text name: what the object was named by, or a script stored as text since.
  const std::string& stored() const { return text_; }
  std::string current() const { return is_text_ ? text_ : object_->current(); }
  std::string text() const { return is_text_ ? text_ : object_->text(); }
  NameKey key() const { return is_text_ ? NameKey{text_, nullptr} : object_->key(); }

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
