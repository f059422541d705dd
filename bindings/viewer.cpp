// pelmora.viewer: the 3D workspace window, the camera image window and their screenshots.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>
#include <vtkActor2D.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkLight.h>
#include <vtkProp.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkType.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/vtk.hpp"
#include "common/errors.hpp"
#include "common/files.hpp"
#include "dynamics/chain.hpp"
#include "dynamics/link.hpp"
#include "project/jpeg.hpp"
#include "project/system.hpp"
#include "viewer/image_viewer.hpp"
#include "viewer/workspace_viewer.hpp"
#include "visual/frames.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// PM_IMAGE_FILE_EXT, read once when the module loads.
std::string& imageFileExtension() {
  static auto* ext = new std::string();
  return *ext;
}

// The module itself: NUMPY_TO_VTK_TYPE and the shared default focal point are read from its
// namespace at each call, as a script may have changed them.
PyObject* viewer_module = nullptr;
PyTypeObject* workspace_viewer_type = nullptr;
PyTypeObject* image_viewer_type = nullptr;
// VTK's vtkImageData: an image slot of exactly this class is written by the core.
PyTypeObject* vtk_image_data_type = nullptr;

// A script subclass may replace the operations a window calls on itself; the classes' own
// operations then run without lookups.
bool isSubclass(py::handle self, PyTypeObject* type) { return Py_TYPE(self.ptr()) != type; }

py::object moduleAttr(const char* name) {
  return py::reinterpret_borrow<py::object>(viewer_module).attr(name);
}

// Whether o is exactly a class VTK wraps: a script's subclass of one is reached through its own
// operations, as any other object is.
bool isExactVtk(py::handle o) {
  return !(Py_TYPE(o.ptr())->tp_flags & Py_TPFLAGS_HEAPTYPE) && vtkFromPython(o);
}

// A window's _ren, _cam, _window or _interactor as a script assigns it: a VTK object of the kind
// becomes the core's (used in C++ when exactly VTK's); the object itself is kept (returned) when
// its operations must be called, that is unless it is exactly VTK's (or None for the interactor).
template <typename T, typename Set>
py::object assignVtk(py::object value, Set&& set, bool none_is_core = false) {
  if (none_is_core && value.is_none()) {
    set(nullptr);
    return py::object();
  }
  if (auto* object = dynamic_cast<T*>(vtkFromPython(value))) {
    set(object);
    if (isExactVtk(value)) return py::object();
  }
  return value;
}

template <typename T>
py::object heldOr(const py::object& script, T* core) {
  return script ? script : vtkToPython(core);
}

// What a script assigns to _window, _interactor, _ren or _cam (and a copy restores).
template <typename Window>
void assignWindow(Window& self, py::handle value) {
  self.window = assignVtk<vtkRenderWindow>(py::reinterpret_borrow<py::object>(value),
                                           [&](vtkRenderWindow* w) { self.core.window().setWindow(w); });
}

template <typename Window>
void assignInteractor(Window& self, py::handle value) {
  self.interactor = assignVtk<vtkRenderWindowInteractor>(
      py::reinterpret_borrow<py::object>(value),
      [&](vtkRenderWindowInteractor* interactor) { self.core.window().setInteractor(interactor); },
      /*none_is_core=*/true);
}

// Beyond any real cell: a scene build that reaches more nodes than this is walking a structure
// that repeats itself, not a workspace.
constexpr std::size_t kMaxSceneNodes = std::size_t{1} << 20;
// Two image slots per camera; more cameras than this cannot be shown in one window anyway.
constexpr long long kMaxCameras = 1024;

// A size the core takes as it is: a tuple of two ints, each side in 1..16384. Any other is kept
// as the window's _size and read when init (the grid build) hands it to the window.
std::optional<WindowSize> plainSize(py::handle size) {
  if (!isExactTuple(size) || PyTuple_GET_SIZE(size.ptr()) != 2) return std::nullopt;
  long long values[2];
  for (Py_ssize_t k = 0; k < 2; ++k) {
    PyObject* side = PyTuple_GET_ITEM(size.ptr(), k);
    if (!PyLong_CheckExact(side)) return std::nullopt;
    int overflow = 0;
    values[k] = PyLong_AsLongLongAndOverflow(side, &overflow);
    if (overflow || values[k] < 1 || values[k] > kMaxWindowSide) return std::nullopt;
  }
  return WindowSize{static_cast<int>(values[0]), static_cast<int>(values[1])};
}

// The constructors' size: exactly a tuple (TypeError naming size, before anything is made); its
// content is first read where init hands it to the window.
template <typename Window, typename Make>
std::unique_ptr<Window> madeWithSize(py::handle size, Make make) {
  if (!isExactTuple(size)) raiseArgumentType("size", "tuple", size);
  const std::optional<WindowSize> plain = plainSize(size);
  std::unique_ptr<Window> window = make(plain.value_or(WindowSize{}));
  if (!plain) window->size = py::reinterpret_borrow<py::object>(size);
  return window;
}

py::tuple sizeTuple(const WindowSize& size) { return py::make_tuple(size.width, size.height); }

// A _size a script assigned, read as the window's SetSize reads its argument: a sequence of two
// integers (VTK's TypeError otherwise), each side in 1..16384.
WindowSize assignedSize(py::handle size) {
  const std::string prefix = "SetSize argument 1: ";
  if (!PySequence_Check(size.ptr()) || PyUnicode_Check(size.ptr())) {
    throw py::type_error(prefix + "expected a sequence of 2 values, got " +
                         Py_TYPE(size.ptr())->tp_name);
  }
  const Py_ssize_t count = PySequence_Size(size.ptr());
  if (count < 0) throw py::error_already_set();
  if (count != 2) {
    throw py::type_error(prefix + "expected a sequence of 2 values, got " +
                         std::to_string(count) + " values");
  }
  long long values[2];
  for (Py_ssize_t k = 0; k < 2; ++k) {
    py::object side = py::reinterpret_steal<py::object>(PySequence_GetItem(size.ptr(), k));
    if (!side) throw py::error_already_set();
    if (PyFloat_Check(side.ptr())) {
      throw py::type_error(prefix + "integer argument expected, got float");
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(side.ptr()));
    if (!index) {
      py::error_already_set error;
      throw py::type_error(prefix + py::str(error.value()).cast<std::string>());
    }
    int overflow = 0;
    values[k] = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow) values[k] = overflow > 0 ? kMaxWindowSide + 1LL : 0;
  }
  return checkedWindowSize(values[0], values[1]);
}

// _size: the object the window was made with or a script assigned, or the core's plain size.
template <typename Window>
py::object sizeObject(const Window& self) {
  return self.size ? self.size : sizeTuple(self.core.size());
}

// The size an operation applies: a script's _size where it assigned one.
template <typename Window>
void takeAssignedSize(Window& self) {
  if (self.size) self.core.setSize(assignedSize(self.size));
}

