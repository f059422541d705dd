// harlix.api._cpp_messages: loading it registers the harlix.api C++ classes (compiled into the
// same shared object) in protobuf's generated pool, where the cpp backend finds them. The
// bindings that read script messages in place link this object too, so there is one copy.

#include <Python.h>

namespace {

PyModuleDef module = {PyModuleDef_HEAD_INIT, "_cpp_messages",
                      "The harlix.api C++ message classes (protobuf's cpp backend uses them).", -1,
                      nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__cpp_messages() {
  return PyModule_Create(&module);
}
