#pragma once

// What every trampoline (the step family, the node family) asks of a script's Python half: its
// overrides of `type` and `_str`, with their results checked as text.

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "bindings/common/toolkit.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The script's override of method `name` on the Python half of self, or an empty function when
// the script did not override it (or the object has no Python half).
template <typename Base>
py::function scriptOverride(const Base* self, const char* name) {
  return py::get_override(self, name);
}

// The class name a script object reports: its override of `type` when it has one (result checked
// as text), else the name of its Python class; fallback when it has no Python half.
template <typename Base>
std::string scriptTypeName(const Base* self, std::string (Base::*fallback)() const) {
  py::gil_scoped_acquire gil;
  if (py::function override = scriptOverride(self, "type")) {
    return py::str(checkResultStr(override())).cast<std::string>();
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

// A script's own text form (`_str`) of its subtree, or nullopt when it keeps the default. It is
// joined into its parent's text as text joins: any str does, anything else (None included) is the
// joining's TypeError.
template <typename Base>
std::optional<std::string> scriptText(const Base* self, long long depth) {
  py::gil_scoped_acquire gil;
  if (py::function override = scriptOverride(self, "_str")) {
    py::object text = override(depth);
    if (!PyUnicode_Check(text.ptr())) {
      throw py::type_error(std::string("can only concatenate str (not \"") +
                           Py_TYPE(text.ptr())->tp_name + "\") to str");
    }
    return text.cast<std::string>();
  }
  return std::nullopt;
}

}  // namespace pelmora::bind
