// pelmora.project: the Project document (workspace, live state, behaviours) and its file.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/trampoline.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "project/project.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// PM_PROJECT_FILE_EXT and __version__, read once when the module loads.
std::string& projectFileExtension() {
  static auto* ext = new std::string();
  return *ext;
}

std::string& packageVersion() {
  static auto* version = new std::string();
  return *version;
}

py::handle behaviorClass() {
  static OnceObject cls;
  return cls.get([] { return py::module_::import("pelmora.behavior").attr("Behavior"); });
}

// Behavior._FromModel as the behaviour module binds it, taken when this module loads.
PyObject* own_from_model = nullptr;

// The project as bound: its workspace is whatever object the script gave it (a Workspace, a
// subclass, or any object offering what the project uses), held as that Python object.
class BoundProject : public Project, public HoldsPython {
 public:
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(workspace.slot());
    walk.python(system.slot());
  }
  KeptPython<> workspace;
  KeptPython<> system;  // what a script assigned to _system (null: the project's own)
};

// Every Project reaching Python was made by its bound constructor.
py::object& workspaceObject(const Project& self) {
  return const_cast<BoundProject&>(static_cast<const BoundProject&>(self)).workspace.get();
}

// True for a script's subclass of Project: the operations the Parts specify others through
// (workspace(), _getSnapshot, _setSnapshot) are then looked up on it. Checked once a call.
bool isSubclass(py::handle self) {
  static PyTypeObject* project_type =
      reinterpret_cast<PyTypeObject*>(py::type::of<Project>().ptr());
  return Py_TYPE(self.ptr()) != project_type;
}

// The workspace as the project file reaches it: through workspace().
py::object workspaceOf(py::handle self) {
  if (isSubclass(self)) return self.attr("workspace")();
  return workspaceObject(self.cast<const Project&>());
}

msg::ProjectSnapshot snapshotOf(py::handle py_self) {
  const auto& self = py_self.cast<const Project&>();
  msg::ProjectSnapshot snapshot;
  snapshot.set_version(packageVersion());
  messageFromPython(workspaceOf(py_self).attr("_getSnapshot")(), *snapshot.mutable_workspace());
  py::object to_model = behaviorClass().attr("_ToModel");
  auto& behaviors = *snapshot.mutable_behaviors();
  for (const auto& [key, step] : self.behaviorEntries()) {
    auto& entry = behaviors[mapKey(key)];
    messageFromPython(to_model(anyStepObject(step)), entry);
  }
  return snapshot;
}

// All or nothing: the steps are rebuilt into a new map first, then the workspace rebuilds itself
// (staged: it changes nothing unless it succeeds), and only then the new map is installed. Steps
// whose message holds no step field are left out (their warning is logged), so the project stays
// printable and saveable.
void applySnapshot(py::handle py_self, const msg::ProjectSnapshot& snapshot) {
  auto& self = py_self.cast<Project&>();
  std::vector<const std::string*> keys;
  keys.reserve(snapshot.behaviors().size());
  for (const auto& entry : snapshot.behaviors()) keys.push_back(&entry.first);
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
  auto behaviors = std::make_shared<BehaviorMap>();
  // Behavior._FromModel as the class holds it now: a script's replacement rebuilds the steps.
  py::object from_model = behaviorClass().attr("_FromModel");
  if (from_model.ptr() == own_from_model) from_model = py::object();
  for (const std::string* key : keys) {
    const msg::Behavior& entry = snapshot.behaviors().at(*key);
    if (from_model) {
      py::object step = from_model(messageToPython(entry));
      if (!step.is_none()) behaviors->set(*key, holdAnyStep(step));
    } else if (BehaviorPtr step = fromModel(entry)) {
      behaviors->set(*key, std::move(step));
    }
  }
  workspaceOf(py_self).attr("_setSnapshot")(messageToPython(snapshot.workspace()));
  self.installBehaviors(std::move(behaviors));
}

// The behaviours dict: the same object until a load starts a new one.
py::object& systemObject(const Project& self) {
  return const_cast<BoundProject&>(static_cast<const BoundProject&>(self)).system.get();
}

py::object systemOf(const Project& self) {
  if (const py::object& assigned = systemObject(self)) return assigned;
  return py::cast(self.system());
}

py::object behaviorsObject(Project& self) {
  return ScriptStepMap::objectOf(self.heldBehaviors(), *self.behaviors());
}

// behaviors(): what _behaviors holds, which must be a dict.
py::object behaviorsDict(Project& self) {
  py::object behaviors = behaviorsObject(self);
  if (!PyDict_Check(behaviors.ptr())) raiseResultType("dict", behaviors);
  return behaviors;
}

void save(py::handle self, py::handle file) {
  const std::string path = fileName(file, projectFileExtension(), false);
  msg::ProjectSnapshot snapshot;
  if (isSubclass(self)) {
    messageFromPython(self.attr("_getSnapshot")(), snapshot);
  } else {
    snapshot = snapshotOf(self);
  }
  py::gil_scoped_release release;
  writeProjectFile(path, snapshot);
}

