// pelmora.visual: the visual elements, each wrapping one VTK actor, and the visual group.

#include <cstring>
#include <optional>
#include <vector>

#include <pybind11/pybind11.h>
#include <vtkAbstractPolyDataReader.h>
#include <vtkAlgorithm.h>
#include <vtkAlgorithmOutput.h>
#include <vtkAxesActor.h>
#include <vtkCellArray.h>
#include <vtkCubeSource.h>
#include <vtkGlyph3DMapper.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPoints.h>
#include <vtkPolyLine.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProp3D.h>
#include <vtkSTLReader.h>
#include <vtkTransform.h>
#include <vtkTubeFilter.h>

#include "bindings/common/copies.hpp"
#include "bindings/common/cycles.hpp"
#include "bindings/common/keep_alive.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/numpy.hpp"
#include "bindings/common/records.hpp"
#include "bindings/common/stand_in.hpp"
#include "bindings/common/toolkit.hpp"
#include "bindings/common/vtk.hpp"
#include "common/errors.hpp"
#include "common/memory.hpp"
#include "common/script_subclass.hpp"
#include "geometry/conversions.hpp"
#include "geometry/pose.hpp"
#include "visual/mesh.hpp"
#include "visual/visual.hpp"

namespace py = pybind11;
using namespace pelmora;
using namespace pelmora::bind;

namespace {

// The module itself: LARGE_FLOAT is read from its namespace at each call.
PyObject* visual_module = nullptr;

// Looks the attribute up in the module at each call and returns the Python object as it is, not a
// double. VisualCoordinate._getBounds therefore hands scripts the same kind of number they put
// there, while boundsOfObjects converts it. The module pointer has to be set before the first
// call.
py::object largeFloatObject() {
  return py::reinterpret_borrow<py::object>(visual_module).attr("LARGE_FLOAT");
}

// Anything with position() and orientation(), as a Pose offers them; a script's Pose subclass is
// read through its own operations, and a script's Pose._AnglesToAngleAndAxis splits the rotation.
Pose poseArg(py::handle pose) {
  // Tested before the exact-Pose shortcut, because a replaced angle-and-axis function has to take
  // effect for plain Pose objects too. The orientation is passed on as the object the script
  // returned, and rotationThroughAngleAndAxis makes the rotation from it.
  if (angleAndAxisReplaced()) {
    Pose placed;
    placed.setPosition(arrayLike3(pose.attr("position")()));
    placed.setRotation(rotationThroughAngleAndAxis(pose.attr("orientation")()));
    return placed;
  }
  // An exact Pose is copied in C++ without calling its Python methods. A subclass fails this test
  // on purpose: it may override position() or orientation(), and the shortcut would skip those.
  if (isExactPose(pose)) return py::cast<const Pose&>(pose);
  const Eigen::Vector3d position = arrayLike3(pose.attr("position")());
  const Eigen::Vector3d orientation = arrayLike3(pose.attr("orientation")());
  return Pose(position, orientation);
}

// Takes linear() as the rotation, which holds because an Isometry3d stands for rotation and
// translation alone. A transform with scale or shear must not be passed through here.
Pose poseOfTransform(const Eigen::Isometry3d& transform) {
  Pose pose;
  pose.setPosition(transform.translation());
  pose.setRotation(transform.linear());
  return pose;
}

// An element without geometry gives None rather than six numbers, so Python callers have to test
// for it before indexing. optionalBoundsFromPython is the way back and maps None to an empty
// optional again.
py::object boundsToPython(const std::optional<Bounds>& bounds) {
  if (!bounds) return py::none();
  py::list out(6);
  for (std::size_t i = 0; i < 6; ++i) out[i] = py::float_((*bounds)[i]);
  return std::move(out);
}

// Items 0..5 by subscription (IndexError for a short sequence), each as a float.
Bounds boundsFromPython(py::handle values) {
  Bounds out{};
  for (Py_ssize_t i = 0; i < 6; ++i) {
    py::object index = py::int_(i);
    PyObject* item = PyObject_GetItem(values.ptr(), index.ptr());
    if (!item) throw py::error_already_set();
    out[i] = toDouble(py::reinterpret_steal<py::object>(item));
  }
  return out;
}

std::optional<Bounds> optionalBoundsFromPython(py::handle values) {
  if (values.is_none()) return std::nullopt;
  return boundsFromPython(values);
}

// Three values of one point: a float64 or float32 vector read through the buffer protocol, or any
// sequence of exactly three numbers.
void appendPoint(py::handle item, std::vector<double>& out) {
  // The buffer path reads the three numbers without making a Python object for each, which counts
  // in large clouds. Whatever it does not accept, such as an integer array, falls through to the
  // sequence path below instead of failing here.
  if (PyObject_CheckBuffer(item.ptr())) {
    Py_buffer view;
    // PyBUF_RECORDS_RO asks for the format and the strides and accepts read-only memory. Slices
    // with gaps and arrays marked as not writable are therefore read here as well.
    if (PyObject_GetBuffer(item.ptr(), &view, PyBUF_RECORDS_RO) == 0) {
      bool done = false;
      // By the buffer protocol a null format means unsigned bytes, hence "B", which matches
      // neither test below. One leading byte-order mark is skipped: "<d" becomes "d", while ">d"
      // keeps its mark, matches nothing and is read item by item.
      const char* format = view.format ? view.format : "B";
      if (*format == '@' || *format == '=' || *format == '<') ++format;
      const bool is_double = std::strcmp(format, "d") == 0;
      const bool is_float = std::strcmp(format, "f") == 0;
      // The shape must be exactly three values in one dimension. An array of shape (1, 3) has two
      // dimensions, so it goes to the sequence path, where its length of 1 is turned down.
      if (view.ndim == 1 && view.shape[0] == 3 && (is_double || is_float)) {
        const char* base = static_cast<const char*>(view.buf);
        for (int k = 0; k < 3; ++k) {
          // Steps by the stride, not by the size of a value. For a column of a row-major 3x3
          // float64 array the stride is 24 bytes, so the values lie at 0, 24 and 48. The bytes are
          // copied with memcpy because a buffer need not be aligned for double or float.
          const char* p = base + k * view.strides[0];
          if (is_double) {
            double v;
            std::memcpy(&v, p, sizeof v);
            out.push_back(v);
          } else {
            float v;
            std::memcpy(&v, p, sizeof v);
            out.push_back(v);
          }
        }
        done = true;
      }
      // Released on both ways out, before the return and before the fall-through to the sequence
      // path. A view left open would keep the exporter locked; a numpy array, for instance,
      // refuses to be resized meanwhile.
      PyBuffer_Release(&view);
      if (done) return;
    } else {
      // A failed buffer request leaves a Python exception set. It has to be cleared before the C
      // API calls below, which would otherwise run with an error pending.
      PyErr_Clear();
    }
  }
  const Py_ssize_t length = PyObject_Length(item.ptr());
  if (length < 0) throw py::error_already_set();
  PELMORA_PRECONDITION(length == 3);
  // Tested apart from the precondition, so that a wrong count cannot reach the loop where the
  // precondition lets it past. A pair then ends in the TypeError "got 2 values"; without the test
  // a fourth value would be dropped without notice.
  if (length != 3) {
    throw py::type_error("InsertNextPoint argument 1: expected a sequence of 3 values, got " +
                         std::to_string(length) + " values");
  }
  for (Py_ssize_t k = 0; k < 3; ++k) {
    PyObject* value = PySequence_GetItem(item.ptr(), k);
    if (!value) throw py::error_already_set();
    out.push_back(toDouble(py::reinterpret_steal<py::object>(value)));
  }
}

// Every point collected before anything is drawn, so a bad item leaves the former picture.
std::vector<double> pointsArg(py::handle points, const char* argument) {
  py::list list = argList(points, argument);
  std::vector<double> xyz;
  // A size hint that saves reallocations: 1000 points reserve 3000 doubles. The vector still grows
  // by push_back, so a list that changes length during the loop does no harm.
  xyz.reserve(3 * static_cast<std::size_t>(PyList_GET_SIZE(list.ptr())));
  // The list is re-measured at every step: an item's __len__ may change it.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
    // PyList_GET_ITEM gives a borrowed reference. The item is held for the whole of appendPoint,
    // since its __len__ or __getitem__ may run script code that removes it from the list.
    py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i));
    appendPoint(item, xyz);
  }
  return xyz;
}

