#include "bindings/common/fast_call.hpp"

#include <pybind11/numpy.h>

namespace pelmora::bind {

void raiseCurrentException() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (...) {
    // pybind11's own order: module-local translators, then the global ones (ours first, its
    // default translator last).
    if (py::detail::apply_exception_translators(
            py::detail::get_local_internals().registered_exception_translators)) {
      return;
    }
    if (py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators)) {
      return;
    }
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
  }
}

namespace {

// float or a subclass of it (numpy.float64), which reads as its stored value, as
// PyFloat_AsDouble does. The last subclass met is remembered (and kept alive, so that its address
// is never another type's): a list of numpy scalars costs no class-hierarchy walk per item.
bool isFloat(PyObject* o) {
  static PyTypeObject* known_subclass = nullptr;
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyFloat_Type || type == known_subclass) return true;
  if (!PyType_IsSubtype(type, &PyFloat_Type)) return false;
  Py_INCREF(type);
  Py_XDECREF(known_subclass);
  known_subclass = type;
  return true;
}

}  // namespace

bool readFloats(PyObject* o, double* out, Py_ssize_t capacity, Py_ssize_t* count) {
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    const Py_ssize_t n = Py_SIZE(o);
    if (n > capacity) return false;
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!isFloat(items[i])) return false;
      out[i] = PyFloat_AS_DOUBLE(items[i]);
    }
    *count = n;
    return true;
  }
  const auto& api = py::detail::npy_api::get();
  if (!api.PyArray_Check_(o)) return false;
  // The one float64 descriptor of the native byte order, as py::dtype::of<double>() gives it.
  static PyObject* const native_double = api.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_);
  const auto* array = py::detail::array_proxy(o);
  if (array->nd != 1 || array->descr != native_double) return false;
  const Py_ssize_t n = array->dimensions[0];
  if (n > capacity) return false;
  const Py_ssize_t stride = array->strides[0];
  for (Py_ssize_t i = 0; i < n; ++i) {
    std::memcpy(out + i, array->data + i * stride, sizeof(double));
  }
  *count = n;
  return true;
}

}  // namespace pelmora::bind
