#pragma once

// Entry points for the few calls a script makes on every frame. pybind11's dispatcher (overload
// records, argument casters, keyword matching, a bound-method object per call) costs more than
// the work these calls do. A fast entry replaces the bound function in the class dictionary with
// a plain CPython method (or static function): a call whose objects are of exactly the classes
// it was written for, with positional arguments only, runs the core directly; every other call
// (a script subclass, keywords, another argument count or kind) goes to the pybind11 function,
// kept as it was, so results, errors and a subclass's overrides stay exactly as before.

#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace pelmora::bind {

namespace py = pybind11;

// Sets the Python error for the exception being handled, as pybind11's dispatcher would.
void raiseCurrentException();

// The C++ object of self when self's class is exactly type (a bound class of Exact); null
// otherwise (the caller then takes the general path). An object of that class whose __init__
// never ran is a TypeError: pybind11 would call into its missing C++ object. O(1).
template <typename Exact>
Exact* exactValue(PyObject* self, PyTypeObject* type) {
  if (Py_TYPE(self) != type) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (!inst->simple_layout) return nullptr;
  if (!inst->simple_holder_constructed || !inst->simple_value_holder[0]) {
    const char* dot = std::strrchr(type->tp_name, '.');
    throw py::type_error(std::string(dot ? dot + 1 : type->tp_name) +
                         " object was not initialised; call its constructor");
  }
  return static_cast<Exact*>(inst->simple_value_holder[0]);
}

template <typename Exact>
PyTypeObject* boundType() {
  return py::detail::get_type_info(typeid(Exact))->type;
}

// Enough for any joint vector of a device (larger ones take the general path).
constexpr Py_ssize_t kMaxFastValues = 64;

// Reads up to capacity numbers from an exact list or tuple of floats, or from a 1-D
// native float64 array; false (nothing read) for anything else, which the general path handles.
bool readFloats(PyObject* o, double* out, Py_ssize_t capacity, Py_ssize_t* count);

// Body of a fast method: true with *result set (a new reference, or null with an error set), or
// false to hand the call to the general path. It may throw core errors.
template <typename T>
using FastBody = bool (*)(T& self, PyObject* const* args, Py_ssize_t nargs, PyObject** result);

// Body for a setter taking one list or array of floats: calls T's own Apply (only exact classes
// get here, so no script override is skipped) and returns None.
template <typename T, void (T::*Apply)(const double*, std::size_t)>
bool setFloats(T& self, PyObject* const* args, Py_ssize_t nargs, PyObject** result) {
  double values[kMaxFastValues];
  Py_ssize_t count = 0;
  if (nargs != 1 || !readFloats(args[0], values, kMaxFastValues, &count)) return false;
  (self.*Apply)(values, static_cast<std::size_t>(count));
  *result = Py_NewRef(Py_None);
  return true;
}

// One per (T, Body): its own fallback, classes and method record.
template <typename T, FastBody<T> Body>
class FastMethod {
 public:
  // Replaces cls.name (a pybind11 method of T already defined) by the fast entry for instances
  // of exactly T. With keyword, the one argument may also come by that name.
  template <typename Class>
  static void install(Class& cls, const char* name, const char* keyword = nullptr) {
    if (keyword) keyword_ = PyUnicode_InternFromString(keyword);
    py::object bound = cls.attr("__dict__")[name];
    fallback_ = bound.release().ptr();
    addClass<T>();
    def_.ml_name = name;
    def_.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
    def_.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    py::object doc = py::reinterpret_borrow<py::object>(fallback_).attr("__doc__");
    def_.ml_doc = doc.is_none() ? nullptr : strdup(doc.cast<std::string>().c_str());
    PyObject* descr = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def_);
    if (!descr) throw py::error_already_set();
    cls.attr(name) = py::reinterpret_steal<py::object>(descr);
  }

  // A bound subclass of T that inherits the method and takes the fast path too.
  template <typename Derived>
  static void addClass() {
    classes_.push_back({boundType<Derived>(), [](void* p) -> T* {
                          return static_cast<T*>(static_cast<Derived*>(p));
                        }});
  }

 private:
  struct Exact {
    PyTypeObject* type;
    T* (*cast)(void*);
  };

  static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    if (!kwnames || (nargs == 0 && byKeyword(kwnames))) {
      const Py_ssize_t given = kwnames ? 1 : nargs;
      for (const Exact& exact : classes_) {
        if (Py_TYPE(self) != exact.type) continue;
        PyObject* result = nullptr;
        try {
          void* value = exactValue<void>(self, exact.type);
          if (value && Body(*exact.cast(value), args, given, &result)) return result;
        } catch (...) {
          raiseCurrentException();
          return nullptr;
        }
        break;
      }
    }
    return callFallback(self, args, nargs, kwnames);
  }

  static PyObject* callFallback(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    const Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    std::vector<PyObject*> stack(static_cast<std::size_t>(total) + 1);
    stack[0] = self;
    std::copy(args, args + total, stack.begin() + 1);
    return PyObject_Vectorcall(fallback_, stack.data(), static_cast<std::size_t>(nargs) + 1,
                               kwnames);
  }

  // The one argument given by its keyword alone (names in calls are interned, so mostly one compare).
  static bool byKeyword(PyObject* kwnames) {
    if (!keyword_ || PyTuple_GET_SIZE(kwnames) != 1) return false;
    PyObject* name = PyTuple_GET_ITEM(kwnames, 0);
    return name == keyword_ || PyUnicode_Compare(name, keyword_) == 0;
  }

  static inline PyObject* fallback_ = nullptr;
  static inline PyObject* keyword_ = nullptr;
  static inline std::vector<Exact> classes_;
  static inline PyMethodDef def_{};
};

// Body of a fast static function: the same contract, no self.
using FastStaticBody = bool (*)(PyObject* const* args, Py_ssize_t nargs, PyObject** result);

template <FastStaticBody Body>
class FastStatic {
 public:
  // Replaces cls.name (a pybind11 static method already defined) by the fast entry.
  template <typename Class>
  static void install(Class& cls, const char* name) {
    py::object wrapper = cls.attr("__dict__")[name];
    fallback_ = py::object(wrapper.attr("__func__")).release().ptr();
    def_.ml_name = name;
    def_.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
    def_.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    py::object doc = py::reinterpret_borrow<py::object>(fallback_).attr("__doc__");
    def_.ml_doc = doc.is_none() ? nullptr : strdup(doc.cast<std::string>().c_str());
    py::object function =
        py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def_, nullptr, nullptr));
    if (!function) throw py::error_already_set();
    PyObject* method = PyStaticMethod_New(function.ptr());
    if (!method) throw py::error_already_set();
    cls.attr(name) = py::reinterpret_steal<py::object>(method);
  }

 private:
  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (!kwnames) {
      PyObject* result = nullptr;
      try {
        if (Body(args, nargs, &result)) return result;
      } catch (...) {
        raiseCurrentException();
        return nullptr;
      }
    }
    return PyObject_Vectorcall(fallback_, args, static_cast<std::size_t>(nargs), kwnames);
  }

  static inline PyObject* fallback_ = nullptr;
  static inline PyMethodDef def_{};
};

}  // namespace pelmora::bind