// A list a window hands out itself and reads later: the object held (a list the window made, or
// whatever a script assigned) and the entries the window last saw in it, which mirror the core's
// record index for index. An unchanged list is known by one pointer compare per entry; any other
// is read through its entries' own operations.
struct HeldList {
  py::object list = py::list();
  std::vector<py::object> seen;
  // False once a script assigned the list: what it holds has not been seen yet.
  bool valid = true;

  bool unchanged() const {
    return valid && isExactList(list) && listHoldsSeen(list.ptr(), seen);
  }
  // The list's own append, as a script's call would make it.
  void append(py::handle entry) {
    if (isExactList(list)) {
      if (PyList_Append(list.ptr(), entry.ptr()) != 0) throw py::error_already_set();
    } else {
      list.attr("append")(entry);
    }
  }
  void assign(py::object value) {
    list = std::move(value);
    seen.clear();
    valid = false;
  }
  // A new list of the core's objects, all seen.
  template <typename T>
  void renew(const std::vector<vtkSmartPointer<T>>& objects) {
    py::list fresh;
    std::vector<py::object> entries;
    entries.reserve(objects.size());
    for (const auto& object : objects) {
      entries.push_back(vtkToPython(object));
      fresh.append(entries.back());
    }
    list = std::move(fresh);
    seen = std::move(entries);
    valid = true;
  }
  void walk(CoreWalk& walk) {
    walk.python(list.ptr());
    for (py::object& entry : seen) walk.python(entry.ptr());
  }
};

// The Python half of each window: the project it shows is a script object.
struct WorkspaceWindow {
  WorkspaceWindow(WindowSize size, bool trajectory, bool pointcloud)
      : core(size, trajectory, pointcloud) {}
  WorkspaceWindow(WindowSize size, WorkspaceViewer::DeferredSetup deferred)
      : core(size, deferred) {}
  WorkspaceViewer core;
  py::object project = py::none();
  // The live elements a script set in place of those the constructor built (null: those).
  py::object pointcloud;
  py::object trajectory;
  // _actors: seen mirrors the core's scene.
  HeldList actors;
  // The live points of the last frame, kept for its capacity.
  std::vector<double> xyz;
  // _ren, _cam, _window, _interactor as a script assigned them (assignVtk); null: the core's.
  py::object ren, cam, window, interactor;
  py::object size;  // _size as a script assigned it (null: the constructor's)
  // A subclass's scene build, which recurses through its _addItems: the nodes on the current
  // path and the nodes added since the outermost call began.
  std::unordered_set<PyObject*> adding;
  std::size_t added = 0;
};

struct ImageWindow {
  explicit ImageWindow(WindowSize size) : core(size) {}
  ImageViewer core;
  py::object project = py::none();
  // _renderers, _image_data, _actors: seen mirrors the core's cells, slots and actors.
  HeldList renderers, image_data, actors;
  std::vector<HeldList*> lists() { return {&renderers, &image_data, &actors}; }
  // _window, _interactor as a script assigned them (assignVtk); null: the core's.
  py::object window, interactor;
  py::object size;  // _size as a script assigned it (null: the constructor's)
};

// A window owns its project and lists alone: the collector sees them.
void windowRoot(PyObject*, const void* value, CoreWalk& walk) {
  auto& self = *const_cast<WorkspaceWindow*>(static_cast<const WorkspaceWindow*>(value));
  walk.python(self.project.ptr());
  walk.python(self.pointcloud.ptr());
  walk.python(self.trajectory.ptr());
  for (const py::object* held :
       {&self.ren, &self.cam, &self.window, &self.interactor, &self.size}) {
    walk.python(held->ptr());
  }
  self.actors.walk(walk);
}
void imageWindowRoot(PyObject*, const void* value, CoreWalk& walk) {
  auto& self = *const_cast<ImageWindow*>(static_cast<const ImageWindow*>(value));
  walk.python(self.project.ptr());
  walk.python(self.window.ptr());
  walk.python(self.interactor.ptr());
  walk.python(self.size.ptr());
  for (HeldList* list : self.lists()) list->walk(walk);
}

// The core of a live state that is exactly the library's System; none for a script's own class,
// whose operations are then called as the script defined them.
std::shared_ptr<System> coreSystem(py::handle system) {
  static PyTypeObject* system_type =
      reinterpret_cast<PyTypeObject*>(py::type::of<System>().ptr());
  if (Py_TYPE(system.ptr()) != system_type) return nullptr;
  requireConstructed(system);
  return py::cast<std::shared_ptr<System>>(system);
}

py::object newProject() { return moduleAttr("Project")(); }

// --- WorkspaceViewer: scene ---------------------------------------------------------------------

void assignRenderer(WorkspaceWindow& self, py::handle value) {
  self.ren = assignVtk<vtkRenderer>(py::reinterpret_borrow<py::object>(value),
                                    [&](vtkRenderer* renderer) { self.core.setRenderer(renderer); });
}

void assignCamera(WorkspaceWindow& self, py::handle value) {
  self.cam = assignVtk<vtkCamera>(py::reinterpret_borrow<py::object>(value),
                                  [&](vtkCamera* camera) { self.core.setCamera(camera); });
}

py::object renderer(const WorkspaceWindow& self) { return heldOr(self.ren, self.core.renderer()); }
py::object camera(const WorkspaceWindow& self) { return heldOr(self.cam, self.core.camera()); }

// An actor into _actors, then into the renderer: one that is no vtkProp fails there with the
// renderer's own error.
void addActor(WorkspaceWindow& self, py::object actor) {
  self.actors.append(actor);
  auto* prop = dynamic_cast<vtkProp*>(vtkFromPython(actor));
  if (!prop || self.ren) {
    renderer(self).attr("AddActor")(actor);
    return;
  }
  self.actors.seen.push_back(std::move(actor));
  self.core.addActor(prop);
}

void addElement(WorkspaceWindow& self, py::handle element) {
  addActor(self, element.attr("_getActor")());
}

// Refresh's first step: every actor of _actors out of the renderer, in list order, then a new
// list. A list as last seen is the core's scene; any other is walked entry by entry.
void removeScene(WorkspaceWindow& self) {
  if (!self.ren && self.actors.unchanged()) {
    self.core.removeActors();
  } else {
    py::object held = renderer(self);
    for (py::handle actor : self.actors.list) held.attr("RemoveActor")(actor);
    self.core.forgetActors();
  }
  self.actors.renew(self.core.actors());
}

void addGroup(py::handle py_self, py::handle group) {
  auto& self = py::cast<WorkspaceWindow&>(py_self);
  const bool subclass = isSubclass(py_self, workspace_viewer_type);
  py::object elements = group.attr("elements")();
  for (py::handle element : elements) {
    if (subclass) {
      py_self.attr("addElement")(py::arg("element") = element);
    } else {
      addElement(self, element);
    }
  }
}

