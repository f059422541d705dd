"""The harlix.api messages: one module per schema file (math_pb2, system_pb2, ...)."""


# In protobuf's cpp backend each class is backed by the C++ class compiled for its schema file,
# provided that class is registered before the first _pb2 module builds its descriptors:
# otherwise the backend builds reflection-driven dynamic messages, which are far slower. The
# other backends never look at compiled classes, and a build without them still works.
def _register_compiled_classes():
    try:
        from google.protobuf.internal import api_implementation
        if api_implementation.Type() == "cpp":
            from . import _cpp_messages  # noqa: F401
    except ImportError:
        pass


_register_compiled_classes()
del _register_compiled_classes
