#pragma once

// Link-name lists as Python reads them: a link is named when `name in names` holds, so any entry
// equal to the name (a numpy.str_, say) names it and an entry of another kind names none; an
// empty list names every link.

#include <string>

#include <pybind11/pybind11.h>

#include "dynamics/chain.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The selection of the list at this moment. The caller keeps names alive while it is used, and
// holds the interpreter lock.
inline Chain::LinkSelection linkSelection(PyObject* names) {
  if (PyList_GET_SIZE(names) == 0) return {};
  return [names](const std::string& name) {
    py::gil_scoped_acquire gil;
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
    if (!text) {  // no script text equals bytes that are not UTF-8
      PyErr_Clear();
      return false;
    }
    const int found = PySequence_Contains(names, text.ptr());
    if (found < 0) throw py::error_already_set();
    return found == 1;
  };
}

}  // namespace pelmora::bind