// A node's children as the scene walks them: any iterable (a marker may give a tuple or a
// generator); a list is walked live.
py::list childList(py::handle node) {
  py::object children = node.attr("_getChildren")();
  if (!isExactList(children)) children = py::list(children);
  return py::reinterpret_steal<py::list>(children.release());
}

void countSceneNode(std::size_t& visited) {
  if (++visited > kMaxSceneNodes) {
    throw py::value_error("the scene's nodes repeat beyond " + std::to_string(kMaxSceneNodes) +
                          " placements");
  }
}

[[noreturn]] void sceneCycle() {
  throw RecursionError("the scene's nodes form a cycle: a node is mounted below itself");
}

// A subclass's _addItems: its addGroup for the node, then its _addItems for each child, so the
// walk recurses through the script. Each level counts against the interpreter's recursion limit.
void addItemsThroughScript(py::handle py_self, py::handle item) {
  auto& self = py::cast<WorkspaceWindow&>(py_self);
  if (self.adding.count(item.ptr())) sceneCycle();
  if (self.adding.empty()) self.added = 0;
  countSceneNode(self.added);
  if (Py_EnterRecursiveCall(" while adding the scene's nodes")) throw py::error_already_set();
  self.adding.insert(item.ptr());
  struct Leave {
    WorkspaceWindow& window;
    PyObject* node;
    ~Leave() {
      window.adding.erase(node);
      Py_LeaveRecursiveCall();
    }
  } leave{self, item.ptr()};
  py_self.attr("addGroup")(py::arg("group") = item.attr("_getVisualGroup")());
  const py::list children = childList(item);
  // Re-measured at every step: the script may change the child list meanwhile.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.ptr()); ++i) {
    py::object child = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(children.ptr(), i));
    py_self.attr("_addItems")(py::arg("item") = child);
  }
}

// A node whose class keeps Node's own _getChildren: its children are read from the core, which
// takes in a list handed out earlier, so the scene leaves no list behind for later walks and text
// forms to check.
const Node* coreChildren(py::handle node) {
  static PyObject* own = py::object(py::type::of<Node>().attr("_getChildren")).release().ptr();
  if (!py::isinstance<Node>(node) ||
      py::object(py::type::handle_of(node).attr("_getChildren")).ptr() != own) {
    return nullptr;
  }
  return &node.cast<const Node&>();
}

// A node's visual group, then its children depth first, a node before its children. Walked with
// an explicit stack; a node below itself is refused, a node reached twice is added twice.
void addItems(py::handle py_self, py::handle item) {
  if (isSubclass(py_self, workspace_viewer_type)) return addItemsThroughScript(py_self, item);
  struct Frame {
    py::object node;
    const Node* core;  // else the list below
    py::object children;
    Py_ssize_t next;
  };
  std::vector<Frame> stack;
  std::unordered_set<PyObject*> on_path;
  std::size_t visited = 0;
  auto enter = [&](py::object node) {
    if (on_path.count(node.ptr())) sceneCycle();
    countSceneNode(visited);
    addGroup(py_self, node.attr("_getVisualGroup")());
    const Node* core = coreChildren(node);
    py::object children = core ? py::object() : childList(node);
    on_path.insert(node.ptr());
    stack.push_back({std::move(node), core, std::move(children), 0});
  };
  enter(py::reinterpret_borrow<py::object>(item));
  while (!stack.empty()) {
    Frame& top = stack.back();
    // Re-measured at every step: the script may change a child list meanwhile.
    const std::vector<NodePtr>* core = top.core ? &top.core->children() : nullptr;
    const Py_ssize_t size = core ? static_cast<Py_ssize_t>(core->size())
                                 : PyList_GET_SIZE(top.children.ptr());
    if (top.next >= size) {
      on_path.erase(top.node.ptr());
      stack.pop_back();
      continue;
    }
    const Py_ssize_t at = top.next++;
    py::object child =
        core ? anyNodeObject((*core)[static_cast<std::size_t>(at)])
             : py::reinterpret_borrow<py::object>(PyList_GET_ITEM(top.children.ptr(), at));
    enter(std::move(child));
  }
}

void refreshWorkspace(py::handle py_self) {
  auto& self = py::cast<WorkspaceWindow&>(py_self);
  const bool subclass = isSubclass(py_self, workspace_viewer_type);
  removeScene(self);
  for (const char* collection :
       {"getRobots", "getItems", "getCameras", "getFiducials", "getTaskRegions"}) {
    py::object objects = self.project.attr("workspace")().attr(collection)();
    for (py::handle object : objects.attr("values")()) {
      if (subclass) {
        py_self.attr("_addItems")(py::arg("item") = object);
      } else {
        addItems(py_self, object);
      }
    }
  }
  if (subclass) {
    py_self.attr("addElement")(py::arg("element") = moduleAttr("VisualCoordinate")(py::arg("scale") = 0.2));
    return;
  }
  auto origin_frame = std::make_shared<VisualCoordinate>(0.2);
  addActor(self, vtkToPython(origin_frame->actor()));
}

// --- WorkspaceViewer: frame update --------------------------------------------------------------

void updateVisualFrames(WorkspaceWindow& self) {
  static ClassAttribute<1> walk(typeid(Chain), "_updateVisualElementsRecursive");
  py::object link = self.project.attr("workspace")().attr("_getOriginLink")();
  if (isExactClass<Link>(link) && !walk.replaced() && !angleAndAxisReplaced()) {
    return self.core.placeElements(py::cast<const Link&>(link));
  }
  // A script's origin link, walk or Pose._AnglesToAngleAndAxis goes through the class's walk.
  moduleAttr("_Chain").attr("_updateVisualElementsRecursive")(py::arg("link") = link,
                                                              py::arg("base_pose") = py::cast(Pose()));
}

// A live element refreshed from the live state: with the library's System its points go from the
// message straight into the element's buffer entry; a script's own live-state class is asked
// through its Python operation and the element's Python setter, as is any element a script set
// that is not exactly the library's.
template <typename Element>
void refreshLive(WorkspaceWindow& self, const py::object& set,
                 const std::shared_ptr<Element>& built,
                 void (System::*read)(std::vector<double>&) const,
                 void (Element::*set_points)(const double*, std::size_t), const char* operation,
                 const char* setter, const char* argument) {
  std::shared_ptr<Element> element = built;
  if (set) {
    if (set.is_none()) return;
    if (!isExactClass<Element>(set)) {
      py::object points = self.project.attr("system")().attr(operation)();
      set.attr(setter)(py::arg(argument) = points);
      return;
    }
    element = set.cast<std::shared_ptr<Element>>();
  }
  if (!element) return;
  py::object system = self.project.attr("system")();
  if (auto core = coreSystem(system)) {
    ((*core).*read)(self.xyz);
    ((*element).*set_points)(self.xyz.data(), self.xyz.size() / 3);
    return;
  }
  py::object points = system.attr(operation)();
  py::cast(element).attr(setter)(py::arg(argument) = points);
}

