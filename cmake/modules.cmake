# Python side: plain files copied into the importable tree, then one extension per module.
file(GLOB_RECURSE _py_files RELATIVE ${CMAKE_SOURCE_DIR}/python CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/python/*)
set(_py_copies)
foreach(_f ${_py_files})
  if(_f MATCHES "__pycache__")
    continue()
  endif()
  add_custom_command(
    OUTPUT ${PELMORA_PY_DIR}/${_f}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/python/${_f} ${PELMORA_PY_DIR}/${_f}
    DEPENDS ${CMAKE_SOURCE_DIR}/python/${_f}
    VERBATIM)
  list(APPEND _py_copies ${PELMORA_PY_DIR}/${_f})
endforeach()
add_custom_target(pelmora_python_files ALL DEPENDS ${_py_copies})

# Shared binding helpers: compiled once, linked into every extension.
file(GLOB PELMORA_BINDING_COMMON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bindings/common/*.cpp)
list(REMOVE_ITEM PELMORA_BINDING_COMMON_SOURCES ${CMAKE_SOURCE_DIR}/bindings/common/vtk.cpp)
add_library(pelmora_bindings_common STATIC ${PELMORA_BINDING_COMMON_SOURCES})
target_link_libraries(pelmora_bindings_common PUBLIC pelmora_core pybind11::module)

# The VTK object caster, only for modules that hand VTK objects across.
add_library(pelmora_vtk_bridge STATIC ${CMAKE_SOURCE_DIR}/bindings/common/vtk.cpp)
target_link_libraries(pelmora_vtk_bridge PUBLIC pelmora_bindings_common VTK::WrappingPythonCore)


# pelmora_add_module(<name> SOURCES ... [VTK])
function(pelmora_add_module name)
  cmake_parse_arguments(ARG "VTK" "" "SOURCES" ${ARGN})
  pybind11_add_module(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelmora_bindings_common)
  if(ARG_VTK)
    target_link_libraries(${name} PRIVATE pelmora_vtk_bridge)
  endif()
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PELMORA_PKG_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
  add_dependencies(${name} pelmora_python_messages pelmora_python_files)
endfunction()

pelmora_add_module(pose SOURCES ${CMAKE_SOURCE_DIR}/bindings/pose.cpp)
pelmora_add_module(conversions SOURCES ${CMAKE_SOURCE_DIR}/bindings/conversions.cpp)
pelmora_add_module(material SOURCES ${CMAKE_SOURCE_DIR}/bindings/material.cpp)
pelmora_add_module(property SOURCES ${CMAKE_SOURCE_DIR}/bindings/property.cpp)
