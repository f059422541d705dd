// Test-only extension: drives the shared binding helpers directly, so their behaviour is checked
// once here rather than through every module that uses them.

#include <memory>
#include <string>
#include <thread>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <vtkActor.h>
#include <vtkCubeSource.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>

#include "bindings/common/keep_alive.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/vtk.hpp"
#include "common/errors.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/script_subclass.hpp"
#include "dynamics/chain.hpp"
#include "pelmora/msg/math.pb.h"
#include "scene/task.hpp"
#include "visual/mesh.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The text "core" tells a test that the C++ implementation answered and not a Python override.
class Greeter {
 public:
  virtual ~Greeter() = default;
  virtual std::string greet() const { return "core"; }
};

// The override macro looks for a Python method called greet on the instance and falls back to
// Greeter::greet when there is none.
class PyGreeter : public Greeter, public ScriptSubclass {
 public:
  std::string greet() const override { PYBIND11_OVERRIDE(std::string, Greeter, greet); }
};

// Stands for a C++ container that may be the last holder of an object made in a script. The
// pointer starts out null, so hold or hold_plain has to come before greet.
struct Shelf {
  std::shared_ptr<Greeter> held;
};

struct Keeper {
  // Inside the initialiser the parameter hides the member of the same name, so the argument is
  // what gets moved.
  explicit Keeper(py::object value) : value(std::move(value)) {}
  KeptPython<> value;
};

// Turns the full name of a Python message type into a new, empty C++ message owned by the caller.
// The 11 characters of the prefix are cut off and the rest is looked up under the core's package,
// so a name ending in Vector3 gives pelmora.msg.Vector3. Another prefix trips the assertion, and a
// type unknown to the generated pool raises KeyError with the Python name.
std::unique_ptr<google::protobuf::Message> coreMessage(const std::string& python_name) {
  const std::string prefix = "harlix.api.";
  PELMORA_ASSERT(python_name.compare(0, prefix.size(), prefix) == 0);
  const auto* descriptor = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
      "pelmora.msg." + python_name.substr(prefix.size()));
  if (!descriptor) throw KeyError(python_name);
  const auto* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
  // The prototype belongs to the factory and is shared, so New() makes a separate instance that
  // may be changed.
  return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

}  // namespace

