#pragma once

// A script subclass object (a trampoline) held only by the core would lose its Python half when
// the script drops its last reference. Stored objects therefore go through holdWithPython, which
// returns a shared_ptr whose deleter (a PythonHalf) also owns a reference to the Python object.
// The cycle collector sees that reference through the Python object that owns the holder
// (cycles.hpp), so a cycle through a stored script object is freed like any Python cycle.

#include <memory>
#include <type_traits>
#include <unordered_map>

#include <pybind11/pybind11.h>

#include "bindings/common/toolkit.hpp"
#include "common/script_subclass.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// How many core holders keep the Python half of an object that is no ScriptSubclass alive, by
// the object's address (under the interpreter lock); absent for none.
inline std::unordered_map<const void*, int>& otherPythonHalves() {
  static auto* halves = new std::unordered_map<const void*, int>();
  return *halves;
}
inline int pythonHalvesOf(const void* object) {
  const auto& halves = otherPythonHalves();
  if (halves.empty()) return 0;
  const auto found = halves.find(object);
  return found == halves.end() ? 0 : found->second;
}

// The deleter of a core holder of a script's object: a strong reference to the Python half (null
// once the cycle collector cleared it) and the object itself, kept while the holder lives.
struct PythonHalf {
  PyObject* object = nullptr;
  std::shared_ptr<const void> held;
  ScriptSubclass* counted = nullptr;

  void operator()(const void* raw) {
    // The last core reference may go away on a thread without the GIL.
    py::gil_scoped_acquire gil;
    if (counted) {
      --counted->python_halves;
    } else if (held) {
      auto& halves = otherPythonHalves();
      const auto found = halves.find(raw);
      if (found != halves.end() && --found->second == 0) halves.erase(found);
    }
    Py_CLEAR(object);
    held.reset();
  }
};

template <typename T>
std::shared_ptr<T> keepPythonHalf(std::shared_ptr<T> held, py::handle object) {
  ScriptSubclass* counted = nullptr;
  if constexpr (std::is_polymorphic_v<T>) {
    counted = dynamic_cast<ScriptSubclass*>(const_cast<std::remove_const_t<T>*>(held.get()));
  }
  T* raw = held.get();
  // The deleter counts down, also when this throws.
  if (counted) {
    ++counted->python_halves;
  } else {
    ++otherPythonHalves()[raw];
  }
  PythonHalf half{py::reinterpret_borrow<py::object>(object).release().ptr(), std::move(held),
                  counted};
  return std::shared_ptr<T>(raw, std::move(half));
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
