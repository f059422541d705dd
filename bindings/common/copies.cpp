/*
 * Gives a bound class __getstate__ and __setstate__, so that copy and pickle can rebuild its
 * objects. defAttributeCopies installs both. Saving reads the listed attributes through their
 * descriptors and adds the other entries of the instance dictionary; restoring runs __init__ with
 * fixed arguments on an unconstructed object, then puts the saved values back.
 */
#include "bindings/common/copies.hpp"

#include <cstring>
#include <string>

#include "bindings/common/toolkit.hpp"

namespace pelmora::bind {

// A subclass written in Python resolves to its bound base and passes. An object of another bound
// class is refused, even if that class derives from cls.
void requireCopiedClass(py::handle self, const std::type_info& cls) {
  const py::detail::type_info* info = py::detail::get_type_info(Py_TYPE(self.ptr()));
  if (info && *info->cpptype == cls) return;
  throw py::type_error("cannot pickle '" + std::string(Py_TYPE(self.ptr())->tp_name) +
                       "' object");
}

py::detail::value_and_holder unconstructedStorage(py::handle self, const std::type_info& cls) {
  requireCopiedClass(self, cls);
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  // The false makes a failed lookup return an empty result instead of throwing, so inst has to be
  // tested before value_ptr. A non-null value pointer means that the C++ object already exists.
  py::detail::value_and_holder v_h =
      instance->get_value_and_holder(py::detail::get_type_info(cls), false);
  if (!v_h.inst || v_h.value_ptr()) {
    throw py::type_error(std::string(Py_TYPE(self.ptr())->tp_name) +
                         " object is initialised already: __setstate__ sets up a new one");
  }
  return v_h;
}

void addOtherEntries(py::handle self, py::dict& state) {
  // An entry of a listed attribute's name is hidden by the class's descriptor, as in Python.
  py::object own = py::getattr(self, "__dict__", py::none());
  // An object without an instance dictionary gives None here and adds nothing.
  if (!PyDict_Check(own.ptr())) return;
  for (auto entry : py::reinterpret_borrow<py::dict>(own)) {
    if (!state.contains(entry.first)) state[entry.first] = entry.second;
  }
}

py::dict stateDict(py::handle state) {
  if (!PyDict_Check(state.ptr())) raiseArgumentType("state", "dict", state);
  return py::reinterpret_borrow<py::dict>(state);
}

void restoreOtherEntries(py::handle self, const py::dict& state,
                         const std::vector<const char*>& names) {
  for (auto entry : state) {
    bool listed = false;
    if (PyUnicode_Check(entry.first.ptr())) {
      Py_ssize_t size = 0;
      const char* key = PyUnicode_AsUTF8AndSize(entry.first.ptr(), &size);
      if (!key) throw py::error_already_set();
      for (const char* name : names) {
        // Lengths are compared too, so a key with an embedded null character cannot match a
        // shorter listed name.
        listed = listed || (std::strlen(name) == static_cast<std::size_t>(size) &&
                            std::memcmp(name, key, static_cast<std::size_t>(size)) == 0);
      }
    }
    if (!listed) py::setattr(self, entry.first, entry.second);
  }
}

void defAttributeCopies(py::handle cls, py::tuple init, std::vector<const char*> names) {
  const std::type_info* type =
      py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(cls.ptr()))->cpptype;
  // Looked up at each call, so what the class gains later counts; the class outlives its methods.
  py::cpp_function state(
      [cls, type, names](py::handle self) {
        requireCopiedClass(self, *type);
        py::dict out;
        for (const char* name : names) {
          // Taken from cls, not from the object's own type, so a Python subclass that redefines
          // the name does not change what is saved.
          out[name] = py::getattr(cls, name).attr("__get__")(self, cls);
        }
        addOtherEntries(self, out);
        return out;
      },
      py::name("__getstate__"), py::is_method(cls),
      "Dict of the object's attributes and instance dictionary (copy and pickle).");
  py::setattr(cls, "__getstate__", state);
  py::cpp_function restore(
      [cls, type, init, names](py::handle self, py::handle state) {
        // Called for its checks alone; the storage it returns is not needed, as __init__ fills it.
        unconstructedStorage(self, *type);
        py::dict values = stateDict(state);
        // Has to come before the setters, which need a constructed C++ object to write to.
        cls.attr("__init__")(self, *init);
        for (const char* name : names) {
          py::str key(name);
          // A listed name that is absent from the state keeps the value __init__ gave it.
          if (values.contains(key)) py::getattr(cls, name).attr("__set__")(self, values[key]);
        }
        restoreOtherEntries(self, values, names);
      },
      py::name("_restoreState"), py::is_method(cls), py::arg("state"),
      "Make this new object from a state of __getstate__ (copy and pickle).");
  py::setattr(cls, "__setstate__", restore);
}

}  // namespace pelmora::bind
