#pragma once

// copy.copy, copy.deepcopy and pickle as a plain Python object has them. The state is one dict,
// as a plain object's __dict__: the class's attributes as the object holds them, then the instance
// dictionary. Restoring makes a new object of the same class (a script's subclass included),
// writes each listed attribute back in C++ and the rest into the new object's dictionary. So
// copy.copy shares every value; copy.deepcopy copies them through its memo (the new object is in
// the memo before its state is copied, so a cycle closes on it); pickle fails with the runtime's
// own TypeError where a value does not pickle.

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace pelmora::bind {

namespace py = pybind11;

template <typename T>
struct CopiedAttribute {
  const char* name;
  // The value the object holds (what a plain object's __dict__ would), read past any property.
  std::function<py::object(T& object)> read;
  // Writes the state's value into the new object before Python sees it; what it raises leaves
  // the object unconstructed.
  std::function<void(T& object, py::handle value)> restore;
};

// TypeError "cannot pickle 'X' object", as the runtime gives, unless the nearest bound class of
// self is cls: a bound subclass inherits these operations but not the way to make its objects.
void requireCopiedClass(py::handle self, const std::type_info& cls);
// The storage of self for cls, which must be the nearest bound class of self and not have been
// constructed yet (TypeError otherwise).
py::detail::value_and_holder unconstructedStorage(py::handle self, const std::type_info& cls);
// Adds the instance dictionary's entries that state does not hold yet.
void addOtherEntries(py::handle self, py::dict& state);
// The state argument of __setstate__: a dict, else TypeError naming it.
py::dict stateDict(py::handle state);
// The state's entries other than the named attributes, set on the restored object in order.
void restoreOtherEntries(py::handle self, const py::dict& state,
                         const std::vector<const char*>& names);

// Defines __getstate__ and __setstate__ on cls. make(script) gives the holder of a new object in
// its constructor's default state (of the class's trampoline when script is true); attributes
// that the state lacks keep those defaults. A class that needs a value at construction takes the
// state too: make(script, state). The existing __reduce_ex__ (every bound class has it)
// then serves all three protocols.
template <typename Class, typename Make>
void defCopies(Class& cls, Make make,
               std::vector<CopiedAttribute<typename Class::type>> restorers) {
  using T = typename Class::type;
  std::vector<const char*> names;
  for (const auto& attribute : restorers) names.push_back(attribute.name);
  cls.def(
      "__getstate__",
      [restorers](py::handle self) {
        requireCopiedClass(self, typeid(T));
        T& object = py::cast<T&>(self);
        py::dict state;
        for (const auto& attribute : restorers) state[attribute.name] = attribute.read(object);
        addOtherEntries(self, state);
        return state;
      },
      "Dict of the object's attributes and instance dictionary (copy and pickle).");
  // Not a pybind11 method named __setstate__: pybind11 takes any such method for a constructor,
  // ignores it on a constructed object and ends the process on one of a bound subclass.
  py::cpp_function restore(
      [restorers, names, make](py::handle self, py::handle state) {
        py::detail::value_and_holder v_h = unconstructedStorage(self, typeid(T));
        py::dict values = stateDict(state);
        const bool script = Py_TYPE(self.ptr()) != v_h.type->type;
        auto holder = [&] {
          if constexpr (std::is_invocable_v<Make, bool, const py::dict&>) {
            return make(script, values);
          } else {
            return make(script);
          }
        }();
        for (const auto& attribute : restorers) {
          py::str key(attribute.name);
          if (values.contains(key)) attribute.restore(*holder, values[key]);
        }
        py::detail::initimpl::construct<Class>(v_h, std::move(holder), script);
        restoreOtherEntries(self, values, names);
      },
      py::name("_restoreState"), py::is_method(cls), py::arg("state"),
      "Make this new object from a state of __getstate__ (copy and pickle).");
  py::setattr(cls, "__setstate__", restore);
}

// The same for a class whose attributes are all properties of its own (the node family, the
// chain's parts, the visual elements): each named attribute is read through the bound class's
// property, past any script override; restoring runs the bound class's own __init__ with init
// (arguments that build a default object), as no script __init__ runs in a copy, then assigns
// each attribute the state holds through that property, in the order named, then the rest.
void defAttributeCopies(py::handle cls, py::tuple init, std::vector<const char*> names);

}  // namespace pelmora::bind