// An element whose actor is any object but a VTK prop (a script's own actor class): the element
// keeps the object as it is and reaches it through the operations it uses (SetVisibility,
// SetUserTransform, GetProperty, GetBounds, SetMapper), looked up at each use, so an object that
// lacks one fails there with its AttributeError. The core holds no VTK actor for it and never
// builds one. Which kind an element is, is decided once, when it is made.
class ScriptActor : public HeldStandIn<VisualElement> {
 public:
  explicit ScriptActor(py::handle actor) : HeldStandIn(actor, DeferActor{}) {}

  // These overrides serve the core's virtual calls. The Python methods call placeActor() and
  // actorBounds() directly instead: in a script's subclass the virtual setPose() leads back to the
  // Python setPose, and going through it from _setPose would recurse without end.
  void setPose(const Pose& pose) override { placeActor(pose); }
  void place(const Eigen::Isometry3d& world) override { placeActor(poseOfTransform(world)); }
  std::optional<Bounds> bounds() const override { return actorBounds(); }

  // A new transform at every placement: whether anything but the actor holds the former one
  // cannot be told of a script's object, so none is ever reused.
  void placeActor(const Pose& pose) const {
    vtkSmartPointer<vtkTransform> transform = placementTransform(pose);
    // Taken here because the core may place elements from a thread that does not hold the
    // interpreter lock; taking it again where the caller already has it is harmless. The transform
    // is built before, as that needs no Python.
    py::gil_scoped_acquire gil;
    object_->attr("SetUserTransform")(vtkToPython(transform));
  }
  std::optional<Bounds> actorBounds() const {
    py::gil_scoped_acquire gil;
    return optionalBoundsFromPython(object_->attr("GetBounds")());
  }

 protected:
  // Where the core would need the actor as a VTK prop.
  vtkSmartPointer<vtkProp3D> makeActor() const override {
    throw TypeError(std::string("the element's actor is a ") + Py_TYPE(object_->ptr())->tp_name +
                    ", not a VTK prop");
  }
};

// The element's actor when it is a script's object (null for a VTK prop the core holds). One
// pointer test for an element whose VTK actor is built.
const ScriptActor* scriptActorOf(const VisualElement& element) {
  // A core element whose VTK actor is not built yet also gets past this test; the cast below then
  // gives null for it. Null therefore means "use the core's own operations", whether or not the
  // actor exists already.
  if (element.hasActor()) return nullptr;
  return dynamic_cast<const ScriptActor*>(&element);
}

py::object actorObject(const VisualElement& element) {
  // The script's object is looked for first, because ScriptActor has no VTK prop to give and its
  // makeActor() throws a TypeError.
  if (const ScriptActor* own = scriptActorOf(element)) return own->object();
  return vtkToPython(element.actor());
}

// A script subclass of an element: the operations the core calls on every element route to the
// script's own definitions. Placing goes through the object's setPose, which reaches a script's
// _setPose as well. Bound is the element's class as the module binds it.
template <class Base, class Bound = Base>
class ScriptElement : public Base, public ScriptSubclass {
 public:
  using Base::Base;

  void setPose(const Pose& pose) override {
    // The Pose is made inside a lambda, so that no Python object is built when the script
    // overrides neither setPose nor _setPose. In that case the call ends in Base::setPose without
    // leaving C++.
    if (!placeThroughScript([&] { return py::cast(pose); })) Base::setPose(pose);
  }

  void place(const Eigen::Isometry3d& world) override {
    if (!placeThroughScript([&] { return py::cast(poseOfTransform(world)); })) Base::place(world);
  }

  std::optional<Bounds> bounds() const override {
    {
      py::gil_scoped_acquire gil;
      // The lookup uses the Bound pointer, since pybind11 knows the instance by its registered
      // class; Base may be ScriptActor, which is not bound. The inner block ends before
      // Base::bounds(), so the lock taken here is given back first.
      if (py::function f = py::get_override(static_cast<const Bound*>(this), "_getBounds")) {
        return optionalBoundsFromPython(f());
      }
    }
    return Base::bounds();
  }

 private:
  template <class MakePose>
  bool placeThroughScript(MakePose&& make_pose) {
    py::gil_scoped_acquire gil;
    const auto* self = static_cast<const Bound*>(this);
    // False tells the caller to place the element in C++. That also happens for virtual calls made
    // while the element is still being constructed: the instance is registered with pybind11 only
    // afterwards, in installElement, so no override is found yet.
    if (!py::get_override(self, "setPose") && !py::get_override(self, "_setPose")) return false;
    py::handle object = py::detail::get_object_handle(self, py::detail::get_type_info(typeid(Bound)));
    if (!object) return false;
    // Calls setPose even when the script defines only _setPose: the bound setPose sends each
    // subclass on to self._setPose, so one call serves both cases. Calling _setPose directly would
    // skip a script's setPose.
    object.attr("setPose")(py::arg("pose") = make_pose());
    return true;
  }
};

// Elements whose constructor calls operations a script may override: the core builds the element
// whole (of class Made, bound as T); for a script's subclass, after(self) then makes those calls
// through the object.
template <class T, class Made = T, class... A>
void installElement(py::detail::value_and_holder& v_h, void (*after)(py::handle), A&&... args) {
  // The Python type of the new instance differs from the registered type exactly when a script's
  // subclass is being made. Only then is the ScriptElement wrapper used; plain instances get Made
  // itself and pay for no override lookups.
  const bool script = Py_TYPE(v_h.inst) != v_h.type->type;
  std::shared_ptr<T> holder =
      script ? std::shared_ptr<T>(std::make_shared<ScriptElement<Made, T>>(std::forward<A>(args)...))
             : std::shared_ptr<T>(std::make_shared<Made>(std::forward<A>(args)...));
  // The order matters. The value pointer is taken from the shared_ptr<T>, so it points to the
  // registered class even when Made is ScriptActor. init_instance then registers the object and
  // shares the holder, and only after that may Python methods be called on it.
  v_h.value_ptr() = holder.get();
  v_h.type->init_instance(v_h.inst, &holder);
  // Runs last because the callback calls methods on the Python object, which needs a registered
  // instance to convert back to C++. If it throws, the constructor call fails in Python with that
  // error.
  if (script && after) after(py::handle(reinterpret_cast<PyObject*>(v_h.inst)));
}

// The element's own actor, whatever a script's _getActor answers.
py::object ownActor(py::handle self) {
  return py::type::of<VisualElement>().attr("_getActor")(self);
}

