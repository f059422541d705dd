#include "bindings/common/messages.hpp"

#include <atomic>
#include <unordered_map>

#include <pybind11/numpy.h>

#include "bindings/common/numpy.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"

namespace google::protobuf::python {

// The C++ interface that protobuf 3.21's cpp backend publishes in a capsule (the layout of its
// python/google/protobuf/proto_api.h, which Debian does not install). Only the leading entries
// are used. It keeps the original's name and namespace: a type private to this file would let
// the optimiser assume no class implements it.
struct __attribute__((visibility("default"))) PyProto_API {
  virtual ~PyProto_API() = default;
  virtual const google::protobuf::Message* GetMessagePointer(PyObject* msg) const = 0;
  virtual google::protobuf::Message* GetMutableMessagePointer(PyObject* msg) const = 0;
  virtual const google::protobuf::Descriptor* MessageDescriptor_AsDescriptor(PyObject*) const = 0;
  virtual const google::protobuf::EnumDescriptor* EnumDescriptor_AsDescriptor(PyObject*) const = 0;
  virtual const google::protobuf::DescriptorPool* GetDefaultDescriptorPool() const = 0;
};

}  // namespace google::protobuf::python

namespace pelmora::bind {
namespace {

using PyProtoApi = google::protobuf::python::PyProto_API;

constexpr const char* kCorePackage = "pelmora.msg";
constexpr const char* kPythonPackage = "harlix.api";

std::string mapPackage(const std::string& name) {
  const std::string core(kCorePackage);
  if (name.compare(0, core.size(), core) == 0) return kPythonPackage + name.substr(core.size());
  return name;
}

// Null unless the backend in use is cpp. Looked up once per process, under the GIL and without a
// C++ static guard: the import runs Python code, which may hand the GIL to another thread that
// then needs the same answer (see OnceObject).
const PyProtoApi* lookUpProtoApi() {
  try {
    py::object kind = py::module_::import("google.protobuf.internal.api_implementation")
                          .attr("Type")();
    if (kind.cast<std::string>() != "cpp") return static_cast<const PyProtoApi*>(nullptr);
    void* found = PyCapsule_Import("google.protobuf.pyext._message.proto_API", 0);
    if (found == nullptr) throw py::error_already_set();
    return static_cast<const PyProtoApi*>(found);
  } catch (py::error_already_set&) {
    return static_cast<const PyProtoApi*>(nullptr);
  }
}

const PyProtoApi* protoApi() {
  static std::atomic<bool> known{false};
  static std::atomic<const PyProtoApi*> api{nullptr};
  if (known.load(std::memory_order_acquire)) return api.load(std::memory_order_acquire);
  const PyProtoApi* found = lookUpProtoApi();
  api.store(found, std::memory_order_release);
  known.store(true, std::memory_order_release);
  return found;
}

// Held for the life of the process (class objects outlive any module teardown order issues).
std::unordered_map<const google::protobuf::Descriptor*, PyObject*>& classCache() {
  static auto* cache = new std::unordered_map<const google::protobuf::Descriptor*, PyObject*>();
  return *cache;
}

}  // namespace

std::string pythonFullName(const google::protobuf::Descriptor* descriptor) {
  return mapPackage(descriptor->full_name());
}

py::handle messageClass(const google::protobuf::Descriptor* descriptor) {
  auto& cache = classCache();
  auto it = cache.find(descriptor);
  if (it != cache.end()) return it->second;

  // "pelmora/msg/math.proto" -> module "harlix.api.math_pb2".
  std::string file = descriptor->file()->name();
  const auto slash = file.rfind('/');
  std::string stem = file.substr(slash == std::string::npos ? 0 : slash + 1);
  stem = stem.substr(0, stem.rfind(".proto"));
  py::object cls = py::module_::import((std::string(kPythonPackage) + "." + stem + "_pb2").c_str());
  // Nested types: walk "Outer.Inner" below the package.
  const std::string& package = descriptor->file()->package();
  std::string path = descriptor->full_name().substr(package.empty() ? 0 : package.size() + 1);
  std::size_t start = 0;
  while (true) {
    const auto dot = path.find('.', start);
    cls = cls.attr(path.substr(start, dot - start).c_str());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  PyObject* raw = cls.release().ptr();
  cache.emplace(descriptor, raw);
  return raw;
}

const google::protobuf::Message* cppMessage(py::handle object) {
  const PyProtoApi* api = protoApi();
  if (api == nullptr) return nullptr;
  const google::protobuf::Message* message = api->GetMessagePointer(object.ptr());
  if (message == nullptr) PyErr_Clear();
  return message;
}

google::protobuf::Message* mutableCppMessage(py::handle object) {
  const PyProtoApi* api = protoApi();
  if (api == nullptr) return nullptr;
  google::protobuf::Message* message = api->GetMutableMessagePointer(object.ptr());
  if (message == nullptr) PyErr_Clear();
  return message;
}

py::object messageToPython(const google::protobuf::Message& message) {
  std::string bytes;
  if (!message.SerializeToString(&bytes)) throw RuntimeError("message could not be serialised");
  py::handle cls = messageClass(message.GetDescriptor());
  // A new message has no parts yet, so the backend lends its C++ object: no bytes object between.
  py::object out = cls();
  if (google::protobuf::Message* target = mutableCppMessage(out)) {
    if (!target->ParseFromString(bytes)) throw DecodeError("Error parsing message");
    return out;
  }
  return cls.attr("FromString")(py::bytes(bytes));
}

void messageFromPython(py::handle object, google::protobuf::Message& out) {
  const std::string expected = pythonFullName(out.GetDescriptor());
  py::object descriptor = py::getattr(object, "DESCRIPTOR", py::none());
  py::object given = descriptor.is_none() ? py::none() : py::getattr(descriptor, "full_name", py::none());
  if (given.is_none() || !PyUnicode_Check(given.ptr()) || given.cast<std::string>() != expected) {
    const std::string name = given.is_none() ? std::string(Py_TYPE(object.ptr())->tp_name)
                                             : given.cast<std::string>();
    throw py::type_error("expected a " + expected + " message, not " + name);
  }
  // Serialised by the message's own C++ class where the backend has one: no Python call, and
  // no reflection with compiled classes.
  if (const google::protobuf::Message* given_message = cppMessage(object)) {
    std::string bytes;
    if (!given_message->SerializePartialToString(&bytes)) {
      throw ValueError("message could not be serialised (beyond 2 GiB)");
    }
    if (!out.ParseFromString(bytes)) throw DecodeError("Error parsing message");
    return;
  }
  py::object data = object.attr("SerializeToString")();
  char* buffer = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(data.ptr(), &buffer, &size) != 0) throw py::error_already_set();
  if (!out.ParseFromArray(buffer, static_cast<int>(size))) {
    throw DecodeError("Error parsing message");
  }
}

namespace {
constexpr const char* kModelKey = "_pelmora_model";
}  // namespace

void rememberModel(py::handle element, std::uint64_t version, py::handle model) {
  py::dict d = element.attr("__dict__");
  d[kModelKey] = py::make_tuple(version, model);
}

py::object rememberedModel(py::handle element, std::uint64_t version) {
  py::dict d = element.attr("__dict__");
  if (!d.contains(kModelKey)) return py::object();
  py::tuple entry = d[kModelKey];
  if (entry[0].cast<std::uint64_t>() != version) return py::object();
  return entry[1];
}

bool isMessageObject(py::handle object) {
  static OnceObject message_class;
  const py::handle cls = message_class.get(
      [] { return py::module_::import("google.protobuf.message").attr("Message"); });
  return py::isinstance(object, cls);
}

std::vector<double> vectorxValues(py::handle values) {
  py::array arr = numpyModule().attr("array")(values);
  if (arr.ndim() != 1) {
    py::object listed = arr.attr("tolist")();
    throw py::type_error(py::repr(listed).cast<std::string>() + " has type " +
                         Py_TYPE(listed.ptr())->tp_name + ", but expected one of: int, float");
  }
  const char kind = arr.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u' && kind != 'b') {
    py::list listed = arr.attr("tolist")();
    for (py::handle item : listed) messageDouble(item);
  }
  return arrayLikeN(arr.attr("astype")("float64"));
}

}  // namespace pelmora::bind

namespace pelmora::bind {

void HeldObject::writeEntry(const std::vector<ScriptMessage::Entry>& path,
                            const google::protobuf::Message& value) const {
  if (path.empty()) return;
  py::gil_scoped_acquire gil;
  py::object target = object_.get();
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    target = target.attr(path[i].field)[py::int_(path[i].index)];
  }
  py::object entries = target.attr(path.back().field);
  const auto index = static_cast<std::size_t>(path.back().index);
  py::object entry = index == py::len(entries) ? entries.attr("add")() : entries[py::int_(index)];
  entry.attr("CopyFrom")(messageToPython(value));
}

}  // namespace pelmora::bind
