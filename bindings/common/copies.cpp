#include "bindings/common/copies.hpp"

#include <cstring>
#include <string>

#include "bindings/common/toolkit.hpp"

namespace pelmora::bind {

void requireCopiedClass(py::handle self, const std::type_info& cls) {
  const py::detail::type_info* info = py::detail::get_type_info(Py_TYPE(self.ptr()));
  if (info && *info->cpptype == cls) return;
  throw py::type_error("cannot pickle '" + std::string(Py_TYPE(self.ptr())->tp_name) +
                       "' object");
}

py::detail::value_and_holder unconstructedStorage(py::handle self, const std::type_info& cls) {
  requireCopiedClass(self, cls);
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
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
        listed = listed || (std::strlen(name) == static_cast<std::size_t>(size) &&
                            std::memcmp(name, key, static_cast<std::size_t>(size)) == 0);
      }
    }
    if (!listed) py::setattr(self, entry.first, entry.second);
  }
}

}  // namespace pelmora::bind