// A script's live element hands its mapper and style to the actor its _getActor gives, fetched
// anew for each call.
void styleScriptLiveActor(py::handle self) {
  // Passed to installElement as the last step for trajectories and point clouds. It copies mapper,
  // colour and opacity from the actor the core built. When the subclass does not override
  // _getActor, source and target are the same actor and the calls set the values it already has.
  py::object own = ownActor(self);
  py::object property = own.attr("GetProperty")();
  self.attr("_getActor")().attr("SetMapper")(own.attr("GetMapper")());
  self.attr("_getActor")().attr("GetProperty")().attr("SetColor")(property.attr("GetColor")());
  self.attr("_getActor")().attr("GetProperty")().attr("SetOpacity")(property.attr("GetOpacity")());
}

// The offset object itself: a Pose, or whatever a script assigned.
py::object offsetObject(const OffsetElement& element) {
  // A HeldPose stands in for an object assigned by a script, so the getter answers with that very
  // object. Otherwise the shared_ptr itself is cast, which makes the Python Pose share the
  // element's offset rather than copy it.
  if (const auto* held = dynamic_cast<const HeldPose*>(element.offset().get())) {
    return held->object();
  }
  return py::cast(element.offset());
}

// `_offset` is a plain attribute: the Pose handed out is the element's own, so an in-place change
// moves the element at its next placement; any object assigned is composed through its own
// operations there.
template <class E>
void defOffset(py::class_<E, ScriptElement<E>, VisualElement, std::shared_ptr<E>>& cls) {
  cls.def_property(
      "_offset",
      [](E& self) {
        // Called before the pose is handed out, since from then on a script can change it in place
        // without passing through setOffset().
        self.shareOffset();
        return offsetObject(self);
      },
      [](E& self, py::handle offset) { self.setOffset(holdAnyPose(offset)); },
      "The placement relative to the pose given to setPose.");
}

// setPose of an element drawn at an offset: the pose composed with the offset (through a Pose's
// own composition, which a script's subclass may override), placed with _setPose.
template <class E>
py::object offsetSetPose(py::handle self, py::handle pose) {
  E& element = py::cast<E&>(self);
  const bool script = isScriptSubclass(element);
  // The direct path needs all three conditions: no subclass whose _setPose must be called, no Pose
  // subclass with its own composition, and no replaced angle-and-axis function. The qualified call
  // then goes past virtual dispatch.
  if (!script && isExactPose(pose) && !angleAndAxisReplaced()) {
    element.E::setPose(py::cast<const Pose&>(pose));
    return py::none();
  }
  // Any pose given: its own @ composes (an object without one is the operator's TypeError).
  py::object composed = matmul(pose, offsetObject(element));
  if (script) return self.attr("_setPose")(py::arg("pose") = composed);
  // Uses applyPose(), because composed already holds the offset and setPose() would add it again.
  // With pure translations, a pose at x = 2 and an offset of x = 1 compose to x = 3; a second
  // composition would give 4.
  element.applyPose(poseArg(composed));
  return py::none();
}

// Meshes are read by the core's own parser, never by VTK's readers: a VTK mesh reader given as a
// source stands for the file it names.
vtkPolyData* ownMeshOf(vtkAlgorithm* source, vtkSmartPointer<vtkPolyData>& keep) {
  // A null result means the algorithm is not a mesh reader and is to be drawn as it is. IsA also
  // accepts subclasses of the three readers, and all three derive from vtkAbstractPolyDataReader,
  // which the static_cast below relies on.
  if (!source->IsA("vtkSTLReader") && !source->IsA("vtkOBJReader") && !source->IsA("vtkPLYReader")) {
    return nullptr;
  }
  const char* file = static_cast<vtkAbstractPolyDataReader*>(source)->GetFileName();
  // The caller's smart pointer owns the mesh, so the returned raw pointer is good only while keep
  // lives. GetFileName() is null for a reader without a file, and a std::string must not be built
  // from null.
  keep = loadMesh(file ? file : "");
  return keep;
}

// The joint bounds of any iterable of objects with _getBounds, folded into the empty bounds.
Bounds boundsOfObjects(py::handle elements) {
  const double e = toDouble(largeFloatObject());
  // Each minimum starts at e and each maximum at -e, so the first real extent replaces both. If
  // the iterable is empty, or its items all answer None, these inverted values are returned
  // unchanged and mark the result as empty.
  Bounds bounds{e, -e, e, -e, e, -e};
  for (py::handle item : elements) {
    // Asks through Python, so a script's _getBounds counts. None is skipped instead of folded in,
    // and an object without the method ends the whole call with its AttributeError.
    if (const auto b = optionalBoundsFromPython(item.attr("_getBounds")())) foldBounds(bounds, *b);
  }
  return bounds;
}

// A group's attribute a script assigned, kept in its instance dictionary; null while none is.
py::object assignedAttribute(py::handle self, const char* name) {
  // Reads the instance dictionary directly. An ordinary attribute lookup would find the property
  // of the same name first, and its getter calls this function again. No dictionary is created
  // where the object has none yet.
  PyObject** dict = _PyObject_GetDictPtr(self.ptr());
  if (!dict || !*dict || PyDict_GET_SIZE(*dict) == 0) return py::object();
  PyObject* value = PyDict_GetItemString(*dict, name);
  // Only absence gives a null object. A None assigned by a script counts as assigned, because
  // callers test the pointer and not the Python truth value.
  return value ? py::reinterpret_borrow<py::object>(value) : py::object();
}

// A VTK member of an element: what a script assigned (kept in the instance dictionary), else the
// core's own object. The operations that read it use an assigned one through its own methods.
template <class E, class Cls, class Get>
void defMember(Cls& cls, const char* name, Get get, const char* doc) {
  // A property wins over an entry of the same name in the instance dictionary, so the getter has
  // to look there itself. Instances have that dictionary through VisualElement's
  // py::dynamic_attr(). The lambdas keep the name as a bare pointer, so it must be a string
  // literal.
  cls.def_property(
      name,
      [name, get](py::handle self) -> py::object {
        if (py::object assigned = assignedAttribute(self, name)) return assigned;
        return py::cast(get(py::cast<const E&>(self)));
      },
      [name](py::handle self, py::handle value) { self.attr("__dict__")[name] = value; }, doc);
}

// Whether a script assigned any of the named members: one test of an empty dictionary while none.
bool anyAssigned(py::handle self, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (assignedAttribute(self, name)) return true;
  }
  return false;
}

vtkSmartPointer<vtkPoints> newPoints(const std::vector<double>& xyz) {
  auto points = vtkSmartPointer<vtkPoints>::New();
  // Comparing i + 2 with the size avoids subtracting from an unsigned zero, so an empty vector
  // adds no points. Six values give two points, starting at index 0 and index 3.
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) points->InsertNextPoint(&xyz[i]);
  return points;
}

// A group made from Python keeps the caller's list itself: elements the caller later appends
// count, and any object with _getBounds serves as an element. A list the cycle collector cleared
// (None) holds nothing.
class ListGroup : public VisualGroup, public HoldsPython {
 public:
  explicit ListGroup(py::list list) : list_(std::move(list)) {}

  const py::object& list() const { return list_.get(); }
  // Shows the held list to the walk, so that a reference cycle running through it, such as a list
  // item that refers back to the group, can be found.
  void pythonRefs(CoreWalk& walk) const override { walk.python(list_.slot()); }

  std::vector<std::shared_ptr<VisualElement>> elements() const override {
    py::gil_scoped_acquire gil;
    std::vector<std::shared_ptr<VisualElement>> out{boundingBox()};
    for (Py_ssize_t i = 0; i < size(); ++i) {
      py::handle item = PyList_GET_ITEM(list_->ptr(), i);
      // Items that are not VisualElement objects are left out, as this vector cannot carry them.
      // They still count in getBounds() and appear in the Python elements(), which both work on
      // the list's objects themselves.
      if (py::isinstance<VisualElement>(item)) out.push_back(holdWithPython<VisualElement>(item));
    }
    return out;
  }

