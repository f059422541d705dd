/*
 * Converts VTK pointers to their Python wrappers and back through vtkPythonUtil; failure throws
 * one way and gives nullptr the other.
 */
#include "bindings/common/vtk.hpp"

#include <vtkPythonUtil.h>

namespace pelmora::bind {

py::object vtkToPython(vtkObjectBase* object) {
  if (!object) return py::none();
  PyObject* result = vtkPythonUtil::GetObjectFromPointer(object);
  if (!result) throw py::error_already_set();
  // The call returned a new reference; borrowing here would leak it.
  return py::reinterpret_steal<py::object>(result);
}

vtkObjectBase* vtkFromPython(py::handle object) {
  vtkObjectBase* pointer = vtkPythonUtil::GetPointerFromObject(object.ptr(), "vtkObjectBase");
  // A mismatch leaves a TypeError pending, which would surface in later, unrelated Python calls.
  if (!pointer) PyErr_Clear();
  return pointer;
}

void importVtkModules(std::initializer_list<const char*> modules) {
  py::module_::import("vtkmodules.vtkRenderingOpenGL2");
  for (const char* name : modules) py::module_::import(name);
}

}  // namespace pelmora::bind
