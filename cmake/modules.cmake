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

# harlix.api's C++ classes with the extension that registers them: a shared object (not a plain
# module) so that the bindings reading script messages in place link this one copy.
set_source_files_properties(${PELMORA_API_MESSAGE_SOURCES} PROPERTIES
  GENERATED TRUE COMPILE_OPTIONS "-fvisibility=default")
add_library(harlix_api_messages SHARED ${CMAKE_SOURCE_DIR}/bindings/harlix/cpp_messages.cpp
  ${PELMORA_API_MESSAGE_SOURCES})
target_include_directories(harlix_api_messages PUBLIC ${PELMORA_GEN_API_CPP_DIR})
# The very libprotobuf of Debian's python3-protobuf, whose generated pool the backend reads.
target_link_libraries(harlix_api_messages PUBLIC protobuf::libprotobuf PRIVATE Python3::Module)
set_target_properties(harlix_api_messages PROPERTIES
  PREFIX "" OUTPUT_NAME _cpp_messages SUFFIX ".${Python3_SOABI}.so"
  LIBRARY_OUTPUT_DIRECTORY ${PELMORA_PY_DIR}/harlix/api)
add_dependencies(harlix_api_messages pelmora_python_messages)

# pelmora_add_module(<name> SOURCES ... [VTK] [API_MESSAGES])
function(pelmora_add_module name)
  cmake_parse_arguments(ARG "VTK;API_MESSAGES" "" "SOURCES" ${ARGN})
  pybind11_add_module(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE pelmora_bindings_common)
  if(ARG_VTK)
    target_link_libraries(${name} PRIVATE pelmora_vtk_bridge)
  endif()
  set(_rpath "$ORIGIN")
  if(ARG_API_MESSAGES)
    target_link_libraries(${name} PRIVATE harlix_api_messages)
    set(_rpath "$ORIGIN;$ORIGIN/../harlix/api")
  endif()
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PELMORA_PKG_DIR}
    BUILD_RPATH "${_rpath}"
    INSTALL_RPATH "${_rpath}")
  add_dependencies(${name} pelmora_python_messages pelmora_python_files)
endfunction()

# The system's modules in import order. A module's binding is bindings/<name>.cpp plus, for a large
# one, bindings/<name>/*.cpp; modules that hand VTK objects across link the VTK bridge.
set(PELMORA_MODULES pose conversions material property behavior visual dynamics node shape task
  item effector robot camera workspace system project data viewer fiducial)
set(PELMORA_VTK_MODULES visual dynamics node shape task item effector robot camera workspace
  project viewer fiducial)
# Modules that read a script's harlix.api messages in place (protobuf's cpp backend).
set(PELMORA_API_MESSAGE_MODULES dynamics system data)
foreach(_module ${PELMORA_MODULES})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bindings/${_module}.cpp
       ${CMAKE_SOURCE_DIR}/bindings/${_module}/*.cpp)
  if(NOT _sources)
    continue()
  endif()
  set(_options)
  if(_module IN_LIST PELMORA_VTK_MODULES)
    list(APPEND _options VTK)
  endif()
  if(_module IN_LIST PELMORA_API_MESSAGE_MODULES)
    list(APPEND _options API_MESSAGES)
  endif()
  pelmora_add_module(${_module} ${_options} SOURCES ${_sources})
endforeach()
