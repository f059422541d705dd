# One schema source, two generated forms. Python gets harlix.api as written; the core gets the
# same files under its own proto package so the two runtimes never share descriptors.
file(GLOB PELMORA_PROTO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/proto/harlix/api/*.proto)
list(SORT PELMORA_PROTO_FILES)

set(PELMORA_GEN_PROTO_DIR ${CMAKE_BINARY_DIR}/gen/proto)
set(PELMORA_GEN_CPP_DIR ${CMAKE_BINARY_DIR}/gen/cpp)
set(PELMORA_GEN_API_CPP_DIR ${CMAKE_BINARY_DIR}/gen/api_cpp)
file(MAKE_DIRECTORY ${PELMORA_GEN_PROTO_DIR}/pelmora/msg ${PELMORA_GEN_CPP_DIR}
     ${PELMORA_GEN_API_CPP_DIR} ${PELMORA_PY_DIR}/harlix/api)

set(_rewritten)
set(_cpp_srcs)
set(_cpp_hdrs)
set(_py_out)
set(_api_cpp_srcs)
set(_api_cpp_hdrs)
foreach(_proto ${PELMORA_PROTO_FILES})
  get_filename_component(_name ${_proto} NAME_WE)
  set(_dst ${PELMORA_GEN_PROTO_DIR}/pelmora/msg/${_name}.proto)
  add_custom_command(
    OUTPUT ${_dst}
    COMMAND sed -e "s|^package harlix\\.api;|package pelmora.msg;|"
                -e "s|\"harlix/api/|\"pelmora/msg/|g" ${_proto} > ${_dst}
    DEPENDS ${_proto}
    COMMENT "Rewriting ${_name}.proto for the core"
    VERBATIM)
  list(APPEND _rewritten ${_dst})
  list(APPEND _cpp_srcs ${PELMORA_GEN_CPP_DIR}/pelmora/msg/${_name}.pb.cc)
  list(APPEND _cpp_hdrs ${PELMORA_GEN_CPP_DIR}/pelmora/msg/${_name}.pb.h)
  list(APPEND _py_out ${PELMORA_PY_DIR}/harlix/api/${_name}_pb2.py)
  list(APPEND _api_cpp_srcs ${PELMORA_GEN_API_CPP_DIR}/harlix/api/${_name}.pb.cc)
  list(APPEND _api_cpp_hdrs ${PELMORA_GEN_API_CPP_DIR}/harlix/api/${_name}.pb.h)
endforeach()

add_custom_command(
  OUTPUT ${_cpp_srcs} ${_cpp_hdrs}
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} -I ${PELMORA_GEN_PROTO_DIR} --cpp_out=${PELMORA_GEN_CPP_DIR} ${_rewritten}
  DEPENDS ${_rewritten}
  COMMENT "Generating the core's message classes"
  VERBATIM)

# The same schema as written, in C++: the classes behind harlix.api in protobuf's cpp backend
# (see proto/harlix/api/__init__.py).
add_custom_command(
  OUTPUT ${_api_cpp_srcs} ${_api_cpp_hdrs}
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} -I ${CMAKE_SOURCE_DIR}/proto --cpp_out=${PELMORA_GEN_API_CPP_DIR} ${PELMORA_PROTO_FILES}
  DEPENDS ${PELMORA_PROTO_FILES}
  COMMENT "Generating the harlix.api C++ classes"
  VERBATIM)

add_custom_command(
  OUTPUT ${_py_out} ${PELMORA_PY_DIR}/harlix/api/__init__.py
  COMMAND ${Protobuf_PROTOC_EXECUTABLE} -I ${CMAKE_SOURCE_DIR}/proto --python_out=${PELMORA_PY_DIR} ${PELMORA_PROTO_FILES}
  COMMAND ${CMAKE_COMMAND} -E touch ${PELMORA_PY_DIR}/harlix/__init__.py
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/proto/harlix/api/__init__.py ${PELMORA_PY_DIR}/harlix/api/__init__.py
  DEPENDS ${PELMORA_PROTO_FILES} ${CMAKE_SOURCE_DIR}/proto/harlix/api/__init__.py
  COMMENT "Generating harlix.api for Python"
  VERBATIM)
add_custom_target(pelmora_python_messages ALL DEPENDS ${_py_out})

set(PELMORA_MESSAGE_SOURCES ${_cpp_srcs})
set(PELMORA_MESSAGE_HEADERS ${_cpp_hdrs})
set(PELMORA_API_MESSAGE_SOURCES ${_api_cpp_srcs})
