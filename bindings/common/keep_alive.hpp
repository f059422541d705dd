#pragma once

// A script subclass object (a trampoline) held only by the core would lose its Python half when
// the script drops its last reference. Stored objects therefore go through holdWithPython, which
// returns a shared_ptr whose control block also owns a reference to the Python object.

#include <memory>

#include <pybind11/pybind11.h>

#include "bindings/common/toolkit.hpp"
#include "common/script_subclass.hpp"

namespace pelmora::bind {

namespace py = pybind11;

template <typename T>
std::shared_ptr<T> keepPythonHalf(std::shared_ptr<T> held, py::handle object) {
  auto* owner = new py::object(py::reinterpret_borrow<py::object>(object));
  T* raw = held.get();
  return std::shared_ptr<T>(raw, [owner, held](T*) mutable {
    // The last core reference may go away on a thread without the GIL.
    py::gil_scoped_acquire gil;
    delete owner;
    held.reset();
  });
}

template <typename T>
std::shared_ptr<T> holdWithPython(py::handle object) {
  requireConstructed(object);
  std::shared_ptr<T> held = py::cast<std::shared_ptr<T>>(object);
  if (!held || !isScriptSubclass(*held)) return held;
  return keepPythonHalf(std::move(held), object);
}

// The same for a class without trampoline (a Pose, say): an object of a script's subclass of it
// keeps its class and attributes while the core holds it.
template <typename T>
std::shared_ptr<T> holdObject(py::handle object) {
  requireConstructed(object);
  std::shared_ptr<T> held = py::cast<std::shared_ptr<T>>(object);
  if (!held || py::type::handle_of(object).is(py::type::of<T>())) return held;
  return keepPythonHalf(std::move(held), object);
}

}  // namespace pelmora::bind
