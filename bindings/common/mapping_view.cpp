/*
 * Gives scripts a dict-like Python object over a core container. heldView looks for a living view
 * of the collection's address, and otherwise has makeMappingView wrap a new adapter in the class
 * that viewClass builds from the Python source below. The view forwards its primitives to the
 * adapter. The class and the table of views are shared for the process's life, so callers hold the
 * interpreter lock.
 */
#include "bindings/common/mapping_view.hpp"

#include "bindings/common/toolkit.hpp"

#include <iterator>
#include <unordered_map>

#include <pybind11/eval.h>
#include <pybind11/stl.h>

namespace pelmora::bind {
namespace {

constexpr const char* kViewKey = "pelmora.bindings.MappingView";

// The Python side subclasses MutableMapping so every mixin (keys, items, get, pop, update, ==)
// behaves exactly as for a dict-like object; it forwards the five primitives to the adapter.
constexpr const char* kViewSource = R"(
import collections.abc as _abc
import copy as _copy

class MappingView(_abc.MutableMapping):
    """Live view of a name-keyed collection, in insertion order."""
    __slots__ = ("_adapter", "__weakref__")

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

    def copy(self):
        return {key: self._adapter.get(key) for key in self._adapter.keys()}

    # Copies are of the entries, never of the view (which would alias the collection): a dict,
    # deep-copied as one, so objects shared between entries stay shared in the copy.
    def __copy__(self):
        return self.copy()

    def __deepcopy__(self, memo):
        return _copy.deepcopy(self.copy(), memo)

    def __repr__(self):
        return "{" + ", ".join("%r: %r" % (k, self[k]) for k in self) + "}"
)";

// For reads and deletes, a key of another type counts as absent: view[3] raises KeyError, which
// the mixin's get(3) turns into its default.
std::string keyText(py::handle key) {
  if (!isExactStr(key)) throw py::key_error(py::repr(key).cast<std::string>());
  return key.cast<std::string>();
}

// The view class, made on first use and kept for the process's life.
py::handle viewClass(const char* key) {
  // Registering MappingAdapter a second time would make pybind11 throw, so later calls must end
  // here.
  if (void* cached = py::get_shared_data(key)) return static_cast<PyObject*>(cached);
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
  // The shared data stores a bare pointer, which counts no reference; this one keeps the class
  // alive once ns is gone.
  Py_INCREF(cls);
  py::set_shared_data(key, cls);
  return cls;
}

}  // namespace

py::object makeMappingView(std::unique_ptr<MappingAdapter> adapter) {
  py::handle cls = viewClass(kViewKey);
  // The Python object takes over the adapter, which then lives at least as long as the view that
  // refers to it.
  return cls(py::cast(std::move(adapter)));
}

py::object heldView(const void* collection,
                    const std::function<std::unique_ptr<MappingAdapter>()>& adapter) {
  // Weak references by collection address, for the process's life; dead ones are dropped when
  // the table has doubled since the last sweep.
  static auto* views = new std::unordered_map<const void*, py::object>();
  static std::size_t sweep_at = 64;
  auto found = views->find(collection);
  if (found != views->end()) {
    // A dead view reads as None and its entry is overwritten below, so a new collection at a
    // reused address never gets an old view.
    PyObject* view = PyWeakref_GetObject(found->second.ptr());
    if (view != Py_None) return py::reinterpret_borrow<py::object>(view);
  }
  // Making the view runs Python code, which may change the table: found is not used after this,
  // and the entry is looked up again.
  py::object view = makeMappingView(adapter());
  py::object ref = py::reinterpret_steal<py::object>(PyWeakref_NewRef(view.ptr(), nullptr));
  if (!ref) throw py::error_already_set();
  // The first sweep comes at 64 entries; if 10 views are still alive, the next waits for 2 * 10 +
  // 64 = 84.
  if (views->size() >= sweep_at) {
    for (auto it = views->begin(); it != views->end();) {
      it = PyWeakref_GetObject(it->second.ptr()) == Py_None ? views->erase(it) : std::next(it);
    }
    sweep_at = 2 * views->size() + 64;
  }
  (*views)[collection] = std::move(ref);
  return view;
}

}  // namespace pelmora::bind
