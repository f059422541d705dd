#pragma once

// `_name` of named objects and links: the script's object of a name, the same at every read.

#include <pybind11/pybind11.h>

#include "common/object_name.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// What `_name` holds: the name's script object, made from the text name on first read.
py::object nameAttribute(ObjectName& name);
// A name a script stores: text is the core's name too; anything else is kept for name() to refuse
// or hand out.
void storeName(ObjectName& name, py::handle value);
// name(): what `_name` holds, which must be a str or None.
py::object nameResultOf(ObjectName& name);

}  // namespace pelmora::bind
