#pragma once

// The cycle collector and the core. Python objects the core keeps alive (a script subclass's
// Python half in a workspace, a foreign object, a display-frame list, the project's workspace)
// are invisible to the collector unless a Python object reports them. A bound class made
// collectable here reports, from tp_traverse, every such reference in the part of the core graph
// its instance owns alone: every holder of every shared pointer on the way lies inside that part,
// so the reference goes when the instance goes. tp_clear drops them (a cleared reference becomes
// None, so a later use raises instead of crashing). References in parts shared with anything
// else are counted by none (cycles.cpp tells the one exception, a core object its own Python
// object also holds): they keep their objects alive, as any reference from outside does.
//
// Also for dynamic-attribute classes: a script subclass's own traverse already visits the
// instance dict (Python 3.11's managed dicts), and visiting it twice made every cycle through
// such an object uncollectable; the dict is visited once.

#include <pybind11/pybind11.h>

namespace pelmora {
class Behavior;
class Body;
class Chain;
class Joint;
class Link;
class Pose;
class VisualGroup;
}  // namespace pelmora

namespace pelmora::bind {

namespace py = pybind11;

class CoreWalk;

// A core object of the bindings that holds Python references itself.
class HoldsPython {
 public:
  virtual ~HoldsPython() = default;
  // walk.python(slot) for every strong reference held.
  virtual void pythonRefs(CoreWalk& walk) const = 0;
};

class CoreWalk {
 public:
  virtual ~CoreWalk() = default;
  // A strong reference the walked part holds in slot (null is skipped).
  virtual void python(PyObject* const& slot) = 0;
};

// What an instance of a bound class owns: instance is the Python object, value its C++ object.
using CoreRoot = void (*)(PyObject* instance, const void* value, CoreWalk& walk);

// The roots of the bound classes that own core graphs.
void nodeRoot(PyObject* instance, const void* value, CoreWalk& walk);
void workspaceRoot(PyObject* instance, const void* value, CoreWalk& walk);
void projectRoot(PyObject* instance, const void* value, CoreWalk& walk);
void systemRoot(PyObject* instance, const void* value, CoreWalk& walk);
// The part an instance's object of class T owns alone (T: Link, Body, Joint, Chain, VisualGroup,
// Behavior or Pose).
template <typename T>
void partRoot(PyObject* instance, const void* value, CoreWalk& walk);
// A step's: every step class converts its own object to its Behavior.
template <typename T>
void stepRoot(PyObject* instance, const void* value, CoreWalk& walk) {
  partRoot<Behavior>(instance, static_cast<const Behavior*>(static_cast<const T*>(value)), walk);
}
// A visual element that holds a script's object itself (its actor, when that is no VTK prop).
void elementRoot(PyObject* instance, const void* value, CoreWalk& walk);
// A surface's or obstacle's offset.
void offsetElementRoot(PyObject* instance, const void* value, CoreWalk& walk);

int traverseBound(PyObject* self, visitproc visit, void* arg, CoreRoot root);
// Readies what traverseBound needs (at module load, never during a collection).
void ensureCycleSupport();
int clearBound(PyObject* self, CoreRoot root);

template <CoreRoot root>
int traverseWith(PyObject* self, visitproc visit, void* arg) {
  return traverseBound(self, visit, arg, root);
}
template <CoreRoot root>
int clearWith(PyObject* self) {
  return clearBound(self, root);
}
inline int traverseDictOnly(PyObject* self, visitproc visit, void* arg) {
  return traverseBound(self, visit, arg, nullptr);
}
inline int clearDictOnly(PyObject* self) { return clearBound(self, nullptr); }

// For a bound class the collector already tracks (one with py::dynamic_attr, or derived from
// one): call once after the class is made, for every such class (derived ones included).
template <CoreRoot root = nullptr>
void collectable(py::handle cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  if (!(type->tp_flags & Py_TPFLAGS_HAVE_GC)) py::pybind11_fail("collectable: class not tracked");
  ensureCycleSupport();
  if constexpr (root == nullptr) {
    type->tp_traverse = &traverseDictOnly;
    type->tp_clear = &clearDictOnly;
  } else {
    type->tp_traverse = &traverseWith<root>;
    type->tp_clear = &clearWith<root>;
  }
}

// For a bound class without dict: pass to its py::class_ (the collector then tracks it).
template <CoreRoot root>
py::custom_type_setup collectableType() {
  ensureCycleSupport();
  return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
    auto* type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = &traverseWith<root>;
    type->tp_clear = &clearWith<root>;
  });
}

}  // namespace pelmora::bind
