#pragma once

// Instance attributes a script assigns, as plain attributes: a value the core holds goes to the
// core (plain objects keep the C++ path), any other object is kept as it is and read where the
// attribute is used, failing there with that use's own error.

#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/cycles.hpp"
#include "bindings/common/toolkit.hpp"
#include "scene/node.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The objects a node keeps for attributes the core cannot hold, by attribute name. One with a
// message field is set into that field of the node's model where the model is made.
class NodeAttributes : public KeptAttributes, public HoldsPython {
 public:
  NodeAttributes();
  // The kept object, or an empty object.
  py::object get(const char* name) const;
  // field: the model's field the object is written into, or null for none.
  void keep(const char* name, const char* field, py::handle value);
  void drop(const char* name);
  void write(google::protobuf::Message& model) const override;
  void pythonRefs(CoreWalk& walk) const override {
    walk.python(values_.slot());
  }

 private:
  KeptPython<> values_;  // dict; None once the cycle collector cleared it
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The node's kept attributes: null while it has none.
NodeAttributes* keptAttributesOf(const Node& node);

// The attribute's kept object, else what read(self) gives.
template <typename T, typename Read>
py::object attributeOf(T& self, const char* name, Read read) {
  if (const NodeAttributes* kept = keptAttributesOf(self)) {
    if (py::object value = kept->get(name)) return value;
  }
  return py::object(read(self));
}

// Keeps value for the attribute unless store(self, value) gave it to the core (true).
void keepAttribute(Node& node, const char* name, const char* field, py::handle value, bool stored);

// An assignable attribute of T (see above); field: the model's field it is written into, or null.
template <typename T, typename Class, typename Read, typename Store>
void defAttribute(Class& cls, const char* name, const char* field, Read read, Store store,
                  const char* doc) {
  cls.def_property(
      name, [name, read](T& self) { return attributeOf(self, name, read); },
      [name, field, store](T& self, py::handle value) {
        keepAttribute(self, name, field, value, store(self, value));
      },
      doc);
}

// A device's number of values (_num_dof): an int within the core's range is the core's.
template <typename T>
py::object numDofs(const T& self) {
  return py::int_(self.numDofs());
}
template <typename T>
bool storeNumDofs(T& self, py::handle value) {
  if (!PyLong_CheckExact(value.ptr())) return false;
  int overflow = 0;
  const long long count = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0) return false;
  self.setNumDofs(count);
  return true;
}

}  // namespace pelmora::bind
