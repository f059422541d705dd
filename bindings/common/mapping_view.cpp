#include "bindings/common/mapping_view.hpp"

#include "bindings/common/toolkit.hpp"

#include <pybind11/eval.h>
#include <pybind11/stl.h>

namespace pelmora::bind {
namespace {

constexpr const char* kViewKey = "pelmora.bindings.MappingView";

// The Python side subclasses MutableMapping so every mixin (keys, items, get, pop, update, ==)
// behaves exactly as for a dict-like object; it forwards the five primitives to the adapter.
constexpr const char* kViewSource = R"(
import collections.abc as _abc

class MappingView(_abc.MutableMapping):
    """Live view of a name-keyed collection, in insertion order."""
    __slots__ = ("_adapter",)

    def __init__(self, adapter):
        self._adapter = adapter

    def __getitem__(self, key):
        return self._adapter.get(key)

    def __setitem__(self, key, value):
        self._adapter.set(key, value)

    def __delitem__(self, key):
        self._adapter.erase(key)

    def __iter__(self):
        return iter(self._adapter.keys())

    def __len__(self):
        return self._adapter.size()

    def __contains__(self, key):
        return self._adapter.contains(key)

    def __repr__(self):
        return "{" + ", ".join("%r: %r" % (k, self[k]) for k in self) + "}"
)";

std::string keyText(py::handle key) {
  if (!isExactStr(key)) throw py::key_error(py::repr(key).cast<std::string>());
  return key.cast<std::string>();
}

py::handle viewClass() {
  if (void* cached = py::get_shared_data(kViewKey)) return static_cast<PyObject*>(cached);
  py::module_ scope = py::module_::create_extension_module(
      "pelmora._mapping", nullptr, new py::module_::module_def);
  py::class_<MappingAdapter>(scope, "_MappingAdapter")
      .def("size", &MappingAdapter::size)
      .def("contains", [](const MappingAdapter& a, py::handle key) {
        return isExactStr(key) && a.contains(key.cast<std::string>());
      })
      .def("get", [](const MappingAdapter& a, py::handle key) { return a.get(keyText(key)); })
      .def("set", [](MappingAdapter& a, py::handle key, py::handle value) {
        if (!isExactStr(key)) raiseArgumentType("key", "str", key);
        a.set(key.cast<std::string>(), value);
      })
      .def("erase", [](MappingAdapter& a, py::handle key) { a.erase(keyText(key)); })
      .def("keys", &MappingAdapter::keys);
  py::dict ns;
  ns["__name__"] = "pelmora";
  py::exec(kViewSource, ns);
  PyObject* cls = ns["MappingView"].ptr();
  Py_INCREF(cls);
  py::set_shared_data(kViewKey, cls);
  return cls;
}

}  // namespace

py::object makeMappingView(std::unique_ptr<MappingAdapter> adapter) {
  py::handle cls = viewClass();
  return cls(py::cast(std::move(adapter)));
}

}  // namespace pelmora::bind