void updatePointCloud(WorkspaceWindow& self) {
  refreshLive(self, self.pointcloud, self.core.pointcloud(), &System::readPoints,
              static_cast<void (VisualPointcloud::*)(const double*, std::size_t)>(
                  &VisualPointcloud::setPoints),
              "pointcloud", "setPoints", "pointcloud");
}

void updateToolTrajectories(WorkspaceWindow& self) {
  refreshLive(self, self.trajectory, self.core.trajectory(), &System::readTrajectory,
              &VisualTrajectory::setPositions, "trajectory", "setPositions", "positions");
}

// --- Both windows: a _window or _interactor a script assigned -----------------------------------

// Whether a script's interactor is reached: by its truth value; one that VTK backs only while its
// display is open and it is initialised (VTK's interactor otherwise ends the process).
template <typename Window>
bool interactorReady(const Window& self) {
  if (vtkFromPython(self.interactor)) return self.core.window().live();
  return toBool(self.interactor);
}

// A frame's last stage: pending events, then a drawing.
template <typename Window>
void drawFrame(Window& self) {
  if (!self.interactor) return self.core.draw();
  if (!interactorReady(self)) return;
  if (vtkFromPython(self.interactor)) self.core.window().requireDrawMemory();
  self.interactor.attr("ProcessEvents")();
  self.interactor.attr("Render")();
}

template <typename Window>
void spinWindow(Window& self) {
  if (!self.interactor) return self.core.spin();
  if (interactorReady(self)) self.interactor.attr("Start")();
}

template <typename Window>
void stopWindow(Window& self) {
  ViewerWindow& core = self.core.window();
  if (!self.interactor && !self.window) return core.stop();
  if (!self.interactor) {
    core.terminate();
  } else if (interactorReady(self)) {
    self.interactor.attr("TerminateApp")();
  }
  if (self.window) {
    self.window.attr("Finalize")();
  } else {
    core.finalize();
  }
  core.release();
}

// init's opening with a script's window: off screen its OffScreenRenderingOn; on screen a new
// interactor bound to it through the interactor's SetRenderWindow (VTK's TypeError for an object
// that is no render window), then initialised.
template <typename Window>
void openScriptWindow(Window& self, bool offscreen, bool trackball_style) {
  if (offscreen) {
    self.window.attr("OffScreenRenderingOn")();
    return;
  }
  self.core.window().open(false, trackball_style, [&](vtkRenderWindowInteractor* made) {
    vtkToPython(made).attr("SetRenderWindow")(self.window);
  });
}

// init's first drawing and title, through a script's window.
template <typename Window>
void drawScriptWindow(Window& self, const char* title) {
  if (vtkFromPython(self.window)) self.core.window().readyToDraw();
  self.window.attr("Render")();
  self.window.attr("SetWindowName")(title);
}

void renderWorkspace(py::handle py_self) {
  auto& self = py::cast<WorkspaceWindow&>(py_self);
  // A script subclass may have replaced a stage; the class's own stages run without lookups.
  if (isSubclass(py_self, workspace_viewer_type)) {
    for (const char* stage : {"_updateVisualFrames", "_updatePointCloud", "_updateGraspableItems",
                              "_updatePlacementRegions", "_updateGoalCandidates",
                              "_updateToolTrajectories", "_updateToolForces"}) {
      py_self.attr(stage)();
    }
  } else {
    updateVisualFrames(self);
    updatePointCloud(self);
    updateToolTrajectories(self);
  }
  drawFrame(self);
}

// The constructor: a subclass's _createLights, _createBackground and _updateCameraView run as the
// window's own set-up steps, in that order, before the live elements are made.
void initWorkspaceViewer(py::detail::value_and_holder& v_h, py::handle size, py::handle trajectory,
                         py::handle pointcloud) {
  const bool with_trajectory = toBool(trajectory), with_pointcloud = toBool(pointcloud);
  const bool subclass = Py_TYPE(v_h.inst) != v_h.type->type;
  auto window = madeWithSize<WorkspaceWindow>(size, [&](const WindowSize& checked) {
    return subclass ? std::make_unique<WorkspaceWindow>(checked, WorkspaceViewer::DeferredSetup{})
                    : std::make_unique<WorkspaceWindow>(checked, with_trajectory,
                                                        with_pointcloud);
  });
  window->project = newProject();
  WorkspaceWindow& self = *window;
  v_h.value_ptr() = window.get();
  v_h.type->init_instance(v_h.inst, &window);  // the instance's holder takes the window
  if (!subclass) return;
  py::handle py_self(reinterpret_cast<PyObject*>(v_h.inst));
  for (const char* step : {"_createLights", "_createBackground", "_updateCameraView"}) {
    py_self.attr(step)();
  }
  if (!self.ren) return self.core.addLiveElements(with_trajectory, with_pointcloud);
  self.core.makeLiveElements(with_trajectory, with_pointcloud);
  if (const auto& element = self.core.trajectory()) {
    self.ren.attr("AddActor")(vtkToPython(element->actor()));
  }
  if (const auto& element = self.core.pointcloud()) {
    self.ren.attr("AddActor")(vtkToPython(element->actor()));
  }
}

// init's opening steps: a subclass's _getRenderer names the renderer the window is given.
// init's opening steps: a subclass's _getRenderer names the renderer the window is given; a
// script's window is reached through its own operations. An interactor made on screen replaces
// the one a script assigned.
void openWindow(py::handle py_self, WorkspaceWindow& self, bool offscreen) {
  const bool subclass = isSubclass(py_self, workspace_viewer_type);
  takeAssignedSize(self);
  if (!subclass && !self.window && !self.ren) {
    self.core.init(offscreen);
  } else {
    if (self.window) {
      openScriptWindow(self, offscreen, /*trackball_style=*/true);
      self.window.attr("SetSize")(sizeTuple(self.core.size()));
    } else {
      self.core.open(offscreen);
    }
    py::object given = subclass ? py_self.attr("_getRenderer")() : renderer(self);
    if (self.window) {
      self.window.attr("AddRenderer")(given);
      drawScriptWindow(self, WorkspaceViewer::kTitle);
    } else {
      auto* cpp = vtkRenderer::SafeDownCast(vtkFromPython(given));
      if (!cpp) raiseResultType("vtkRenderer", given);
      self.core.show(cpp);
    }
  }
  if (!offscreen) self.interactor = py::object();
}

// --- ImageViewer ---------------------------------------------------------------------------------

void openWindow(py::handle, ImageWindow& self, bool offscreen) {
  if (self.window) {
    openScriptWindow(self, offscreen, /*trackball_style=*/false);
    drawScriptWindow(self, ImageViewer::kTitle);
  } else {
    self.core.init(offscreen);
  }
  if (!offscreen) self.interactor = py::object();
}

