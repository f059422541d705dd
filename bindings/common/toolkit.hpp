#pragma once

// Shared helpers of every extension module: exact-type argument checks, number and truth-value
// conversion, and the one-time module setup (exception translator, log and output sinks).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <pybind11/pybind11.h>

namespace pelmora::bind {

namespace py = pybind11;

// A Python object made once and kept for the process (an imported module, a class). Made under
// the GIL with no C++ static guard: making it may run Python code, which hands the GIL to other
// threads, and one of them waiting on a guard while holding the GIL would deadlock the first.
// Two threads may both make it; the first one stored is kept. Declare it `static` (constant-
// initialised, so no guard either) and call get with the maker.
class OnceObject {
 public:
  constexpr OnceObject() = default;
  template <typename Make>
  py::handle get(Make&& make) {
    if (PyObject* made = object_.load(std::memory_order_acquire)) return made;
    py::object fresh = make();
    PyObject* expected = nullptr;
    if (object_.compare_exchange_strong(expected, fresh.ptr(), std::memory_order_acq_rel)) {
      return fresh.release();
    }
    return expected;
  }

 private:
  std::atomic<PyObject*> object_{nullptr};
};

// Installs the exception translator and the log/output sinks once per process, and makes
// pybind11's common base class refuse to be instantiated itself (it would end the process). Every
// module calls it first thing in its initialiser (PELMORA_MODULE does).
void setupModule();

// Every class bound so far refuses use before construction: an object made by Cls.__new__(Cls)
// without __init__ is a TypeError ("... was not initialised; call its constructor") wherever
// pybind11 would hand its uninitialised storage to C++ (a method's self, an argument). Pickle
// protocols 0 and 1 (and copy through them) give what protocol 2 gives. Every module calls it
// last thing in its initialiser (PELMORA_MODULE does); classes already guarded are skipped.
void guardBoundClasses();

// TypeError unless o, when it is an object of a bound class, has been constructed; for casts
// that pybind11 would otherwise refuse with a RuntimeError (to a shared_ptr holder).
void requireConstructed(py::handle o);

// Defines extension module `name` (as PYBIND11_MODULE does): setupModule first, then the body,
// then guardBoundClasses.
#define PELMORA_MODULE(name, variable)                                          \
  static void pelmoraModuleBody_##name(::pybind11::module_&);                   \
  PYBIND11_MODULE(name, pelmora_module_) {                                      \
    ::pelmora::bind::setupModule();                                             \
    pelmoraModuleBody_##name(pelmora_module_);                                  \
    ::pelmora::bind::guardBoundClasses();                                       \
  }                                                                             \
  static void pelmoraModuleBody_##name(::pybind11::module_& variable)

// Imports the given modules in order: a type registered by another extension can only be returned
// once that extension is loaded.
void importModules(std::initializer_list<const char*> names);

// TypeError "argument 'name' must be str, not NoneType".
[[noreturn]] void raiseArgumentType(const char* argument, const char* expected, py::handle given);
// TypeError "return value must be str, not int", for results declared text, int, list or dict.
[[noreturn]] void raiseResultType(const char* expected, py::handle given);

inline bool isExactStr(py::handle o) { return Py_TYPE(o.ptr()) == &PyUnicode_Type; }
// bool is not an int here.
inline bool isExactInt(py::handle o) { return Py_TYPE(o.ptr()) == &PyLong_Type; }
inline bool isExactList(py::handle o) { return Py_TYPE(o.ptr()) == &PyList_Type; }
inline bool isExactTuple(py::handle o) { return Py_TYPE(o.ptr()) == &PyTuple_Type; }

// Whether this thread holds the GIL (the thread state holding it is one of this thread's); false
// once the interpreter is gone.
inline bool holdsGil() {
  const PyThreadState* holder = _PyThreadState_UncheckedGet();
  return holder && holder->thread_id == PyThread_get_thread_ident();
}

// The GIL for a scope, taken only when this thread does not hold it already. For the core's reads
// of a script's list or dict (once per node or link of a walk), which mostly run from Python with
// the GIL held: there pybind11's acquire would cost a few thread-local lookups each time.
class GilForRead {
 public:
  GilForRead() {
    if (!holdsGil()) acquire_.emplace();
  }

 private:
  std::optional<py::gil_scoped_acquire> acquire_;
};

// A Python value a core object keeps (T: an object, or a container of objects). The core may drop
// its last reference on a thread without the interpreter lock, or after the interpreter ended (a
// static's destructor at exit): the value is dropped under the lock, taken only when this thread
// lacks it, and left alone once the interpreter is finalising without this thread or gone.
// Neither copied nor moved: either would count references without the lock.
template <typename T = py::object>
class KeptPython {
 public:
  KeptPython() : value_() {}
  explicit KeptPython(T value) : value_(std::move(value)) {}
  ~KeptPython() {
    if (holdsGil()) {
      value_.~T();
    } else if (Py_IsInitialized()) {
      py::gil_scoped_acquire gil;
      value_.~T();
    }
  }
  KeptPython(const KeptPython&) = delete;
  KeptPython& operator=(const KeptPython&) = delete;
  // With the lock held.
  KeptPython& operator=(T value) {
    value_ = std::move(value);
    return *this;
  }

  T& get() { return value_; }
  const T& get() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  // The reference itself, for the cycle collector's walk (which may clear it to None).
  PyObject* const& slot() const { return const_cast<T&>(value_).ptr(); }