  Bounds getBounds() const override {
    py::gil_scoped_acquire gil;
    // Only the list's items are asked, not the bounding box that elements() puts first. The box is
    // fitted to this result, so including its former extent would keep it from ever shrinking.
    return boundsOfObjects(PyList_Check(list_->ptr()) ? list_.get() : py::list());
  }

 private:
  Py_ssize_t size() const { return PyList_Check(list_->ptr()) ? PyList_GET_SIZE(list_->ptr()) : 0; }

  KeptPython<> list_;
};

// Reads a mesh into the core's cache without the interpreter lock, so other threads run meanwhile;
// the element then takes it from the cache under the lock. Failures are left for that second call
// to report, in its own order of checks.
void prefetchMesh(const std::string& path) {
  // Until this object goes out of scope no Python object may be touched here. The path is a C++
  // string, taken out of Python by the callers beforehand.
  py::gil_scoped_release release;
  try {
    loadMesh(path);
  } catch (const std::exception&) {
  }
}

template <class Element>
py::object modelObject(py::handle self) {
  const Element& element = py::cast<const Element&>(self);
  // The Python message is kept together with the model's version. While the version stays the
  // same, the same object is handed out again; once the core takes another model the versions
  // differ and a new message is made from the core's copy.
  if (py::object kept = rememberedModel(self, element.modelVersion())) return kept;
  py::object model = messageToPython(element.model());
  rememberModel(self, element.modelVersion(), model);
  return model;
}

// `_model` is a plain attribute: what a script assigns is what _getModel and filename() read,
// until the next _setModel replaces it.
template <class Element>
void assignModel(py::handle self, py::handle model) {
  // Stored under the current version, so the next read finds it. The core's own model is not
  // changed, and neither is the geometry: the drawing still shows what the last _setModel built.
  rememberModel(self, py::cast<const Element&>(self).modelVersion(), model);
}

template <class Element, class Call>
void takeModel(py::handle self, py::handle model, Call&& call) {
  Element& element = py::cast<Element&>(self);
  // The version tells whether a call that threw had already taken the new model, for example
  // before its mesh failed to load. If it had, the caller's message is remembered all the same, so
  // that Python and the core agree; if not, the former message stays.
  const std::uint64_t before = element.modelVersion();
  try {
    call(element);
  } catch (...) {
    if (element.modelVersion() != before) rememberModel(self, element.modelVersion(), model);
    throw;
  }
  rememberModel(self, element.modelVersion(), model);
}

std::string colorArg(py::handle color) { return argStr(color, "color"); }

// A builder's new source goes to the element's _setShapeSource (a script's, where it has one).
void buildPrimitive(py::handle self, vtkSmartPointer<vtkAlgorithm> source) {
  auto& obstacle = py::cast<VisualObstacle&>(self);
  if (!isScriptSubclass(obstacle)) return obstacle.setShapeSource(source);
  self.attr("_setShapeSource")(py::arg("source") = source);
}

}  // namespace