// The lists as the core now holds its grid, all seen.
void mirrorGrid(ImageWindow& self) {
  self.renderers.renew(self.core.renderers());
  self.image_data.renew(self.core.imageData());
  self.actors.renew(self.core.actors());
}

// The grid build's first steps: each actor of _actors out of the renderer of _renderers at its
// index, as far as the shorter list goes, then every renderer of _renderers out of the window,
// then new, empty lists. Lists as last seen are the core's grid; others are walked through their
// entries' own operations.
void removeCells(ImageWindow& self) {
  if (!self.window && self.renderers.unchanged() && self.actors.unchanged()) {
    self.core.removeGrid();
  } else {
    const py::object renderers = self.renderers.list, actors = self.actors.list;
    py::object zip = py::module_::import("builtins").attr("zip");
    for (py::handle pair : zip(actors, renderers)) {
      py::tuple actor_and_renderer = py::reinterpret_borrow<py::tuple>(pair);
      actor_and_renderer[1].attr("RemoveActor")(actor_and_renderer[0]);
    }
    py::object window = heldOr(self.window, self.core.window().window());
    for (py::handle renderer : renderers) {
      // VTK's RemoveRenderer takes None as no renderer, and then ends the process.
      if (renderer.is_none()) {
        throw py::type_error(
            "RemoveRenderer argument 1: method requires a vtkRenderer, a NoneType was provided.");
      }
      window.attr("RemoveRenderer")(renderer);
    }
    self.core.forgetGrid();
  }
  mirrorGrid(self);
}

void refreshProject(ImageWindow& self) {
  takeAssignedSize(self);
  removeCells(self);
  py::object found = self.project.attr("workspace")().attr("getCameras")();
  const auto cameras = static_cast<long long>(py::len(found));
  if (cameras > kMaxCameras) {
    throw py::value_error("cannot show the images of " + std::to_string(cameras) +
                          " cameras: at most " + std::to_string(kMaxCameras));
  }
  self.core.buildGrid(static_cast<int>(cameras), /*attach=*/!self.window);
  mirrorGrid(self);
  if (self.window) {
    for (const auto& cell : self.core.renderers()) self.window.attr("AddRenderer")(vtkToPython(cell));
    self.window.attr("SetSize")(sizeTuple(self.core.size()));
  }
}

// The slots a frame fills, from _image_data: as last seen, the core's; otherwise taken in first,
// each entry of exactly VTK's image data class written by the core, any other through its own
// operations (showThroughOperations).
void syncSlots(ImageWindow& self) {
  HeldList& held = self.image_data;
  if (held.unchanged()) return;
  const py::list now = py::reinterpret_steal<py::list>(PySequence_List(held.list.ptr()));
  if (!now) throw py::error_already_set();
  std::vector<vtkSmartPointer<vtkImageData>> data;
  std::vector<py::object> seen;
  for (py::handle entry : now) {
    const bool own = Py_TYPE(entry.ptr()) == vtk_image_data_type;
    data.emplace_back(own ? vtkImageData::SafeDownCast(vtkFromPython(entry)) : nullptr);
    seen.push_back(py::reinterpret_borrow<py::object>(entry));
  }
  held.seen = std::move(seen);
  held.valid = true;
  self.core.setSlots(std::move(data));
}

// A slot's picture into an entry of _image_data that the core does not write, through the
// operations a frame uses: dimensions, spacing, origin, the point data's scalars, Modified.
void showThroughOperations(py::handle data, const SlotPicture& picture) {
  data.attr("SetDimensions")(picture.columns, picture.rows, 1);
  data.attr("SetSpacing")(py::list(py::make_tuple(1, 1, 1)));
  data.attr("SetOrigin")(py::list(py::make_tuple(-1, -1, -1)));
  data.attr("GetPointData")().attr("SetScalars")(vtkToPython(picture.array));
  data.attr("Modified")();
}

// The entry of _image_data a slot the core does not write stands for; none for the core's.
py::object ownSlot(ImageWindow& self, std::size_t slot) {
  if (slot >= self.core.slots()) throw py::index_error("image slot out of range");
  if (self.core.imageData()[slot]) return py::object();
  return self.image_data.seen[slot];
}

// One numpy picture into a slot: its VTK type from NUMPY_TO_VTK_TYPE, rows flipped, values copied
// once into the slot's new array.
void uploadArray(ImageWindow& self, std::size_t slot, py::handle image) {
  py::object array = moduleAttr("np").attr("asarray")(image);
  py::object scalar_type = array.attr("dtype").attr("type");
  py::object table = moduleAttr("NUMPY_TO_VTK_TYPE");
  PyObject* vtk_type = PyObject_GetItem(table.ptr(), scalar_type.ptr());
  if (!vtk_type) throw py::error_already_set();
  const int type = py::reinterpret_steal<py::object>(vtk_type).cast<int>();
  py::tuple shape = array.attr("shape");
  const std::size_t channels = shape[2].cast<std::size_t>();  // IndexError below 3 dimensions

  Py_buffer view;
  if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_RECORDS_RO) != 0) throw py::error_already_set();
  try {
    if (view.ndim != 3) throw py::index_error("an image has rows, columns and channels");
    ImageView picture;
    picture.data = static_cast<const unsigned char*>(view.buf);
    picture.rows = static_cast<std::size_t>(view.shape[0]);
    picture.columns = static_cast<std::size_t>(view.shape[1]);
    picture.channels = channels;
    picture.row_stride = view.strides[0];
    picture.column_stride = view.strides[1];
    picture.channel_stride = view.strides[2];
    picture.vtk_type = type;
    picture.item_size = static_cast<std::size_t>(view.itemsize);
    if (py::object own = ownSlot(self, slot)) {
      showThroughOperations(own, self.core.copyPicture(picture));
    } else {
      self.core.setImage(slot, picture);
    }
  } catch (...) {
    PyBuffer_Release(&view);
    throw;
  }
  PyBuffer_Release(&view);
}

