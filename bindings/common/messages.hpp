#pragma once

// The core's message classes live in the proto package pelmora.msg, Python's in harlix.api, so the
// two runtimes never share descriptors: a message crosses by its encoding (the caster maps the names
// and refuses a message of another type), and an object that keeps a script's message holds it as a
// HeldMessage and reads it anew where it reads that message.

#include <cstdint>
#include <string>
#include <vector>
#include <type_traits>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <pybind11/pybind11.h>

#include "bindings/common/toolkit.hpp"
#include "common/script_message.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// "pelmora.msg.Chain" -> "harlix.api.Chain".
std::string pythonFullName(const google::protobuf::Descriptor* descriptor);
// The harlix.api Python class of a core message type (cached per descriptor).
py::handle messageClass(const google::protobuf::Descriptor* descriptor);

// The C++ message behind a Python message in protobuf's cpp backend (a generated class where the
// schema's compiled classes are loaded, see harlix/api/__init__.py); null under another backend or
// for any other object. Read it with the interpreter lock held: the script may change it at any
// other time, and running Python code meanwhile (even a finaliser) may let another thread do so.
const google::protobuf::Message* cppMessage(py::handle object);
// The same, writable; null also while Python objects for its fields or parts are alive (the
// backend cannot keep those in step).
google::protobuf::Message* mutableCppMessage(py::handle object);

// Whether object is a protocol-buffer message, of any backend.
bool isMessageObject(py::handle object);

// The values of any sequence of numbers (a list, a tuple, a numpy array) as _vectorxToPb reads
// them: TypeError, as the message would raise it, for a value that is no number.
std::vector<double> vectorxValues(py::handle values);

py::object messageToPython(const google::protobuf::Message& message);
// Fills out from a Python message of the matching type; TypeError for any other object.
void messageFromPython(py::handle object, google::protobuf::Message& out);

// The message object a visual element hands out as its model: the one given to its _setModel, or
// the entry of its body's message it was made from (the core keeps its own copy, taken at the
// call). Kept in the element's Python object with the core's model count: a model the core took
// later wins (rememberedModel is then empty).
void rememberModel(py::handle element, std::uint64_t version, py::handle model);
py::object rememberedModel(py::handle element, std::uint64_t version);

// A script's message object held by the core (given to it, or handed out): the core reads it through
// its C++ message in protobuf's cpp backend, through its encoding otherwise.
class HeldObject {
 public:
  explicit HeldObject(py::object object) : object_(std::move(object)) {}
  virtual ~HeldObject() = default;
  const py::object& object() const { return object_.get(); }

 protected:
  void readInto(google::protobuf::Message& out) const {
    py::gil_scoped_acquire gil;
    messageFromPython(object_.get(), out);
  }
  std::string readText(const char* field) const {
    py::gil_scoped_acquire gil;
    return object_->attr(field).cast<std::string>();
  }
  void writeEntry(const std::vector<ScriptMessage::Entry>& path,
                  const google::protobuf::Message& value) const;

 private:
  KeptPython<> object_;
};

// The core's holder of one (ScriptMessage or a kind of it).
template <class Base = ScriptMessage>
class HeldMessage : public Base, public HeldObject {
 public:
  using HeldObject::HeldObject;
  void read(google::protobuf::Message& out) const override { readInto(out); }
  std::string text(const char* field) const override { return readText(field); }
  void write(const std::vector<ScriptMessage::Entry>& path,
             const google::protobuf::Message& value) override {
    writeEntry(path, value);
  }
};

// The object of a message a script holds; empty for none.
inline py::object heldObject(const ScriptMessage* held) {
  if (const auto* message = dynamic_cast<const HeldObject*>(held)) return message->object();
  return py::object();
}

}  // namespace pelmora::bind

namespace pybind11::detail {

template <typename T>
struct type_caster<T, enable_if_t<std::is_base_of<google::protobuf::Message, T>::value>> {
  PYBIND11_TYPE_CASTER(T, const_name("google.protobuf.message.Message"));

  bool load(handle src, bool) {
    if (src.is_none()) return false;
    pelmora::bind::messageFromPython(src, value);
    return true;
  }

  static handle cast(const T& message, return_value_policy, handle) {
    return pelmora::bind::messageToPython(message).release();
  }
};

}  // namespace pybind11::detail
