#include "bindings/common/toolkit.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/eval.h>
#include <pybind11/numpy.h>

#include "common/errors.hpp"
#include "common/files.hpp"
#include "common/log.hpp"

namespace pelmora::bind {
namespace {

const char* typeName(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

void setErrorFrom(const char* module, const char* name, const char* text) {
  auto cls = py::module_::import(module).attr(name);
  PyErr_SetString(cls.ptr(), text);
}

void translateCoreError(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const pelmora::AssertionError&) {
    PyErr_SetNone(PyExc_AssertionError);
  } catch (const pelmora::NotImplementedError&) {
    PyErr_SetNone(PyExc_NotImplementedError);
  } catch (const pelmora::KeyError& e) {
    // A str value (not a tuple) makes args the 1-tuple (key,).
    PyErr_SetObject(PyExc_KeyError, py::str(e.what()).ptr());
  } catch (const pelmora::IndexError& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (const pelmora::TypeError& e) {
    PyErr_SetString(PyExc_TypeError, e.what());
  } catch (const pelmora::ValueError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const pelmora::AttributeError& e) {
    PyErr_SetString(PyExc_AttributeError, e.what());
  } catch (const pelmora::RecursionError& e) {
    PyErr_SetString(PyExc_RecursionError, e.what());
  } catch (const pelmora::RuntimeError& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (const pelmora::OSError& e) {
    errno = e.errorNumber();
    py::str path(e.path());
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
  } catch (const pelmora::ParseError& e) {
    setErrorFrom("google.protobuf.json_format", "ParseError", e.what());
  } catch (const pelmora::DecodeError& e) {
    setErrorFrom("google.protobuf.message", "DecodeError", e.what());
  } catch (const pelmora::Error& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (const std::bad_alloc&) {
    // Also when the core ran out of memory deep inside VTK or protobuf: never a terminate.
    PyErr_NoMemory();
  } catch (const py::cast_error& e) {
    // pybind11's refusal of an object whose constructor never ran, where an argument is taken as
    // a shared_ptr (the toolkit's own casts name the class first, see requireConstructed).
    constexpr std::string_view kNotHeld = "Unable to cast from non-held to held instance";
    if (std::string_view(e.what()).substr(0, kNotHeld.size()) != kNotHeld) throw;
    PyErr_SetString(PyExc_TypeError, "an argument was not initialised; call its constructor");
  }
}

void pythonLogSink(LogLevel level, const std::string& text) {
  py::gil_scoped_acquire gil;
  if (!Py_IsInitialized()) return;
  // The root logger's own methods: logging.warning() would configure logging.
  auto logger = py::module_::import("logging").attr("getLogger")();
  logger.attr(level == LogLevel::Warning ? "warning" : "debug")("%s", text);
}

// What the root logger's debug() tests first: whether it would pass a debug line on at all.
bool pythonDebugWanted() {
  py::gil_scoped_acquire gil;
  if (!Py_IsInitialized()) return false;
  auto logging = py::module_::import("logging");
  return logging.attr("getLogger")().attr("isEnabledFor")(logging.attr("DEBUG")).cast<bool>();
}

void pythonOutputSink(const std::string& text) {
  py::gil_scoped_acquire gil;
  if (!Py_IsInitialized()) return;
  // Without standard output (pythonw, a detached process) print writes nothing; so do we.
  py::object out = py::module_::import("sys").attr("stdout");
  if (!out.is_none()) out.attr("write")(text);
}

}  // namespace

// ---- objects before construction -------------------------------------------------------------
//
// pybind11 2.10 gives a class's C++ storage to a method even when __init__ never ran: it then
// allocates the storage on first use, uninitialised (type_caster_generic::load_value), through
// the class's operator_new hook when it has one. Each bound class gets a hook that refuses
// instead; it runs only for such objects, so constructed ones pay nothing. The hook takes only a
// size, so each class gets its own instantiation of a template, its slot naming the class.

namespace {

constexpr std::size_t kNamedSlots = 512;

// Process-wide (pybind11's shared data): the classes guarded so far, slot by slot. Extensions each
// carry a copy of this code; a hook of any copy reads the one table.
struct GuardTable {
  std::vector<const py::detail::type_info*> slots;
};

GuardTable& guardTable() {
  constexpr const char* kKey = "pelmora.bindings.guard_table";
  auto* table = static_cast<GuardTable*>(py::get_shared_data(kKey));
  if (!table) table = static_cast<GuardTable*>(py::set_shared_data(kKey, new GuardTable()));
  return *table;
}

[[noreturn]] void refuseUnconstructed(const char* name) {
  throw py::type_error(std::string(name) + " object was not initialised; call its constructor");
}

const char* shortName(const PyTypeObject* type) {
  const char* dot = std::strrchr(type->tp_name, '.');
  return dot ? dot + 1 : type->tp_name;
}

template <std::size_t I>
void* refuseSlot(std::size_t) {
  refuseUnconstructed(shortName(guardTable().slots[I]->type));
}

void* refuseUnnamed(std::size_t) { refuseUnconstructed("the"); }

template <std::size_t... I>
constexpr std::array<void* (*)(std::size_t), sizeof...(I)> slotHooks(std::index_sequence<I...>) {
  return {&refuseSlot<I>...};
}

constexpr auto kSlotHooks = slotHooks(std::make_index_sequence<kNamedSlots>());

// Pickle protocols 0 and 1 go through copyreg._reduce_ex, which instantiates pybind11's base
// class itself; protocol 2 and later use the class's own state operations. The lower protocols
// get what protocol 2 gives.
constexpr const char* kReduceSource = R"(
def __reduce_ex__(self, protocol):
    return object.__reduce_ex__(self, protocol if protocol >= 2 else 2)
)";

// pybind11's common base of every bound class: instantiating it (copyreg does, for protocols 0
// and 1 and __reduce__) ends the process ("no pybind11-registered base types"). A TypeError now.
newfunc gBaseNew = nullptr;

PyObject* guardedBaseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  try {
    if (py::detail::all_type_info(type).empty()) {
      PyErr_Format(PyExc_TypeError, "cannot create '%s' instances: not a bound class",
                   type->tp_name);
      return nullptr;
    }
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  return gBaseNew(type, args, kwargs);
}

// Every type below the base that still has the base's own tp_new (classes bound before this, by
// any extension) takes the guard too: type.__new__ checks that a class and its base agree.
void guardBaseNew() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  gBaseNew = base->tp_new;
  std::vector<PyTypeObject*> todo{base};
  while (!todo.empty()) {
    PyTypeObject* type = todo.back();
    todo.pop_back();
    if (type->tp_new == gBaseNew) type->tp_new = &guardedBaseNew;
    py::list subclasses = py::handle(reinterpret_cast<PyObject*>(type)).attr("__subclasses__")();
    for (py::handle sub : subclasses) todo.push_back(reinterpret_cast<PyTypeObject*>(sub.ptr()));
  }
}

}  // namespace

void setupModule() {
  // pybind11 looks numpy's C API up in a function-local static of each extension, importing numpy
  // under the C++ static guard: were that first done in a call from a script's thread, the import
  // would hand the GIL to another thread that could then wait on the guard holding the GIL. Done
  // here, while the extension loads and nothing else can reach it yet.
  py::detail::npy_api::get();
  pelmora::g_preconditions_checked =
      py::module_::import("sys").attr("flags").attr("optimize").cast<int>() == 0;
  // Extensions each carry a copy of this library; pybind11's shared data is process-wide.
  constexpr const char* kKey = "pelmora.bindings.setup";
  if (py::get_shared_data(kKey) != nullptr) return;
  py::register_exception_translator(&translateCoreError);
  setLogSink(&pythonLogSink);
  setDebugQuery(&pythonDebugWanted);
  setOutputSink(&pythonOutputSink);
  guardBaseNew();
  static int marker = 1;
  py::set_shared_data(kKey, &marker);
}

void guardBoundClasses() {
  GuardTable& table = guardTable();
  static OnceObject reduce;
  py::handle reduce_ex = reduce.get([] {
    py::dict ns;
    py::exec(kReduceSource, ns);
    return py::object(ns["__reduce_ex__"]);
  });
  for (const auto& [cpp_type, info] : py::detail::get_internals().registered_types_cpp) {
    if (std::find(table.slots.begin(), table.slots.end(), info) != table.slots.end()) continue;
    const std::size_t slot = table.slots.size();
    table.slots.push_back(info);
    info->operator_new = slot < kNamedSlots ? kSlotHooks[slot] : &refuseUnnamed;
    py::setattr(reinterpret_cast<PyObject*>(info->type), "__reduce_ex__", reduce_ex);
  }
}

void requireConstructed(py::handle o) {
  if (!PyObject_TypeCheck(o.ptr(), reinterpret_cast<PyTypeObject*>(
                                        py::detail::get_internals().instance_base))) {
    return;
  }
  auto* instance = reinterpret_cast<py::detail::instance*>(o.ptr());
  for (const auto& holder : py::detail::values_and_holders(instance)) {
    if (!holder.value_ptr()) refuseUnconstructed(shortName(holder.type->type));
  }
}

void importModules(std::initializer_list<const char*> names) {
  for (const char* name : names) py::module_::import(name);
}

namespace {

constexpr const char* kInitGuardSource = R"(
import functools

def guard(init, refuse):
    @functools.wraps(init)
    def __init__(self, *args, **kwargs):
        refuse(self)
        return init(self, *args, **kwargs)
    return __init__
)";

}  // namespace

void guardBaseInit(py::handle cls) {
  static OnceObject made;
  py::handle guard = made.get([] {
    py::dict ns;
    py::exec(kInitGuardSource, ns);
    return py::object(ns["guard"]);
  });
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  py::cpp_function refuse([type](py::handle self) {
    // Anything else that is no instance at all is left to pybind11's own check.
    if (!PyObject_TypeCheck(self.ptr(), type)) return;
    auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    // inst stays null when the instance holds no storage for this class.
    if (instance->get_value_and_holder(py::detail::get_type_info(type), false).inst) return;
    const auto& bound = py::detail::all_type_info(Py_TYPE(self.ptr()));
    const char* own = bound.empty() ? typeName(self) : bound.front()->type->tp_name;
    throw py::type_error(std::string(type->tp_name) + ".__init__() cannot set up a " +
                         typeName(self) + " object: call " + own +
                         ".__init__() (through super().__init__()) instead");
  });
  py::setattr(cls, "__init__", guard(cls.attr("__init__"), refuse));
}

void raiseArgumentType(const char* argument, const char* expected, py::handle given) {
  throw py::type_error(std::string("argument '") + argument + "' must be " + expected + ", not " +
                       typeName(given));
}

void raiseResultType(const char* expected, py::handle given) {
  throw py::type_error(std::string("return value must be ") + expected + ", not " +
                       typeName(given));
}

std::string argStr(py::handle o, const char* argument) {
  if (!isExactStr(o)) raiseArgumentType(argument, "str", o);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o.ptr(), &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> argOptionalStr(py::handle o, const char* argument) {
  if (o.is_none()) return std::nullopt;
  if (!isExactStr(o)) raiseArgumentType(argument, "str", o);
  return argStr(o, argument);
}

long long argInt(py::handle o, const char* argument) {
  if (!isExactInt(o)) raiseArgumentType(argument, "int", o);
  long long v = PyLong_AsLongLong(o.ptr());
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

py::list argList(py::handle o, const char* argument) {
  if (!isExactList(o)) raiseArgumentType(argument, "list", o);
  return py::reinterpret_borrow<py::list>(o);
}

py::tuple argTuple(py::handle o, const char* argument) {
  if (!isExactTuple(o)) raiseArgumentType(argument, "tuple", o);
  return py::reinterpret_borrow<py::tuple>(o);
}

py::object checkResultStr(py::object result) {
  if (!result.is_none() && !isExactStr(result)) raiseResultType("str", result);
  return result;
}

double toDouble(py::handle o) {
  if (PyFloat_CheckExact(o.ptr())) return PyFloat_AS_DOUBLE(o.ptr());
  double v = PyFloat_AsDouble(o.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

double messageDouble(py::handle o) {
  if (PyNumber_Check(o.ptr()) && !PyUnicode_Check(o.ptr())) return toDouble(o);
  throw py::type_error(py::repr(o).cast<std::string>() + " has type " + typeName(o) +
                       ", but expected one of: int, float");
}

std::string messageText(py::handle o) {
  if (PyUnicode_Check(o.ptr())) return py::str(o).cast<std::string>();
  if (PyBytes_Check(o.ptr())) {
    py::str decoded = py::reinterpret_borrow<py::bytes>(o).attr("decode")("utf-8");
    return decoded.cast<std::string>();
  }
  throw py::type_error(py::repr(o).cast<std::string>() + " has type " + typeName(o) +
                       ", but expected one of: bytes, unicode");
}

bool toBool(py::handle o) {
  int v = PyObject_IsTrue(o.ptr());
  if (v < 0) throw py::error_already_set();
  return v != 0;
}

std::string pathText(py::handle o, const char* argument) {
  std::string text = argStr(o, argument);
  if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return text;
}

std::string fileName(py::handle file, const std::string& extension, bool must_exist) {
  std::string path = pathText(file, "file");
  if (must_exist) PELMORA_PRECONDITION(pathExists(path));
  PELMORA_PRECONDITION(endsWith(toLower(path), extension));
  return path;
}

namespace {
std::string ownStaticKey(PyTypeObject* type, const char* name) {
  return std::string("pelmora.own_static.") + type->tp_name + "." + name;
}
}  // namespace

void registerOwnStatic(py::handle cls, const char* name) {
  py::object entry = cls.attr("__dict__")[name];
  py::set_shared_data(ownStaticKey(reinterpret_cast<PyTypeObject*>(cls.ptr()), name),
                      entry.release().ptr());
}

#if PY_VERSION_HEX >= 0x030C0000
namespace {
std::uint64_t watched_changes = 1;  // never 0, which is "no stamp"
std::vector<PyObject*> watched;     // a module's namespace or two, kept for the process
int onWatchedChange(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  ++watched_changes;
  return 0;
}
}  // namespace

std::uint64_t dictStamp(PyObject* dict) {
  return std::find(watched.begin(), watched.end(), dict) != watched.end() ? watched_changes : 0;
}

void watchDict(PyObject* dict) {
  static const int watcher = PyDict_AddWatcher(&onWatchedChange);
  if (watcher < 0 || PyDict_Watch(watcher, dict) < 0) throw py::error_already_set();
  watched.push_back(dict);
}
#else
std::uint64_t dictStamp(PyObject* dict) {
  return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

void watchDict(PyObject*) {}
#endif

OwnStatic ownStatic(const std::type_info& cls, const char* name) {
  OwnStatic entry;
  entry.type = py::detail::get_type_info(cls, true)->type;
  entry.key = PyUnicode_InternFromString(name);
  if (!entry.key) throw py::error_already_set();
  entry.own = static_cast<PyObject*>(py::get_shared_data(ownStaticKey(entry.type, name)));
  PELMORA_ASSERT(entry.own);
  return entry;
}

}  // namespace pelmora::bind