// Every JPEG of the frame is decoded, bottom row first, before any slot changes: each into a
// picture held here rather than by the slots, so that neither a failure nor a setProject made by
// another thread while the lock is released can leave a slot half written or free what the
// decoder writes into. Images beyond the slots are decoded too and fail the frame as
// System.images() would.
void decodeIntoSlots(ImageWindow& self, const System& system) {
  const std::vector<JpegData> images = system.imageData();  // each holds its bytes' owner
  std::vector<ImageSize> sizes;
  sizes.reserve(images.size());
  for (const JpegData& image : images) sizes.push_back(jpegSize(image.data, image.size));
  const std::size_t shown = std::min(images.size(), self.core.slots());
  const std::uint64_t grid = self.core.gridBuilds();
  std::vector<SlotPicture> pictures;
  pictures.reserve(shown);
  std::size_t unshown_bytes = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ImageSize& size = sizes[i];
    if (i < shown) {
      pictures.push_back(self.core.newPicture(i, static_cast<std::size_t>(size.height),
                                              static_cast<std::size_t>(size.width), 3));
    } else {
      unshown_bytes = std::max(unshown_bytes, size.rgbBytes());
    }
  }
  std::unique_ptr<unsigned char[]> unshown(unshown_bytes ? new unsigned char[unshown_bytes] : nullptr);
  std::vector<unsigned char*> targets(images.size(), unshown.get());
  for (std::size_t i = 0; i < shown; ++i) {
    targets[i] = static_cast<unsigned char*>(pictures[i].array->GetVoidPointer(0));
  }
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < images.size(); ++i) {
      decodeJpegRgb(images[i].data, images[i].size, sizes[i], targets[i], sizes[i].rgbBytes(),
                    /*bottom_up=*/true);
    }
  }
  for (std::size_t i = 0; i < shown; ++i) {
    // A grid rebuilt meanwhile (or slots taken in anew by a script's operations below) has other
    // slots: this frame was for the ones it dropped.
    if (self.core.gridBuilds() != grid) return;
    if (py::object own = ownSlot(self, i)) {
      showThroughOperations(own, pictures[i]);
    } else {
      self.core.show(i, std::move(pictures[i]));
    }
  }
}

void updateImages(ImageWindow& self) {
  py::object system = self.project.attr("system")();
  if (auto core = coreSystem(system)) {
    syncSlots(self);
    decodeIntoSlots(self, *core);
    return;
  }
  py::object images = system.attr("images")();
  syncSlots(self);
  std::size_t slot = 0;
  for (py::handle image : images) {
    if (slot >= self.core.slots()) break;
    uploadArray(self, slot++, image);
  }
}

void renderImages(py::handle py_self) {
  auto& self = py::cast<ImageWindow&>(py_self);
  if (isSubclass(py_self, image_viewer_type)) {
    py_self.attr("_updateImages")();
  } else {
    updateImages(self);
  }
  drawFrame(self);
}

// A copy's attributes that both windows have. The size is the new window's from its making on.
template <typename Window>
WindowSize copiedSize(const py::dict& state) {
  if (!state.contains("_size")) return {};
  return plainSize(state["_size"]).value_or(WindowSize{});
}

template <typename Window>
std::vector<CopiedAttribute<Window>> copiedWindowParts() {
  return {
      {"_size", &sizeObject<Window>,
       [](Window& self, py::handle size) {
         if (!plainSize(size)) self.size = py::reinterpret_borrow<py::object>(size);
       }},
      {"_project", [](Window& self) { return self.project; },
       [](Window& self, py::handle project) {
         self.project = py::reinterpret_borrow<py::object>(project);
       }},
      {"_window", [](Window& self) { return heldOr(self.window, self.core.window().window()); },
       &assignWindow<Window>},
      {"_interactor",
       [](Window& self) { return heldOr(self.interactor, self.core.window().interactor()); },
       &assignInteractor<Window>},
  };
}

// The operations and attributes both windows have, each as its own class's (they share no base).
template <typename Window>
void defineWindowOperations(py::class_<Window>& cls) {
  cls.def(
         "init",
         [](py::handle py_self, py::handle offscreen) {
           openWindow(py_self, py::cast<Window&>(py_self), toBool(offscreen));
           py_self.attr("render")();
         },
         py::arg("offscreen") = false,
         "Open the window on screen (or prepare off-screen drawing) and run the first frame "
         "update. RuntimeError when no X display can be opened.")
      .def(
          "stop", &stopWindow<Window>,
          "End the event loop and close the window; render draws nothing until init again.")
      .def(
          "screenshot",
          [](Window& self, py::handle filename) {
            const std::string name = pathText(filename, "filename");
            if (self.window && !vtkFromPython(self.window)) {
              // The capture's input is the script's window: VTK's own TypeError for an object
              // that is no window.
              PELMORA_PRECONDITION(endsWith(toLower(name), imageFileExtension()));
              moduleAttr("vtkWindowToImageFilter")().attr("SetInput")(self.window);
            }
            self.core.window().screenshot(name, imageFileExtension());
          },
          py::arg("filename"),
          "Write the window, drawn anew, as an RGBA PNG file; OSError naming the file when it "
          "cannot be written (an existing picture stays as it was).")
      .def(
          "spin", &spinWindow<Window>,
          "Hand the thread to the window's event loop until it ends (on screen only).")
      .def_property(
          "_size",
          &sizeObject<Window>,
          [](Window& self, py::object size) { self.size = std::move(size); },
          "The window size (width, height) in pixels, which init (the image window: its grid "
          "build) applies; any object a script assigns is read there as SetSize reads it.")
      .def_property(
          "_project", [](const Window& self) { return self.project; },
          [](Window& self, py::object project) { self.project = std::move(project); },
          "The project shown.")
      .def_property(
          "_window",
          [](const Window& self) { return heldOr(self.window, self.core.window().window()); },
          &assignWindow<Window>,
          "The vtkRenderWindow (or any object offering the window operations used).")
      .def_property(
          "_interactor",
          [](const Window& self) {
            return heldOr(self.interactor, self.core.window().interactor());
          },
          &assignInteractor<Window>,
          "The interactor of an on-screen window, or None (or any object offering the "
          "interactor operations used, taken by its truth value).");
}

}  // namespace

