// pelmora.project: the Project document (workspace, live state, behaviours) and its file.

#include <algorithm>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/keep_alive.hpp"
#include "bindings/common/mapping_view.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"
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

// Like the step's own name() lookup: an object without name() is an AttributeError, any other
// non-step a TypeError naming the argument.
BehaviorPtr stepArgument(py::handle behavior) {
  if (!py::isinstance<Behavior>(behavior)) {
    behavior.attr("name")();
    raiseArgumentType("behavior", "Behavior", behavior);
  }
  return holdWithPython<Behavior>(behavior);
}

// A script's subclass of Workspace keeps its Python half (its own snapshot operations) for as long
// as the project holds it, also when the script drops its own reference.
std::shared_ptr<Workspace> workspaceArgument(py::handle workspace) {
  auto held = py::cast<std::shared_ptr<Workspace>>(workspace);
  if (!held) raiseArgumentType("workspace", "Workspace", workspace);
  if (py::type::handle_of(workspace).is(py::type::of<Workspace>())) return held;
  auto* owner = new py::object(py::reinterpret_borrow<py::object>(workspace));
  Workspace* raw = held.get();
  return std::shared_ptr<Workspace>(raw, [owner, held](Workspace*) mutable {
    py::gil_scoped_acquire gil;
    delete owner;
    held.reset();
  });
}

// The workspace as the script sees it: its snapshot operations are looked up on the Python
// object, so they are the workspace's own (script overrides included).
py::object workspaceObject(const Project& self) { return py::cast(self.workspace()); }

msg::ProjectSnapshot snapshotOf(const Project& self) {
  msg::ProjectSnapshot snapshot;
  snapshot.set_version(packageVersion());
  messageFromPython(workspaceObject(self).attr("_getSnapshot")(), *snapshot.mutable_workspace());
  py::object to_model = behaviorClass().attr("_ToModel");
  auto& behaviors = *snapshot.mutable_behaviors();
  for (const auto& [key, step] : self.behaviorEntries()) {
    messageFromPython(to_model(py::cast(step)), behaviors[key]);
  }
  return snapshot;
}

// All or nothing: the steps are rebuilt into a new map first, then the workspace rebuilds itself
// (staged: it changes nothing unless it succeeds), and only then the new map is installed. Steps
// whose message holds no step field are left out (their warning is logged), so the project stays
// printable and saveable.
void applySnapshot(Project& self, const msg::ProjectSnapshot& snapshot) {
  std::vector<const std::string*> keys;
  keys.reserve(snapshot.behaviors().size());
  for (const auto& entry : snapshot.behaviors()) keys.push_back(&entry.first);
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
  auto behaviors = std::make_shared<BehaviorMap>();
  for (const std::string* key : keys) {
    BehaviorPtr step = fromModel(snapshot.behaviors().at(*key));
    if (step) behaviors->set(*key, std::move(step));
  }
  workspaceObject(self).attr("_setSnapshot")(messageToPython(snapshot.workspace()));
  self.installBehaviors(std::move(behaviors));
}

py::object behaviorsView(const Project& self) {
  const auto& map = self.behaviors();
  return mappingView<Behavior>(map, map.get());
}

void save(const Project& self, py::handle file) {
  const std::string path = fileName(file, projectFileExtension(), false);
  const msg::ProjectSnapshot snapshot = snapshotOf(self);
  py::gil_scoped_release release;
  writeProjectFile(path, snapshot);
}

void load(Project& self, py::handle file) {
  const std::string path = fileName(file, projectFileExtension(), true);
  msg::ProjectSnapshot snapshot;
  {
    py::gil_scoped_release release;
    snapshot = readProjectFile(path);
  }
  applySnapshot(self, snapshot);
}

}  // namespace

PYBIND11_MODULE(project, m) {
  setupModule();
  importModules({"pelmora.workspace", "pelmora.behavior", "pelmora.system"});
  projectFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_PROJECT_FILE_EXT").cast<std::string>();
  packageVersion() = py::module_::import("pelmora._version").attr("__version__").cast<std::string>();
  m.doc() = "Project: one workspace, its live state and the task programme, saved as one file.";

  py::class_<Project, std::shared_ptr<Project>>(
      m, "Project", "A cell (Workspace), its live state (System) and behaviours by name.")
      .def(py::init<>(), "An empty workspace, an empty live state, no behaviours.")
      .def("__str__",
           [](const Project& self) {
             // The workspace's text as the script sees it: a subclass's __str__ included.
             return self.str(py::str(workspaceObject(self)).cast<std::string>());
           },
           "\"Workspace\\n\", the workspace's text, \"Behaviors\\n\", each behaviour at depth 1.")
      .def(
          "setWorkspace",
          [](Project& self, const py::object& workspace) {
            if (!py::isinstance<Workspace>(workspace)) {
              raiseArgumentType("workspace", "Workspace", workspace);
            }
            self.setWorkspace(workspaceArgument(workspace));
          },
          py::arg("workspace"),
           "Use this Workspace object itself from now on.")
      .def("workspace", &Project::workspace, "The project's Workspace itself.")
      .def(
          "addBehavior",
          [](Project& self, py::handle behavior) { self.addBehavior(stepArgument(behavior)); },
          py::arg("behavior"), "Store the step under its name() (a present name keeps its place).")
      .def(
          "behaviors", &behaviorsView,
          "Live view of the behaviours by name (a MutableMapping, not a dict); a load installs "
          "a new one.")
      .def("system", &Project::system, "The project's System (live state) itself.")
      .def_property_readonly("_system", &Project::system, "The project's System itself.")
      .def_property_readonly("_workspace", &Project::workspace, "The project's Workspace itself.")
      .def_property_readonly(
          "_behaviors",
          &behaviorsView,
          "The behaviours view, as behaviors().")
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
