#pragma once

// What every trampoline (the step family, the node family) asks of a script's Python half: its
// overrides of `name`, `type` and `_str`. A text line formats whatever they return, as "{}" does;
// only a name used as a key or a message field must be text.

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "bindings/common/toolkit.hpp"
#include "common/object_name.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The script's override of method `name` on the Python half of self, or an empty function when
// the script did not override it (or the object has no Python half).
template <typename Base>
py::function scriptOverride(const Base* self, const char* name) {
  return py::get_override(self, name);
}

// The class name a script object reports: its override of `type` when it has one (its result as
// text), else the name of its Python class; fallback when it has no Python half.
template <typename Base>
std::string scriptTypeName(const Base* self, std::string (Base::*fallback)() const) {
  py::gil_scoped_acquire gil;
  if (py::function override = scriptOverride(self, "type")) {
    return py::str(override()).cast<std::string>();
  }
  py::handle object =
      py::detail::get_object_handle(self, py::detail::get_type_info(typeid(Base)));
  if (!object) return (self->*fallback)();
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// The text a name() result gives as a key or a text line: a str (subclass included); anything
// else is a TypeError, as no name could reach an entry keyed by it.
inline std::string nameResult(const py::object& result) {
  if (!PyUnicode_Check(result.ptr())) raiseResultType("str", result);
  return result.cast<std::string>();
}

// The name a script object reports: its override of `name`, or the stored name.
template <typename Base>
std::string scriptName(const Base* self) {
  {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride(self, "name")) return nameResult(override());
  }
  return self->Base::currentName();
}

// What a container files an object under, of its name() result: text as itself; anything else
// (None, a number, a tuple, text that is no UTF-8) as the script's key, which the container's dict
// compares as the host's dict does.
NameKey nameKey(const py::object& result);

// The key a script object is filed under: its override of `name`, or the stored name.
template <typename Base>
NameKey scriptKey(const Base* self) {
  {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride(self, "name")) return nameKey(override());
  }
  return self->Base::currentKey();
}

// The name a script object shows in a text line: its override's result of any kind as text.
template <typename Base>
std::string scriptNameText(const Base* self) {
  {
    py::gil_scoped_acquire gil;
    if (py::function override = scriptOverride(self, "name")) {
      return py::str(override()).cast<std::string>();
    }
  }
  return self->Base::nameText();
}

// What a text built by joining takes of a script's text: any str (a subclass included); anything
// else is the joining's TypeError.
inline std::string joinedResult(const py::object& text) {
  if (!PyUnicode_Check(text.ptr())) {
    throw py::type_error(std::string("can only concatenate str (not \"") +
                         Py_TYPE(text.ptr())->tp_name + "\") to str");
  }
  return text.cast<std::string>();
}

// A script's own text form (`_str`) of its subtree, or nullopt when it keeps the default. A
// parent's text formats it as "{}" does; a workspace or project joining it needs text.
template <typename Base>
std::optional<std::string> scriptText(const Base* self, long long depth, bool joined = false) {
  py::gil_scoped_acquire gil;
  if (py::function override = scriptOverride(self, "_str")) {
    py::object text = override(depth);
    return joined ? joinedResult(text) : py::str(text).cast<std::string>();
  }
  return std::nullopt;
}

}  // namespace pelmora::bind