void load(py::handle self, py::handle file) {
  const std::string path = fileName(file, projectFileExtension(), true);
  msg::ProjectSnapshot snapshot;
  {
    py::gil_scoped_release release;
    snapshot = readProjectFile(path);
  }
  if (isSubclass(self)) {
    self.attr("_setSnapshot")(messageToPython(snapshot));
  } else {
    applySnapshot(self, snapshot);
  }
}

}  // namespace

PELMORA_MODULE(project, m) {
  importModules({"pelmora.workspace", "pelmora.behavior", "pelmora.system"});
  own_from_model = py::object(behaviorClass().attr("_FromModel")).release().ptr();
  projectFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_PROJECT_FILE_EXT").cast<std::string>();
  packageVersion() = py::module_::import("pelmora._version").attr("__version__").cast<std::string>();
  m.doc() = "Project: one workspace, its live state and the task programme, saved as one file.";

  py::class_<Project, std::shared_ptr<Project>> cls(
      m, "Project", "A cell (Workspace), its live state (System) and behaviours by name.",
      collectableType<&projectRoot>());
  defCopies(
      cls, [](bool) -> std::shared_ptr<Project> { return std::make_shared<BoundProject>(); },
      {{"_system", [](Project& self) { return py::cast(self.system()); },
        [](Project& self, py::handle system) {
          if (!py::isinstance<System>(system)) raiseArgumentType("_system", "System", system);
          requireConstructed(system);
          self.setSystem(system.cast<std::shared_ptr<System>>());
        }},
       {"_workspace", [](Project& self) { return workspaceObject(self); },
        [](Project& self, py::handle workspace) {
          workspaceObject(self) = py::reinterpret_borrow<py::object>(workspace);
        }},
       {"_behaviors", [](Project& self) -> py::object { return behaviorsDict(self); },
        [](Project& self, py::handle behaviors) {
          self.installBehaviors(std::make_shared<BehaviorMap>());
          self.heldBehaviors() = std::make_shared<ScriptStepMap>(behaviors);
        }}});
  cls.def(py::init([] {
             auto project = std::make_shared<BoundProject>();
             project->workspace = py::module_::import("pelmora.workspace").attr("Workspace")();
             return std::shared_ptr<Project>(std::move(project));
           }),
           "An empty workspace, an empty live state, no behaviours.")
      .def("__str__",
           [](const Project& self) {
             // The workspace's text as the script sees it: a subclass's __str__ included.
             return self.str(py::str(workspaceObject(self)).cast<std::string>());
           },
           "\"Workspace\\n\", the workspace's text, \"Behaviors\\n\", each behaviour at depth 1.")
      .def(
          "setWorkspace",
          [](Project& self, const py::object& workspace) { workspaceObject(self) = workspace; },
          py::arg("workspace"),
          "Use this object itself as the workspace from now on (not tested: an operation that "
          "uses it fails at the first thing it lacks).")
      .def(
          "workspace", [](const Project& self) { return workspaceObject(self); },
          "The project's workspace itself.")
      .def(
          "addBehavior",
          [](Project& self, py::handle behavior) { self.addBehavior(holdAnyStep(behavior)); },
          py::arg("behavior"),
          "Store the step (any object with name()) under its name(); a present name keeps its "
          "place.")
      .def(
          "behaviors", &behaviorsDict,
          "The behaviours by name, a dict in insertion order (the same dict until a load starts a "
          "new one): what a script stores or deletes there, the project prints and saves.")
      .def("system", &systemOf, "The project's System (live state) itself.")
      .def_property(
          "_system", &systemOf,
          [](Project& self, py::object system) { systemObject(self) = std::move(system); },
          "The project's System itself (any object a script assigns: system() hands it out).")
      .def_property(
          "_workspace", [](const Project& self) { return workspaceObject(self); },
          [](Project& self, py::object workspace) { workspaceObject(self) = std::move(workspace); },
          "The project's workspace itself (any object a script assigns, as setWorkspace).")
      .def_property(
          "_behaviors", &behaviorsObject,
          [](Project& self, py::handle value) {
            self.heldBehaviors() = std::make_shared<ScriptStepMap>(value);
          },
          "The behaviours by name: the project's dict (the same until a load) or any object a "
          "script assigned, stored into by item assignment and read through items().")
      .def("save", &save, py::arg("file"),
           "Write the project file (JSON of a project_pb2.ProjectSnapshot), creating its folder; "
           "atomic: an existing file is replaced whole or left as it was.")
      .def("load", &load, py::arg("file"),
           "Read a project file into this project: workspace and behaviours together, or nothing.")
      .def(
          "validate",
          [](const Project&) {
            logWarning("Project validation is not yet enabled");
            return true;
          },
          "Checks nothing yet: logs a warning and returns True.")
      .def("_getSnapshot", &snapshotOf,
           "New project_pb2.ProjectSnapshot: version, workspace snapshot, one step per behaviour.")
      .def("_setSnapshot", &applySnapshot, py::arg("snapshot"),
           "Rebuild workspace and behaviours from a project_pb2.ProjectSnapshot (all or nothing).");
}