PELMORA_MODULE(visual, m) {
  importModules({"pelmora.conversions", "pelmora.pose"});
  importVtkModules({"vtkmodules.vtkCommonCore", "vtkmodules.vtkCommonDataModel",
                    "vtkmodules.vtkCommonTransforms", "vtkmodules.vtkCommonColor",
                    "vtkmodules.vtkFiltersCore", "vtkmodules.vtkFiltersGeneral",
                    "vtkmodules.vtkFiltersSources", "vtkmodules.vtkIOCore",
                    "vtkmodules.vtkIOGeometry", "vtkmodules.vtkIOPLY",
                    "vtkmodules.vtkRenderingCore", "vtkmodules.vtkRenderingAnnotation"});
  // Set before the bindings below are defined, since largeFloatObject() uses it unchecked.
  visual_module = m.ptr();
  m.doc() = "Visual elements (coordinate frames, boxes, meshes, obstacles, trajectories, point "
            "clouds), each wrapping one VTK actor, and the visual group.";

  // The names the module works with, bound in its namespace.
  m.attr("List") = py::module_::import("typing").attr("List");
  m.attr("os") = py::module_::import("os");
  m.attr("np") = py::module_::import("numpy");
  const std::pair<const char*, const char*> vtk_names[] = {
      {"vtkmodules.vtkRenderingCore", "vtkActor"},
      {"vtkmodules.vtkRenderingAnnotation", "vtkAxesActor"},
      {"vtkmodules.vtkIOCore", "vtkAbstractPolyDataReader"},
      {"vtkmodules.vtkRenderingCore", "vtkPolyDataMapper"},
      {"vtkmodules.vtkCommonTransforms", "vtkTransform"},
      {"vtkmodules.vtkIOGeometry", "vtkOBJReader"},
      {"vtkmodules.vtkIOPLY", "vtkPLYReader"},
      {"vtkmodules.vtkIOGeometry", "vtkSTLReader"},
      {"vtkmodules.vtkFiltersSources", "vtkCubeSource"},
      {"vtkmodules.vtkFiltersSources", "vtkSphereSource"},
      {"vtkmodules.vtkFiltersSources", "vtkCylinderSource"},
      {"vtkmodules.vtkFiltersSources", "vtkCapsuleSource"},
      {"vtkmodules.vtkCommonDataModel", "vtkPolyData"},
      {"vtkmodules.vtkFiltersCore", "vtkTubeFilter"},
      {"vtkmodules.vtkCommonColor", "vtkNamedColors"},
      {"vtkmodules.vtkCommonDataModel", "vtkPolyLine"},
      {"vtkmodules.vtkCommonCore", "vtkPoints"},
      {"vtkmodules.vtkCommonDataModel", "vtkCellArray"},
      {"vtkmodules.vtkFiltersCore", "vtkGlyph3D"},
      {"vtkmodules.vtkFiltersGeneral", "vtkTransformPolyDataFilter"},
      {"vtkmodules.vtkRenderingCore", "vtkGlyph3DMapper"},
  };
  // These names are there for scripts that use them from this module. The methods below work with
  // the C++ classes directly, so rebinding one of the VTK names does not change what they build.
  for (const auto& [module, name] : vtk_names) {
    m.attr(name) = py::module_::import(module).attr(name);
  }
  m.attr("shape_pb2") = py::module_::import("harlix.api.shape_pb2");
  m.attr("material_pb2") = py::module_::import("harlix.api.material_pb2");
  m.attr("LARGE_FLOAT") = py::module_::import("pelmora.constants").attr("LARGE_FLOAT");
  // The core receives its number here, once, at import. A later change of the module's LARGE_FLOAT
  // reaches the functions that call largeFloatObject(), but not this copy.
  setLargeFloat(toDouble(m.attr("LARGE_FLOAT")));
  py::module_ conversions = py::module_::import("pelmora.conversions");
  m.attr("_pbToVector3") = conversions.attr("_pbToVector3");
  m.attr("_pbToPose3") = conversions.attr("_pbToPose3");
  m.attr("Pose") = py::module_::import("pelmora.pose").attr("Pose");

  // --- VisualElement -------------------------------------------------------------------------
  py::class_<VisualElement, ScriptElement<VisualElement>, std::shared_ptr<VisualElement>> element(
      m, "VisualElement", py::dynamic_attr(), "A drawable thing wrapping exactly one actor.");
  element
      .def(
          "__init__",
          [](py::detail::value_and_holder& v_h, py::handle actor) {
            // Decides the kind of element. A vtkActor gives an element the core drives itself. An
            // object from outside VTK, or a VTK object that is no vtkProp3D, such as a vtkActor2D,
            // is kept as a ScriptActor and used through its Python methods.
            if (auto* prop = dynamic_cast<vtkProp3D*>(vtkFromPython(actor))) {
              installElement<VisualElement>(v_h, nullptr, vtkSmartPointer<vtkProp3D>(prop));
            } else {
              installElement<VisualElement, ScriptActor>(v_h, nullptr, actor);
            }
          },
          py::detail::is_new_style_constructor(), py::arg("actor"),
          "Element wrapping actor for its whole life: a VTK prop, or any object offering the "
          "actor operations the element uses.")
      .def(
          "show",
          [](VisualElement& self, py::handle show) {
            if (const ScriptActor* own = scriptActorOf(self)) {
              // The script's actor receives the argument untouched, whatever its type, while the
              // core path converts it to bool first.
              own->object().attr("SetVisibility")(show);
            } else {
              self.show(toBool(show));
            }
          },
          py::arg("show") = true, "Show (true) or hide (false) the element.")
      .def(
          "setPose",
          [](py::handle self, py::handle pose) -> py::object {
            auto& element = py::cast<VisualElement&>(self);
            // A subclass goes to its _setPose whether or not it overrides that method, and what
            // _setPose returns is passed on. The bound _setPose places the actor without calling
            // setPose back, which ends the chain.
            if (isScriptSubclass(element)) return self.attr("_setPose")(py::arg("pose") = pose);
            if (const ScriptActor* own = scriptActorOf(element)) {
              own->placeActor(poseArg(pose));
            } else {
              element.VisualElement::setPose(poseArg(pose));
            }
            return py::none();
          },
          py::arg("pose"), "Place the element at pose, through _setPose.")
      .def("_getActor", &actorObject, "The wrapped actor, the same object on every call.")
      .def_property_readonly("_actor", &actorObject, "The wrapped actor.")
      .def(
          "_setMaterial",
          [](VisualElement& self, py::handle material) {
            msg::Material value;
            // The message is converted before an actor is looked at, so a wrong type fails with
            // the former material still in place.
            messageFromPython(material, value);
            const ScriptActor* own = scriptActorOf(self);
            if (!own) return self.setMaterial(value);
            // Settings are made one by one on the script's property object. If it lacks one of the
            // operations, those before it stay applied: without SetCoatStrength, colour, metallic
            // and roughness are already changed when the AttributeError arrives.
            py::object property = own->object().attr("GetProperty")();
            property.attr("SetInterpolationToPBR")();
            property.attr("SetColor")(value.base_rgb().red(), value.base_rgb().green(),
                                      value.base_rgb().blue());
            property.attr("SetMetallic")(value.metallic_coefficient());
            property.attr("SetRoughness")(value.roughness_coefficient());
            property.attr("SetCoatStrength")(value.coat_strength());
            property.attr("SetCoatRoughness")(value.coat_roughness());
            property.attr("SetCoatColor")(value.coat_rgb().red(), value.coat_rgb().green(),
                                          value.coat_rgb().blue());
            property.attr("SetBaseIOR")(value.base_ior());
            property.attr("SetCoatIOR")(value.coat_ior());
          },
          py::arg("material"), "Physically based shading from a material_pb2.Material.")
      .def(
          "_setBasicProperties",
          [](VisualElement& self, py::handle color_rgb, py::handle opacity) {
            const double alpha = toDouble(opacity);
            py::list rgb = argList(color_rgb, "color_rgb");
            if (const ScriptActor* own = scriptActorOf(self)) {
              // The colour's items go as they are (integers stay integers).
              py::object property = own->object().attr("GetProperty")();
              property.attr("SetInterpolationToFlat")();
              property.attr("SetColor")(rgb[0], rgb[1], rgb[2]);
              property.attr("SetOpacity")(alpha);
              return;
            }
            // Checked before the loop, so a short list fails with Python's own wording and changes
            // nothing. Longer lists pass: with [1, 0, 0, 0.5] the fourth item is not read, and the
            // opacity argument alone decides the transparency.
            if (PyList_GET_SIZE(rgb.ptr()) < 3) throw py::index_error("list index out of range");
            Eigen::Vector3d colour;
            for (int k = 0; k < 3; ++k) colour[k] = toDouble(rgb[k]);
            self.setBasicProperties(colour, alpha);
          },
          py::arg("color_rgb"), py::arg("opacity"),
          "Flat shading in the colour of the list's first three items at opacity.")
      .def(
          "_getBounds",
          [](const VisualElement& self) {
            if (const ScriptActor* own = scriptActorOf(self)) {
              return boundsToPython(own->actorBounds());
            }
            // The qualified call keeps a script's override out. The virtual bounds() would call
            // the subclass's _getBounds, and one that asks its base class would come back here,
            // over and over.
            return boundsToPython(self.VisualElement::bounds());
          },
          "The actor's bounds [xmin, xmax, ymin, ymax, zmin, zmax], or None.")
      .def(
          "_setPose",
          [](VisualElement& self, py::handle pose) {
            if (const ScriptActor* own = scriptActorOf(self)) return own->placeActor(poseArg(pose));
            self.applyPose(poseArg(pose));
          },
          py::arg("pose"), "Install pose on the actor as it is.")
      .def(
          "_setShapeSource",
          [](VisualElement& self, py::handle source, py::handle scale) {
            const double factor = toDouble(scale);
            auto* algorithm = dynamic_cast<vtkAlgorithm*>(vtkFromPython(source));
            if (!algorithm) {
              // Any object whose GetOutputPort yields poly data: draw that port's producer.
              py::object port = source.attr("GetOutputPort")();
              auto* output = dynamic_cast<vtkAlgorithmOutput*>(vtkFromPython(port));
              // Only the producer is passed on below, not the port number, and its first port is
              // what gets drawn. A port with another index would show the wrong output, so it is
              // refused, as is a port without a producer.
              if (!output || output->GetIndex() != 0 || !output->GetProducer()) {
                raiseResultType("vtkAlgorithmOutput of an algorithm's first port", port);
              }
              algorithm = output->GetProducer();
            }
            vtkSmartPointer<vtkPolyData> mesh;
            // mesh is filled as a side effect when the source is one of the mesh readers and owns
            // the data from here on. The same choice, loaded mesh or live algorithm, is then made
            // for a script's actor and for the core's own.
            const bool own_mesh = ownMeshOf(algorithm, mesh);
            if (const ScriptActor* own = scriptActorOf(self)) {
              requireMemory(kVtkBuildHeadroom);
              vtkSmartPointer<vtkPolyDataMapper> mapper =
                  own_mesh ? VisualElement::dataMapper(mesh, factor)
                           : VisualElement::sourceMapper(algorithm, factor);
              own->object().attr("SetMapper")(vtkToPython(mapper));
            } else if (own_mesh) {
              self.setShapeData(mesh, factor);
            } else {
              self.setShapeSource(algorithm, factor);
            }
          },
          py::arg("source"), py::arg("scale") = 0.0,
          "Draw source's output through a new mapper, scaled uniformly when scale > 0.");

  // --- VisualCoordinate ----------------------------------------------------------------------
  py::class_<VisualCoordinate, ScriptElement<VisualCoordinate>, VisualElement,
             std::shared_ptr<VisualCoordinate>>(m, "VisualCoordinate",
                                                "Coordinate frame: three axes from the origin.")
      .def(py::init(
               [](py::handle scale, py::handle thick) {
                 // Converted in a statement of its own because C++ does not fix the order in which
                 // arguments are evaluated. A bad scale is thus reported before a bad thick. The
                 // second factory does the same for Python subclasses.
                 const double length = toDouble(scale);
                 return std::make_shared<VisualCoordinate>(length, toBool(thick));
               },
               [](py::handle scale, py::handle thick) {
                 const double length = toDouble(scale);
                 return std::make_shared<ScriptElement<VisualCoordinate>>(length, toBool(thick));
               }),
           py::arg("scale") = 0.05, py::arg("thick") = true,
           "Axes scale metres long, with cylinder shafts when thick is true.")
      .def(
          "_getBounds",
          [](py::handle) {
            // Builds [e, -e] three times, each minimum above its maximum, like the starting value
            // in boundsOfObjects. Negation is done in Python, so an integer LARGE_FLOAT gives
            // integers here.
            py::object e = largeFloatObject();
            py::list out;
            for (int k = 0; k < 3; ++k) {
              out.append(e);
              PyObject* minus = PyNumber_Negative(e.ptr());
              if (!minus) throw py::error_already_set();
              out.append(py::reinterpret_steal<py::object>(minus));
            }
            return out;
          },
          "The empty bounds: a frame never widens a group's extent.");

  // --- VisualBoundingBox ---------------------------------------------------------------------
  py::class_<VisualBoundingBox, ScriptElement<VisualBoundingBox>, VisualElement,
             std::shared_ptr<VisualBoundingBox>>
      box(m, "VisualBoundingBox", "Red wire-frame box fitted to six bounds.");
  box.def(
          "__init__",
          [](py::detail::value_and_holder& v_h) {
            // Runs for subclasses alone; a plain box is finished by its C++ constructor. Every
            // step goes through self, so an overridden _setShapeSource, _cube or _getActor is
            // used, with the actor fetched again for each setting.
            installElement<VisualBoundingBox>(v_h, [](py::handle self) {
              self.attr("_setShapeSource")(py::arg("source") = self.attr("_cube"));
              self.attr("_getActor")().attr("GetProperty")().attr("SetRepresentationToWireframe")();
              self.attr("_getActor")().attr("GetProperty")().attr("SetColor")(1, 0, 0);
              self.attr("_getActor")().attr("GetProperty")().attr("SetLineWidth")(2);
            });
          },
          py::detail::is_new_style_constructor(),
          "A visible box with the cube source's default extent.")
      .def(
          "setBounds",
          [](py::handle py_self, py::handle bounds) {
            auto& self = py::cast<VisualBoundingBox&>(py_self);
            py::list values = argList(bounds, "bounds");
            if (PyList_GET_SIZE(values.ptr()) < 6) throw py::index_error("list index out of range");
            // An assigned cube gets the six items as they are, without conversion. Otherwise all
            // six are converted before the box is touched, so one bad item leaves the former
            // extent whole. Items after the sixth are ignored in both cases.
            if (py::object cube = assignedAttribute(py_self, "_cube")) {
              cube.attr("SetBounds")(values[0], values[1], values[2], values[3], values[4],
                                     values[5]);
              return;
            }
            Bounds b{};
            for (int k = 0; k < 6; ++k) b[k] = toDouble(values[k]);
            self.setBounds(b);
          },
          py::arg("bounds"), "Fit the box to [xmin, xmax, ymin, ymax, zmin, zmax], unchecked.")
;
  defMember<VisualBoundingBox>(
      box, "_cube",
      [](const VisualBoundingBox& self) { return vtkSmartPointer<vtkCubeSource>(self.cube()); },
      "The cube source the box draws.");

  // --- VisualSurface -------------------------------------------------------------------------
  py::class_<VisualSurface, ScriptElement<VisualSurface>, VisualElement,
             std::shared_ptr<VisualSurface>>
      surface(m, "VisualSurface", "One mesh surface of a body.");
  surface.attr("PACKAGE_PREFIX") = VisualSurface::PACKAGE_PREFIX;
  defOffset(surface);
  surface
      .def(py::init([]() { return std::make_shared<VisualSurface>(); },
                    []() { return std::make_shared<ScriptElement<VisualSurface>>(); }),
           "Element without geometry, an empty model and the identity offset.")
      .def("_getModel", &modelObject<VisualSurface>, "The shape_pb2.Surface given to _setModel.")
      .def_property("_model", &modelObject<VisualSurface>, &assignModel<VisualSurface>,
                    "The surface model.")
      .def(
          "_setModel",
          [](py::handle self, py::handle model, py::handle mesh_file_path) {
            const std::string folder = pathText(mesh_file_path, "mesh_file_path");
            msg::Surface value;
            messageFromPython(model, value);
            // The mark is read through the element, so a subclass or an instance may set its own.
            py::object mark = self.attr("PACKAGE_PREFIX");
            if (!PyUnicode_Check(mark.ptr())) {
              throw py::type_error("replace() argument 1 must be str, not " +
                                   std::string(Py_TYPE(mark.ptr())->tp_name));
            }
            const std::string prefix = mark.cast<std::string>();
            // Without a file name there is no mesh to read ahead. During the prefetch other
            // threads may run Python code, so the element itself is fetched and changed only after
            // it.
            if (!value.mesh().filename().empty()) {
              prefetchMesh(VisualSurface::meshFile(value.mesh().filename(), folder, prefix));
            }
            auto& surface = py::cast<VisualSurface&>(self);
            if (!isScriptSubclass(surface)) {
              takeModel<VisualSurface>(self, model,
                                       [&](VisualSurface& s) { s.setModel(value, folder, prefix); });
              return;
            }
            std::string path;
            // For a subclass the core only takes the model and reports the mesh path; the building
            // steps follow through self. The model is remembered before they run, so if
            // _createMesh raises, _getModel already answers with the new one.
            takeModel<VisualSurface>(
                self, model, [&](VisualSurface& s) { path = s.takeModel(value, folder, prefix); });
            if (!path.empty()) {
              self.attr("_createMesh")(py::arg("filename") = path,
                                       py::arg("scale") = value.mesh().scale());
            }
            self.attr("_setMaterial")(py::arg("material") = model.attr("material"));
            // The identity pose composed with the offset is the offset itself: with an offset of
            // 0.1 along z, the surface ends up at z = 0.1. It comes after the mesh and the
            // material, so a script's setPose finds both in place.
            self.attr("setPose")(py::arg("pose") = Pose());
          },
          py::arg("model"), py::arg("mesh_file_path"),
          "Take a surface model; its mesh file is found under mesh_file_path.")
      .def(
          "filename",
          [](py::handle self) {
            return checkResultStr(modelObject<VisualSurface>(self).attr("mesh").attr("filename"));
          },
          "The model's mesh file name as stored.")
      .def(
          "setPose", &offsetSetPose<VisualSurface>,
          py::arg("pose"), "Place the element at pose composed with its offset.")
      .def(
          "_loadObj",
          [](py::handle, py::handle filename) {
            return VisualSurface::loadObj(pathText(filename, "filename"));
          },
          py::arg("filename"), "New vtkOBJReader set to filename.")
      .def(
          "_loadPly",
          [](py::handle, py::handle filename) {
            return VisualSurface::loadPly(pathText(filename, "filename"));
          },
          py::arg("filename"), "New vtkPLYReader set to filename.")
      .def(
          "_loadStl",
          [](py::handle, py::handle filename) {
            return VisualSurface::loadStl(pathText(filename, "filename"));
          },
          py::arg("filename"), "New vtkSTLReader set to filename.")
      .def(
          "_createMesh",
          [](py::handle self, py::handle filename, py::handle scale) {
            const std::string name = pathText(filename, "filename");
            const double factor = toDouble(scale);
            auto& surface = py::cast<VisualSurface&>(self);
            if (!isScriptSubclass(surface)) {
              prefetchMesh(name);
              surface.createMesh(name, factor);
              return;
            }
            // Whatever is neither .stl nor .obj goes to _loadPly. The reader is handed to
            // _setShapeSource, where ownMeshOf() takes no more than its file name, so a script
            // that overrides a loader can redirect the file by returning a reader set to another
            // one.
            const std::string ext = VisualSurface::meshExtension(name);
            const char* load = ext == ".stl" ? "_loadStl" : ext == ".obj" ? "_loadObj" : "_loadPly";
            py::object reader = self.attr(load)(filename);
            self.attr("_setShapeSource")(py::arg("source") = reader, py::arg("scale") = scale);
          },
          py::arg("filename"), py::arg("scale"),
          "Connect the mesh file's reader (chosen by extension), scaled when scale > 0.");

  // --- VisualObstacle ------------------------------------------------------------------------
  py::class_<VisualObstacle, ScriptElement<VisualObstacle>, VisualElement,
             std::shared_ptr<VisualObstacle>>
      obstacle(m, "VisualObstacle", "One primitive obstacle of a body, flat red.");
  defOffset(obstacle);
  obstacle
      .def(
          "__init__",
          [](py::detail::value_and_holder& v_h) {
            installElement<VisualObstacle>(v_h, [](py::handle self) {
              // The list is made anew for each element and holds Python integers, which a script's
              // _setBasicProperties receives as such.
              py::list red;
              for (int c : {1, 0, 0}) red.append(c);
              self.attr("_setBasicProperties")(py::arg("color_rgb") = red, py::arg("opacity") = 0.2);
            });
          },
          py::detail::is_new_style_constructor(),
          "Element without geometry, flat red at opacity 0.2, empty model, identity offset.")
      .def("_getModel", &modelObject<VisualObstacle>, "The shape_pb2.Obstacle given to _setModel.")
      .def_property("_model", &modelObject<VisualObstacle>, &assignModel<VisualObstacle>,
                    "The obstacle model.")
      .def(
          "_setModel",
          [](py::handle self, py::handle model) {
            msg::Obstacle value;
            messageFromPython(model, value);
            auto& obstacle = py::cast<VisualObstacle&>(self);
            if (!isScriptSubclass(obstacle)) {
              takeModel<VisualObstacle>(self, model, [&](VisualObstacle& o) { o.setModel(value); });
              return;
            }
            takeModel<VisualObstacle>(self, model, [&](VisualObstacle& o) { o.takeModel(value); });
            const msg::Primitive& primitive = value.primitive();
            // The first shape found set decides, in the order box, sphere, cylinder, capsule. With
            // none of them set no builder runs, and the call goes straight on to setPose, which
            // places the element at its offset.
            if (primitive.has_box()) {
              self.attr("_createBox")(py::arg("size") = copyOf(pbToVector3(primitive.box().size())));
            } else if (primitive.has_sphere()) {
              self.attr("_createSphere")(py::arg("radius") = primitive.sphere().radius());
            } else if (primitive.has_cylinder()) {
              self.attr("_createCylinder")(py::arg("radius") = primitive.cylinder().radius(),
                                           py::arg("height") = primitive.cylinder().height());
            } else if (primitive.has_capsule()) {
              self.attr("_createCapsule")(py::arg("radius") = primitive.capsule().radius(),
                                          py::arg("height") = primitive.capsule().height());
            }
            self.attr("setPose")(py::arg("pose") = Pose());
          },
          py::arg("model"), "Take an obstacle model and build its primitive.")
      .def(
          "setPose", &offsetSetPose<VisualObstacle>,
          py::arg("pose"), "Place the element at pose composed with its offset.")
      .def(
          "_createBox",
          [](py::handle self, py::handle size) {
            // Unchecked, the edges are read by index: a short size fails there, a long one
            // gives its first three.
            buildPrimitive(self, VisualObstacle::boxSource(g_preconditions_checked
                                                               ? arrayLike3(size)
                                                               : messageValues3(size)));
          },
          py::arg("size"), "Box of full edge lengths size[0], size[1], size[2].")
      .def(
          "_createSphere",
          [](py::handle self, py::handle radius) {
            buildPrimitive(self, VisualObstacle::sphereSource(toDouble(radius)));
          },
          py::arg("radius"), "Sphere of radius.")
      .def(
          "_createCylinder",
          [](py::handle self, py::handle radius, py::handle height) {
            const double r = toDouble(radius);
            buildPrimitive(self, VisualObstacle::cylinderSource(r, toDouble(height)));
          },
          py::arg("radius"), py::arg("height"), "Cylinder of twenty facets, height its full length.")
      .def(
          "_createCapsule",
          [](py::handle self, py::handle radius, py::handle height) {
            // For a radius of 0.1 and a height of 0.5 the capsule is 0.5 + 2 * 0.1 = 0.7 long in
            // all, while a cylinder made from the same numbers is 0.5 long.
            const double r = toDouble(radius);
            buildPrimitive(self, VisualObstacle::capsuleSource(r, toDouble(height)));
          },
          py::arg("radius"), py::arg("height"),
          "Capsule whose straight part is height long; the ends add the radius each.");

  // --- VisualTrajectory ----------------------------------------------------------------------
  py::class_<VisualTrajectory, ScriptElement<VisualTrajectory>, VisualElement,
             std::shared_ptr<VisualTrajectory>>
      trajectory(m, "VisualTrajectory", "A path drawn as a tube.");
  trajectory.def(
          "__init__",
          [](py::detail::value_and_holder& v_h, py::handle color, py::handle opacity,
             py::handle radius_m) {
            const double alpha = toDouble(opacity);
            const double radius = toDouble(radius_m);
            // All three arguments are converted before the element is built, in the order opacity,
            // radius, colour, so a bad one leaves no half-made object behind.
            installElement<VisualTrajectory>(v_h, &styleScriptLiveActor, colorArg(color), alpha,
                                             radius);
          },
          py::detail::is_new_style_constructor(),
           py::arg("color") = "indian_red", py::arg("opacity") = 0.5, py::arg("radius_m") = 0.005,
           "Empty tube of radius_m in a named colour at opacity.")
      .def(
          "setPositions",
          [](py::handle py_self, py::handle positions) {
            auto& self = py::cast<VisualTrajectory&>(py_self);
            const std::vector<double> xyz = pointsArg(positions, "positions");
            // With nothing assigned, the core replaces the path itself. If either member was
            // assigned, the picture is built step by step through Python attributes, and the
            // member that was not assigned still answers with the core's own object.
            if (!anyAssigned(py_self, {"_polyData", "_tubeFilter"})) {
              return self.setPositions(xyz.data(), xyz.size() / 3);
            }
            vtkSmartPointer<vtkPoints> points = newPoints(xyz);
            const auto n = static_cast<vtkIdType>(xyz.size() / 3);
            auto line = vtkSmartPointer<vtkPolyLine>::New();
            line->GetPointIds()->SetNumberOfIds(n);
            // Point i of the line is point i of the point set, so the path follows the order of
            // the list: three positions give the ids 0, 1, 2 in a single cell. An empty list gives
            // a cell without ids.
            for (vtkIdType i = 0; i < n; ++i) line->GetPointIds()->SetId(i, i);
            auto cells = vtkSmartPointer<vtkCellArray>::New();
            cells->InsertNextCell(line);
            py::object data = py_self.attr("_polyData");
            data.attr("SetPoints")(vtkToPython(points));
            data.attr("SetLines")(vtkToPython(cells));
            // Comes after both points and lines are set. Updating between the two would run the
            // filter on new points with the former line, whose ids may lie beyond the end of a
            // shorter path.
            py_self.attr("_tubeFilter").attr("Update")();
          },
          py::arg("positions"), "Replace the path by the positions, in order.");
  defMember<VisualTrajectory>(
      trajectory, "_polyData",
      [](const VisualTrajectory& self) { return vtkSmartPointer<vtkPolyData>(self.polyData()); },
      "The path's points and its one poly-line.");
  defMember<VisualTrajectory>(
      trajectory, "_tubeFilter",
      [](const VisualTrajectory& self) { return vtkSmartPointer<vtkTubeFilter>(self.tubeFilter()); },
      "The tube filter drawing the path.");

  // --- VisualPointcloud ----------------------------------------------------------------------
  py::class_<VisualPointcloud, ScriptElement<VisualPointcloud>, VisualElement,
             std::shared_ptr<VisualPointcloud>>
      cloud(m, "VisualPointcloud", "A point cloud drawn as a small cube per point.");
  cloud.def(
          "__init__",
          [](py::detail::value_and_holder& v_h, py::handle color, py::handle opacity,
             py::handle width_m) {
            const double alpha = toDouble(opacity);
            const double width = toDouble(width_m);
            installElement<VisualPointcloud>(v_h, &styleScriptLiveActor, colorArg(color), alpha,
                                             width);
          },
          py::detail::is_new_style_constructor(),
           py::arg("color") = "aquamarine", py::arg("opacity") = 1.0, py::arg("width_m") = 0.002,
           "Empty cloud of cubes width_m on a side in a named colour at opacity.")
      .def(
          "setPoints",
          [](py::handle py_self, py::handle pointcloud) {
            auto& self = py::cast<VisualPointcloud&>(py_self);
            const std::vector<double> xyz = pointsArg(pointcloud, "pointcloud");
            // _cubeSource is not among the names tested, since setPoints does not use it.
            // Assigning it therefore leaves the direct path in use.
            if (!anyAssigned(py_self, {"_polyData", "_glyph3d"})) {
              return self.setPoints(xyz.data(), xyz.size() / 3);
            }
            py_self.attr("_polyData").attr("SetPoints")(vtkToPython(newPoints(xyz)));
            py_self.attr("_glyph3d").attr("Update")();
          },
          py::arg("pointcloud"), "Replace the cloud by the points.");
  defMember<VisualPointcloud>(
      cloud, "_polyData",
      [](const VisualPointcloud& self) { return vtkSmartPointer<vtkPolyData>(self.polyData()); },
      "The cloud's points.");
  // Read by no operation after the constructor: the glyphs keep the cube they were given.
  defMember<VisualPointcloud>(
      cloud, "_cubeSource",
      [](const VisualPointcloud& self) { return vtkSmartPointer<vtkCubeSource>(self.cubeSource()); },
      "The cube drawn at every point.");
  defMember<VisualPointcloud>(
      cloud, "_glyph3d",
      [](const VisualPointcloud& self) {
        return vtkSmartPointer<vtkGlyph3DMapper>(self.glyphMapper());
      },
      "The glyph mapper placing a scaled cube at every point.");

  // --- VisualGroup ---------------------------------------------------------------------------
  // `_bbox` and `_elements` are plain attributes: what a script assigns is kept in the group's
  // instance dictionary and read by elements(), getBounds() and update(); a group without one
  // keeps the C++ path.
  py::class_<VisualGroup, std::shared_ptr<VisualGroup>> group(
      m, "VisualGroup", py::dynamic_attr(),
      "The visual elements of one chain plus a hidden bounding box.");
  group
      .def(py::init([](py::handle elements) -> std::shared_ptr<VisualGroup> {
             return std::make_shared<ListGroup>(argList(elements, "elements"));
           }),
           py::arg("elements"), "Group over the given list itself (not a copy).")
      .def(
          "update",
          [](py::handle self) {
            // The direct call is right only for a plain group with nothing assigned. In the other
            // cases both the bounds and the box are fetched through self, so a subclass's
            // getBounds() and an assigned _bbox take part.
            if (isExactClass<VisualGroup>(self) && !assignedAttribute(self, "_bbox") &&
                !assignedAttribute(self, "_elements")) {
              return py::cast<VisualGroup&>(self).update();
            }
            self.attr("_bbox").attr("setBounds")(py::arg("bounds") = self.attr("getBounds")());
          },
          "Fit the hidden box to the group's bounds (getBounds()).")
      .def(
          "elements",
          [](py::handle self) -> py::object {
            py::list out;
            out.append(self.attr("_bbox"));
            py::object elements = assignedAttribute(self, "_elements");
            if (elements) {
              // As list + list does: a list is required.
              PyObject* joined = PyNumber_Add(out.ptr(), elements.ptr());
              if (!joined) throw py::error_already_set();
              return py::reinterpret_steal<py::object>(joined);
            }
            const auto& group = py::cast<const VisualGroup&>(self);
            // A group made from Python lists the caller's objects themselves, including those that
            // are not VisualElement. A group made by the core has no such list, so its members are
            // cast one by one.
            if (const auto* listed = dynamic_cast<const ListGroup*>(&group)) {
              for (py::handle item : listed->list()) out.append(item);
            } else {
              for (const auto& e : group.members()) out.append(py::cast(e));
            }
            return std::move(out);
          },
          "A new list: the bounding box, then the elements.")
      .def(
          "getBounds",
          [](py::handle self) {
            if (py::object elements = assignedAttribute(self, "_elements")) {
              // An assigned value need only be iterable here. That is wider than in elements(),
              // where it is added to a list: an assigned tuple works for the bounds but gives a
              // TypeError there.
              return boundsToPython(boundsOfObjects(elements));
            }
            return boundsToPython(py::cast<const VisualGroup&>(self).getBounds());
          },
          "The elements' joint bounds; the empty bounds when none has geometry.")
      .def_property(
          "_bbox",
          [](py::handle self) -> py::object {
            if (py::object assigned = assignedAttribute(self, "_bbox")) return assigned;
            return py::cast(py::cast<const VisualGroup&>(self).boundingBox());
          },
          [](py::handle self, py::handle value) { self.attr("__dict__")["_bbox"] = value; },
          "The group's own bounding box.")
      .def_property(
          "_elements",
          [](py::handle self) -> py::object {
            if (py::object assigned = assignedAttribute(self, "_elements")) return assigned;
            auto& group = py::cast<VisualGroup&>(self);
            // Hands out the held list itself, so appending to it adds an element to the group. For
            // a group made by the core the list below is built anew at each read, and appending to
            // it changes nothing in the group.
            if (auto* listed = dynamic_cast<ListGroup*>(&group)) return listed->list();
            py::list out;
            for (const auto& e : group.members()) out.append(py::cast(e));
            return std::move(out);
          },
          [](py::handle self, py::handle value) { self.attr("__dict__")["_elements"] = value; },
          "The held elements.");
  collectable<&partRoot<VisualGroup>>(group);
  defAttributeCopies(group, py::make_tuple(py::list()), {"_bbox", "_elements"});

  guardBaseInit(m.attr("VisualElement"));
  collectable<elementRoot>(m.attr("VisualElement"));
  for (const char* name : {"VisualCoordinate", "VisualBoundingBox", "VisualTrajectory",
                           "VisualPointcloud"}) {
    collectable(m.attr(name));
  }
  // The two classes with an _offset are registered with a root of their own, since the offset can
  // hold an arbitrary Python object besides what the element's actor holds.
  collectable<offsetElementRoot>(m.attr("VisualSurface"));
  collectable<offsetElementRoot>(m.attr("VisualObstacle"));
}