PELMORA_MODULE(viewer, m) {
  importModules({"pelmora.item", "pelmora.project", "pelmora.visual", "pelmora.dynamics",
                 "pelmora.pose"});
  importVtkModules({"vtkmodules.vtkCommonCore", "vtkmodules.vtkCommonDataModel",
                    "vtkmodules.vtkCommonColor", "vtkmodules.vtkRenderingCore",
                    "vtkmodules.vtkInteractionStyle", "vtkmodules.vtkIOImage"});
  viewer_module = m.ptr();
  imageFileExtension() =
      py::module_::import("pelmora.constants").attr("PM_IMAGE_FILE_EXT").cast<std::string>();
  m.doc() = "The 3D workspace window, the camera image window, and their PNG screenshots.";

  // The names the module works with, bound in its namespace.
  py::module_ common_core = py::module_::import("vtkmodules.vtkCommonCore");
  for (const char* name :
       {"VTK_UNSIGNED_CHAR", "VTK_UNSIGNED_SHORT", "VTK_UNSIGNED_INT", "VTK_UNSIGNED_LONG",
        "VTK_SIZEOF_LONG", "VTK_UNSIGNED_LONG_LONG", "VTK_CHAR", "VTK_SHORT", "VTK_INT",
        "VTK_LONG", "VTK_LONG_LONG", "VTK_FLOAT", "VTK_DOUBLE"}) {
    m.attr(name) = common_core.attr(name);
  }
  const std::pair<const char*, const char*> vtk_names[] = {
      {"vtkmodules.vtkRenderingCore", "vtkRenderer"},
      {"vtkmodules.vtkRenderingCore", "vtkLight"},
      {"vtkmodules.vtkRenderingCore", "vtkRenderWindow"},
      {"vtkmodules.vtkRenderingCore", "vtkRenderWindowInteractor"},
      {"vtkmodules.vtkInteractionStyle", "vtkInteractorStyleTrackballCamera"},
      {"vtkmodules.vtkCommonColor", "vtkNamedColors"},
      {"vtkmodules.vtkCommonDataModel", "vtkImageData"},
      {"vtkmodules.vtkRenderingCore", "vtkImageMapper"},
      {"vtkmodules.vtkRenderingCore", "vtkActor2D"},
      {"vtkmodules.vtkRenderingCore", "vtkWindowToImageFilter"},
      {"vtkmodules.vtkIOImage", "vtkPNGWriter"},
  };
  for (const auto& [module, name] : vtk_names) {
    m.attr(name) = py::module_::import(module).attr(name);
  }
  m.attr("numpy_support") = py::module_::import("vtkmodules.util.numpy_support");
  py::module_ np = py::module_::import("numpy");
  m.attr("np") = np;
  m.attr("ArrayLike") = py::module_::import("numpy.typing").attr("ArrayLike");
  m.attr("PM_IMAGE_FILE_EXT") = imageFileExtension();
  py::module_ visual = py::module_::import("pelmora.visual");
  for (const char* name : {"VisualGroup", "VisualElement", "VisualTrajectory", "VisualPointcloud",
                           "VisualCoordinate"}) {
    m.attr(name) = visual.attr(name);
  }
  m.attr("_Chain") = py::module_::import("pelmora.dynamics").attr("_Chain");
  m.attr("Pose") = py::module_::import("pelmora.pose").attr("Pose");
  m.attr("Item") = py::module_::import("pelmora.item").attr("Item");
  m.attr("Project") = py::module_::import("pelmora.project").attr("Project");
  vtk_image_data_type = reinterpret_cast<PyTypeObject*>(m.attr("vtkImageData").ptr());

  // numpy scalar type -> VTK array type of an image's values; 64-bit integers are the long long
  // types everywhere.
  py::dict numpy_to_vtk;
  const std::pair<const char*, int> types[] = {
      {"uint8", VTK_UNSIGNED_CHAR}, {"uint16", VTK_UNSIGNED_SHORT},
      {"uint32", VTK_UNSIGNED_INT}, {"uint64", VTK_UNSIGNED_LONG_LONG},
      {"int8", VTK_CHAR},           {"int16", VTK_SHORT},
      {"int32", VTK_INT},           {"int64", VTK_LONG_LONG},
      {"float32", VTK_FLOAT},       {"float64", VTK_DOUBLE},
  };
  for (const auto& [name, type] : types) numpy_to_vtk[np.attr(name)] = py::int_(type);
  m.attr("NUMPY_TO_VTK_TYPE") = numpy_to_vtk;
  // setFocalPoint's default: one list, made once and shared by every call.
  py::list origin;
  for (int k = 0; k < 3; ++k) origin.append(0);

  // --- WorkspaceViewer ---------------------------------------------------------------------------
  py::class_<WorkspaceWindow> workspace_viewer(m, "WorkspaceViewer", py::dynamic_attr(),
                                               "Interactive 3D window of a project's cell.");
  workspace_viewer_type = reinterpret_cast<PyTypeObject*>(workspace_viewer.ptr());
  workspace_viewer
      .def("__init__", &initWorkspaceViewer, py::detail::is_new_style_constructor(),
           py::arg("size") = py::make_tuple(800, 600), py::arg("trajectory") = false,
           py::arg("pointcloud") = false,
           "Window of size (width, height) pixels, with the live trajectory and point cloud when "
           "asked for.")
      .def(
          "setProject",
          [](py::handle py_self, py::object project) {
            py::cast<WorkspaceWindow&>(py_self).project = std::move(project);
            if (isSubclass(py_self, workspace_viewer_type)) {
              py_self.attr("_refreshWorkspace")();
            } else {
              refreshWorkspace(py_self);
            }
          },
          py::arg("project"), "Show project; rebuilds the scene from its workspace.")
      .def("addGroup", &addGroup, py::arg("group"), "Add every element of group to the scene.")
      .def("addElement", &addElement, py::arg("element"), "Add element's actor to the scene.")
      .def(
          "resetCamera",
          [](WorkspaceWindow& self) {
            if (self.ren) return void(self.ren.attr("ResetCamera")());
            self.core.resetCamera();
          },
          "Fit the camera to everything visible.")
      .def(
          "zoom",
          [](WorkspaceWindow& self, py::handle factor) {
            const double value = toDouble(factor);
            if (self.cam) return void(self.cam.attr("Zoom")(value));
            self.core.zoom(value);
          },
          py::arg("factor") = 1.0, "Magnify by factor (above 1) or shrink (below 1).")
      .def(
          "setFocalPoint",
          [](WorkspaceWindow& self, py::object position) {
            camera(self).attr("SetFocalPoint")(position);
          },
          py::arg("position") = origin, "Turn the camera towards position (metres).")
      .def("render", &renderWorkspace,
           "One frame update: place every element, refresh the live point cloud and trajectory, "
           "then on screen handle events and draw.")
      .def(
          "_getRenderer", [](const WorkspaceWindow& self) { return renderer(self); },
          "The window's one vtkRenderer.")
      .def(
          "_createLights",
          [](WorkspaceWindow& self) {
            if (!self.ren) return self.core.createLights();
            for (const auto& light : WorkspaceViewer::lights()) {
              self.ren.attr("AddLight")(vtkToPython(light));
            }
          },
          "Add the 36 lights.")
      .def(
          "_createBackground",
          [](WorkspaceWindow& self) {
            if (!self.ren) return self.core.createBackground();
            self.ren.attr("GradientBackgroundOn")();
            self.ren.attr("SetBackground")(0.45, 0.5, 0.55);
            self.ren.attr("SetBackground2")(0.9, 0.95, 1);
          },
          "Set the gradient background.")
      .def(
          "_updateCameraView",
          [](WorkspaceWindow& self) {
            if (!self.cam) return self.core.updateCameraView();
            self.cam.attr("SetPosition")(1.6, -0.4, 1.4);
            self.cam.attr("SetFocalPoint")(0, 0, 0.1);
            self.cam.attr("SetViewUp")(0, 0, 1);
          },
          "Set the initial camera position, focal point and view-up.")
      .def("_refreshWorkspace", &refreshWorkspace, "Rebuild the scene from the project.")
      .def("_addItems", &addItems, py::arg("item"), "Add a node and its child nodes to the scene.")
      .def("_updateVisualFrames", &updateVisualFrames,
           "Place every element of the cell's link tree.")
      .def("_updatePointCloud", &updatePointCloud, "Show the live state's point cloud.")
      .def("_updateGraspableItems", [](WorkspaceWindow&) {}, "Nothing.")
      .def("_updatePlacementRegions", [](WorkspaceWindow&) {}, "Nothing.")
      .def("_updateGoalCandidates", [](WorkspaceWindow&) {}, "Nothing.")
      .def("_updateToolTrajectories", &updateToolTrajectories,
           "Show the live state's planned tool positions.")
      .def("_updateToolForces", [](WorkspaceWindow&) {}, "Nothing.")
      .def_property(
          "_ren", &renderer, &assignRenderer,
          "The window's one vtkRenderer (or any object offering the renderer operations used).")
      .def_property(
          "_cam", &camera, &assignCamera,
          "The camera the camera operations act on: the renderer's active camera, taken at "
          "construction (or any object offering the camera operations used).")
      .def_property(
          "_actors", [](const WorkspaceWindow& self) { return self.actors.list; },
          [](WorkspaceWindow& self, py::object actors) { self.actors.assign(std::move(actors)); },
          "The list of the scene's actors, in the order added; a refresh removes what it holds "
          "from the renderer and starts a new one.")
      .def_property(
          "_trajectory",
          [](const WorkspaceWindow& self) {
            return self.trajectory ? self.trajectory : py::cast(self.core.trajectory());
          },
          [](WorkspaceWindow& self, py::object element) { self.trajectory = std::move(element); },
          "The trajectory element (any object with setPositions), or None; refreshed at every "
          "frame update.")
      .def_property(
          "_pointcloud",
          [](const WorkspaceWindow& self) {
            return self.pointcloud ? self.pointcloud : py::cast(self.core.pointcloud());
          },
          [](WorkspaceWindow& self, py::object element) { self.pointcloud = std::move(element); },
          "The point-cloud element (any object with setPoints), or None; refreshed at every "
          "frame update.");
  defineWindowOperations(workspace_viewer);
  std::vector<CopiedAttribute<WorkspaceWindow>> workspace_parts = copiedWindowParts<WorkspaceWindow>();
  workspace_parts.insert(
      workspace_parts.end(),
      {{"_ren", [](WorkspaceWindow& self) { return renderer(self); }, &assignRenderer},
       {"_cam", [](WorkspaceWindow& self) { return camera(self); }, &assignCamera},
       {"_actors", [](WorkspaceWindow& self) { return self.actors.list; },
        [](WorkspaceWindow& self, py::handle actors) {
          self.actors.assign(py::reinterpret_borrow<py::object>(actors));
        }},
       {"_trajectory",
        [](WorkspaceWindow& self) {
          return self.trajectory ? self.trajectory : py::cast(self.core.trajectory());
        },
        [](WorkspaceWindow& self, py::handle element) {
          self.trajectory = py::reinterpret_borrow<py::object>(element);
        }},
       {"_pointcloud",
        [](WorkspaceWindow& self) {
          return self.pointcloud ? self.pointcloud : py::cast(self.core.pointcloud());
        },
        [](WorkspaceWindow& self, py::handle element) {
          self.pointcloud = py::reinterpret_borrow<py::object>(element);
        }}});
  defCopies(
      workspace_viewer,
      [](bool, const py::dict& state) {
        return std::make_unique<WorkspaceWindow>(copiedSize<WorkspaceWindow>(state),
                                                 WorkspaceViewer::DeferredSetup{});
      },
      std::move(workspace_parts));

  // --- ImageViewer -------------------------------------------------------------------------------
  py::class_<ImageWindow> image_viewer(m, "ImageViewer", py::dynamic_attr(),
                                      "Window of the cameras' live images, two slots per camera.");
  image_viewer_type = reinterpret_cast<PyTypeObject*>(image_viewer.ptr());
  image_viewer
      .def(py::init([](py::handle size) {
             auto self = madeWithSize<ImageWindow>(size, [](const WindowSize& checked) {
               return std::make_unique<ImageWindow>(checked);
             });
             self->project = newProject();
             return self;
           }),
           py::arg("size") = py::make_tuple(800, 600), "Window of size (width, height) pixels.")
      .def(
          "setProject",
          [](py::handle py_self, py::object project) {
            py::cast<ImageWindow&>(py_self).project = std::move(project);
            if (isSubclass(py_self, image_viewer_type)) {
              py_self.attr("_refreshProject")();
            } else {
              refreshProject(py::cast<ImageWindow&>(py_self));
            }
          },
          py::arg("project"), "Show project; rebuilds the grid for its cameras.")
      .def("render", &renderImages,
           "One frame update: the live images into the slots, then on screen events and drawing.")
      .def(
          "_getRenderer",
          [](const ImageWindow& self) {
            const auto& renderers = self.core.renderers();
            return renderers.empty() ? py::none() : vtkToPython(renderers.front());
          },
          "The first cell's renderer, or None without cells.")
      .def("_refreshProject", &refreshProject, "Rebuild the grid of cells and slots.")
      .def("_updateImages", &updateImages, "Copy the live images into the slots.")
      .def_property(
          "_renderers", [](const ImageWindow& self) { return self.renderers.list; },
          [](ImageWindow& self, py::object list) { self.renderers.assign(std::move(list)); },
          "The list of the cells' renderers, row by row from the top left; a grid build removes "
          "what it holds from the window and starts a new one.")
      .def_property(
          "_image_data", [](const ImageWindow& self) { return self.image_data.list; },
          [](ImageWindow& self, py::object list) { self.image_data.assign(std::move(list)); },
          "The list of the slots' vtkImageData, which each frame update fills in order.")
      .def_property(
          "_actors", [](const ImageWindow& self) { return self.actors.list; },
          [](ImageWindow& self, py::object list) { self.actors.assign(std::move(list)); },
          "The list of the slots' 2-D actors; a grid build removes each from the renderer of "
          "_renderers at its index.");
  defineWindowOperations(image_viewer);
  std::vector<CopiedAttribute<ImageWindow>> image_parts = copiedWindowParts<ImageWindow>();
  image_parts.insert(
      image_parts.end(),
      {{"_renderers", [](ImageWindow& self) { return self.renderers.list; },
        [](ImageWindow& self, py::handle list) {
          self.renderers.assign(py::reinterpret_borrow<py::object>(list));
        }},
       {"_image_data", [](ImageWindow& self) { return self.image_data.list; },
        [](ImageWindow& self, py::handle list) {
          self.image_data.assign(py::reinterpret_borrow<py::object>(list));
        }},
       {"_actors", [](ImageWindow& self) { return self.actors.list; },
        [](ImageWindow& self, py::handle list) {
          self.actors.assign(py::reinterpret_borrow<py::object>(list));
        }}});
  defCopies(
      image_viewer,
      [](bool, const py::dict& state) {
        return std::make_unique<ImageWindow>(copiedSize<ImageWindow>(state));
      },
      std::move(image_parts));
  collectable<&windowRoot>(workspace_viewer);
  collectable<&imageWindowRoot>(image_viewer);
}