 private:
  union {
    T value_;  // never destroyed once the interpreter is gone
  };
};

// True when o is an object of exactly T's bound class, not of a script's subclass: an operation
// keeps the core's path for such objects, and otherwise calls the operations the script may
// have overridden. The class is looked up once (T is bound before any of its objects exists).
template <typename T>
bool isExactClass(py::handle o) {
  static PyTypeObject* type = nullptr;
  if (!type) type = py::detail::get_type_info(typeid(T), true)->type;
  return Py_TYPE(o.ptr()) == type;
}

std::string argStr(py::handle o, const char* argument);
// Text or None.
std::optional<std::string> argOptionalStr(py::handle o, const char* argument);
long long argInt(py::handle o, const char* argument);
py::list argList(py::handle o, const char* argument);
py::tuple argTuple(py::handle o, const char* argument);

// A result declared as text must be exactly str (or None); checked before it is returned.
py::object checkResultStr(py::object result);

// float(o) with PyFloat_AsDouble semantics: ints and numpy scalars pass, text fails with the
// interpreter's own TypeError.
double toDouble(py::handle o);
// A number as the message runtime stores it in a double field; TypeError with the runtime's
// wording for text and other non-numbers.
double messageDouble(py::handle o);
// Text as the message runtime stores it in a string field: str or UTF-8 bytes; TypeError with
// the runtime's wording for anything else.
std::string messageText(py::handle o);
// Python truth value (1, non-empty lists, numpy booleans).
bool toBool(py::handle o);

// New list of the Python objects of core objects (the existing object where one is alive).
template <typename T>
py::list listOf(const std::vector<std::shared_ptr<T>>& items) {
  py::list out;
  for (const auto& item : items) out.append(py::cast(item));
  return out;
}

// The module binding a static operation that callers name on its class (Cls.op), where a script
// may replace it, calls this once it is defined: the entry is shared by every module.
void registerOwnStatic(py::handle cls, const char* name);
// A registered static: the bound class, the name interned, the class's own entry.
struct OwnStatic {
  PyTypeObject* type = nullptr;
  PyObject* key = nullptr;
  PyObject* own = nullptr;
};
OwnStatic ownStatic(const std::type_info& cls, const char* name);

// Whether looking a name up on a class (through its MRO, as an attribute read finds it) gives
// something other than own, the entry a bound class defines for it: a caller keeps the core's
// path while it does not. Cached per class on its version tag (which any assignment to the class
// or a base drops): a class no script changed costs two compares. Slots: how many classes are
// cached at once, 1 for one bound class's registered static (the second constructor). Declare it
// `static`: it is constant-initialised.
template <std::size_t Slots = 32>
class ClassAttribute {
 public:
  constexpr ClassAttribute() = default;
  constexpr ClassAttribute(const std::type_info& cls, const char* name) : cls_(&cls), name_(name) {}

  bool differs(PyTypeObject* type, PyObject* name, PyObject* own) {
    Seen& seen = seen_[(reinterpret_cast<std::uintptr_t>(type) >> 4) % Slots];
    if (seen.type == type && seen.tag != 0 && seen.tag == type->tp_version_tag) return seen.differs;
    // Borrowed, sets no error; gives the class a version tag when it has none.
    const bool differs = _PyType_Lookup(type, name) != own;
    seen = {type, type->tp_version_tag, differs};
    return differs;
  }
  // For the registered static.
  bool replaced() {
    const OwnStatic& entry = registered();
    return differs(entry.type, entry.key, entry.own);
  }
  // Cls.op as a script's code would find it (the class's AttributeError once it is removed).
  py::object get() {
    const OwnStatic& entry = registered();
    PyObject* op = PyObject_GetAttr(reinterpret_cast<PyObject*>(entry.type), entry.key);
    if (!op) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(op);
  }

 private:
  struct Seen {
    PyTypeObject* type = nullptr;
    unsigned int tag = 0;  // no class's: tags start at 1
    bool differs = false;
  };
  const OwnStatic& registered() {
    if (!static_.own) static_ = ownStatic(*cls_, name_);
    return static_;
  }

  std::array<Seen, Slots> seen_{};
  const std::type_info* cls_ = nullptr;
  const char* name_ = nullptr;
  OwnStatic static_;
};

// A value that changes at every change of dict, and that no other state of any dict has:
// CPython's own version of the dict before 3.12. From 3.12 on, where that version is gone, a
// count of the changes of the dicts given to watchDict (a module's namespace), and 0 for any
// other dict: no stamp, the caller compares the content.
std::uint64_t dictStamp(PyObject* dict);
// From 3.12 on, makes dictStamp(dict) a stamp of it, for the process. Nothing before.
void watchDict(PyObject* dict);

// pybind11 ends the process when a bound class's __init__ is called on an object of one of its
// bound subclasses (Node.__init__(region), or a script class calling its grandparent's __init__).
// Wraps cls.__init__ so that such a call is a TypeError; call it once the class has its __init__.
void guardBaseInit(py::handle cls);

// UTF-8 text of an exact str, refusing embedded NUL bytes where the text names a file.
std::string pathText(py::handle o, const char* argument);
// The `file` argument of a save or load: pathText, then for a load the path must exist, then the
// lower-cased name must end with extension (both a bare AssertionError), in that order.
std::string fileName(py::handle file, const std::string& extension, bool must_exist);

}  // namespace pelmora::bind
