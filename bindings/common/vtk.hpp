#pragma once

// VTK objects cross as the real Python VTK object of the same C++ object, in both directions.
// A module that returns a class must import its Python VTK module first (importVtkModules), or
// Python gets a plain vtkObject wrapper that is then cached for the process.

#include <initializer_list>
#include <type_traits>

#include <pybind11/pybind11.h>
#include <vtkObjectBase.h>
#include <vtkSmartPointer.h>

namespace pelmora::bind {

namespace py = pybind11;

py::object vtkToPython(vtkObjectBase* object);
// nullptr when object is not a VTK object of class T (or derived).
vtkObjectBase* vtkFromPython(py::handle object);

// Always includes vtkmodules.vtkRenderingOpenGL2, whose factory overrides make drawable objects.
void importVtkModules(std::initializer_list<const char*> modules);

}  // namespace pelmora::bind

namespace pybind11::detail {

template <typename T>
struct type_caster<vtkSmartPointer<T>> {
  PYBIND11_TYPE_CASTER(vtkSmartPointer<T>, const_name("vtkmodules.vtkCommonCore.vtkObjectBase"));

  bool load(handle src, bool) {
    if (src.is_none()) {
      value = nullptr;
      return true;
    }
    T* typed = dynamic_cast<T*>(pelmora::bind::vtkFromPython(src));
    if (!typed) return false;
    value = typed;
    return true;
  }

  static handle cast(const vtkSmartPointer<T>& object, return_value_policy, handle) {
    return pelmora::bind::vtkToPython(object.GetPointer()).release();
  }
};

}  // namespace pybind11::detail
