#pragma once

// Messages cross the boundary by value: serialised on one side, parsed on the other. The core's
// classes live in the proto package pelmora.msg, Python's in harlix.api, so the two runtimes never
// share descriptors; the caster maps the names and refuses a message of another type.

#include <string>
#include <vector>
#include <type_traits>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <pybind11/pybind11.h>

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