PELMORA_MODULE(_toolkit_probe, m) {
  // vtkActor belongs to this VTK module, which is imported before any function here can hand an
  // actor to Python.
  importVtkModules({"vtkmodules.vtkRenderingCore"});

  // These take bare handles, so pybind11 converts nothing beforehand and the helper itself meets
  // whatever object the test passes.
  m.def("arg_str", [](py::handle o) { return argStr(o, "value"); });
  m.def("arg_optional_str", [](py::handle o) { return argOptionalStr(o, "value"); });
  m.def("arg_int", [](py::handle o) { return argInt(o, "count"); });
  m.def("arg_list", [](py::handle o) { return argList(o, "items"); });
  m.def("arg_tuple", [](py::handle o) { return argTuple(o, "pair"); });
  m.def("result_str", [](py::object o) { return checkResultStr(o); });
  m.def("to_double", [](py::handle o) { return toDouble(o); });
  m.def("to_bool", [](py::handle o) { return toBool(o); });
  m.def("path_text", [](py::handle o) { return pathText(o, "filename"); });
  py::class_<Keeper>(m, "Keeper").def(py::init<py::object>());
  m.def("drop_kept_on_thread", [](py::object value) {
    auto kept = std::make_unique<KeptPython<>>(std::move(value));
    // The lock is released before the join: if dropping the value needs the GIL on the other
    // thread, waiting here while holding it would deadlock. The join also keeps the captured
    // reference valid, and the lock is taken again when this scope ends.
    py::gil_scoped_release release;
    std::thread([&kept] { kept.reset(); }).join();
  });
  m.def("keep_until_exit", [](py::object value) {
    // Being static, the last value kept is destroyed only as the process shuts down. A further
    // call replaces the value kept before.
    static std::unique_ptr<KeptPython<>> kept;
    kept = std::make_unique<KeptPython<>>(std::move(value));
  });

  // Throws the core exception chosen by kind, so that a test can see what it becomes in Python. An
  // unknown kind returns normally, and "assert" and "notimpl" ignore the text. "noent" and "isdir"
  // throw the same class and differ only in their error number.
  m.def("raise_core", [](const std::string& kind, const std::string& text) {
    if (kind == "assert") PELMORA_ASSERT(false);
    if (kind == "notimpl") throw NotImplementedError();
    if (kind == "key") throw KeyError(text);
    if (kind == "index") throw IndexError(text);
    if (kind == "type") throw TypeError(text);
    if (kind == "value") throw ValueError(text);
    if (kind == "attribute") throw AttributeError(text);
    if (kind == "recursion") throw RecursionError(text);
    if (kind == "runtime") throw RuntimeError(text);
    if (kind == "noent") throw OSError(ENOENT, text);
    if (kind == "isdir") throw OSError(EISDIR, text);
    if (kind == "parse") throw ParseError(text);
    if (kind == "decode") throw DecodeError(text);
  });

  m.def("log_warning", [](const std::string& text) { logWarning(text); });
  m.def("log_debug", [](const std::string& text) { logDebug(text); });
  m.def("write_output", [](const std::string& text) { writeOutput(text); });

  // Messages: typed caster, and the generic route for every message type of the schema.
  // What a container written in C++ sees of a node a script made.
  m.def("core_node_text", [](const Node& node, long long depth) { return node.str(depth); });
  m.def("core_is_script_subclass", [](const Node& node) { return isScriptSubclass(node); });
  // A word other than these three changes nothing and raises nothing.
  m.def("core_show", [](Node& node, const std::string& what, bool show) {
    if (what == "coordinates") node.showCoordinates(show);
    if (what == "surfaces") node.showSurfaces(show);
    if (what == "obstacles") node.showObstacles(show);
  });
  m.def("core_region_model", [](const TaskRegion& region) { return region.getModel(); });
  m.def("core_set_region_model", [](TaskRegion& region, const msg::TaskRegion& model) {
    region.setModel(model);
  });
  m.def("echo_vector3", [](const msg::Vector3& v) { return v; });
  // Taken by value, so the doubling works on a copy: x = 1.5 comes back as 3.0. If the pose has no
  // position, mutable_position() creates one and x stays 0.
  m.def("scaled_pose3", [](msg::Pose3 p) {
    p.mutable_position()->set_x(p.position().x() * 2);
    return p;
  });
  // The type is known only at run time, from the object's own descriptor, so this one function
  // serves every message that coreMessage() can find.
  m.def("caster_roundtrip", [](py::handle object) {
    auto message = coreMessage(py::str(object.attr("DESCRIPTOR").attr("full_name")));
    messageFromPython(object, *message);
    return messageToPython(*message);
  });
  // Cold loads for measurements and tests: the core's caches forgotten.
  m.def("clear_caches", [] {
    clearMeshCache();
    Chain::clearModelCache();
  });
  m.def("mesh_cache_size", [] { return meshCacheSize(); });
  // One mesh read as the elements read it, cold: (points, cells) of the result.
  m.def("load_mesh_cold", [](const std::string& path) {
    // Clearing first forces loadMesh() to read the file even if the same path was loaded before.
    clearMeshCache();
    const auto data = loadMesh(path);
    return py::make_tuple(data->GetNumberOfPoints(), data->GetNumberOfCells());
  });
  m.def("core_to_json", [](py::handle object) {
    auto message = coreMessage(py::str(object.attr("DESCRIPTOR").attr("full_name")));
    messageFromPython(object, *message);
    return messageToJson(*message);
  });
  // There is no Python object to read the type from here, so the caller has to name it.
  m.def("core_from_json", [](const std::string& python_name, const std::string& text) {
    auto message = coreMessage(python_name);
    messageFromJson(text, *message);
    return messageToPython(*message);
  });
  // The core's JSON reader on a message of a schema the test makes (a serialised
  // FileDescriptorProto without imports): the wire bytes of the result.
  m.def("core_from_json_schema", [](const py::bytes& file, const std::string& name,
                                     const std::string& text) {
    google::protobuf::FileDescriptorProto proto;
    if (!proto.ParseFromString(std::string(file))) throw ValueError("bad FileDescriptorProto");
    // The order of these locals matters: the message uses the factory's prototype and the factory
    // uses the pool. Destruction runs in reverse, so the message goes first and the pool last.
    google::protobuf::DescriptorPool pool;
    // BuildFile() returns null for a schema it rejects, without throwing.
    const google::protobuf::FileDescriptor* built = pool.BuildFile(proto);
    if (!built) throw ValueError("schema does not build");
    const google::protobuf::Descriptor* type = pool.FindMessageTypeByName(name);
    if (!type) throw KeyError(name);
    google::protobuf::DynamicMessageFactory factory(&pool);
    std::unique_ptr<google::protobuf::Message> message(factory.GetPrototype(type)->New());
    messageFromJson(text, *message);
    return py::bytes(message->SerializeAsString());
  });
  // Only the parse, for measuring what it takes.
  m.def("core_parse_json", [](const std::string& python_name, const std::string& text) {
    auto message = coreMessage(python_name);
    // The arguments are already C++ strings and no Python object is touched while parsing, so
    // other threads may run. If the parser throws, leaving the scope takes the GIL back before
    // pybind11 turns the exception into a Python one.
    py::gil_scoped_release release;
    messageFromJson(text, *message);
  });
  // Parses and writes again, so the bytes returned are the core's own encoding and may differ from
  // the input.
  m.def("core_from_bytes", [](const std::string& python_name, const py::bytes& data) {
    auto message = coreMessage(python_name);
    if (!message->ParseFromString(std::string(data))) throw DecodeError("Error parsing message");
    return py::bytes(message->SerializeAsString());
  });
  // Whether a Python message is backed by a compiled class (its descriptor then comes from the
  // generated pool); None when the backend lends no C++ message.
  m.def("compiled_class", [](py::handle object) -> py::object {
    const google::protobuf::Message* message = cppMessage(object);
    if (message == nullptr) return py::none();
    // Pools are compared by address: a type of the same name built in another pool gives False.
    return py::bool_(message->GetDescriptor()->file()->pool() ==
                     google::protobuf::DescriptorPool::generated_pool());
  });

  // VTK objects.
  m.def("make_actor", []() {
    auto source = vtkSmartPointer<vtkCubeSource>::New();
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    // The connection keeps the source alive through VTK's reference counts, so the returned actor
    // stays complete after these local pointers are gone.
    mapper->SetInputConnection(source->GetOutputPort());
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    return actor;
  });
  m.def("actor_visibility", [](vtkSmartPointer<vtkActor> actor) {
    // -1 marks a null actor and cannot be confused with a visibility of 0 or 1.
    return actor ? actor->GetVisibility() : -1;
  });

  // Script subclasses held only by the core.
  py::class_<Greeter, PyGreeter, std::shared_ptr<Greeter>>(m, "Greeter")
      .def(py::init<>())
      .def("greet", &Greeter::greet);
  // The two ways of holding are there to be compared. hold takes the Python object and goes
  // through holdWithPython(), while hold_plain stores just the shared_ptr, which does not by
  // itself keep the Python half alive. Once the script drops its last reference, greet on a
  // plainly held object can no longer find the override and answers "core".
  py::class_<Shelf, std::shared_ptr<Shelf>>(m, "Shelf")
      .def(py::init<>())
      .def("hold", [](Shelf& s, py::handle g) { s.held = holdWithPython<Greeter>(g); })
      .def("hold_plain", [](Shelf& s, std::shared_ptr<Greeter> g) { s.held = std::move(g); })
      .def("greet", [](const Shelf& s) { return s.held->greet(); })
      .def("release", [](Shelf& s) { s.held.reset(); });
}
