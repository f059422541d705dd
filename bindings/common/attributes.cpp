/*
 * Keeps the Python objects assigned to a node's attributes that the core did not take, and sets
 * them into the node's protobuf model. keepAttribute creates the store for the first such object
 * and drops an entry once the core takes a value. values_ maps attribute names to objects, while
 * fields_ remembers the model field for a name.
 */
#include "bindings/common/attributes.hpp"

#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"

namespace pelmora::bind {

NodeAttributes::NodeAttributes() : values_(py::dict()) {}

py::object NodeAttributes::get(const char* name) const {
  if (!PyDict_Check(values_->ptr())) return py::object();
  PyObject* value = PyDict_GetItemString(values_->ptr(), name);
  return value ? py::reinterpret_borrow<py::object>(value) : py::object();
}

void NodeAttributes::keep(const char* name, const char* field, py::handle value) {
  if (!PyDict_Check(values_->ptr())) values_ = py::dict();
  if (PyDict_SetItemString(values_->ptr(), name, value.ptr()) != 0) throw py::error_already_set();
  if (!field) return;
  // One entry per name, and drop leaves it here; write skips names that have no value.
  for (const auto& entry : fields_) {
    if (entry.first == name) return;
  }
  fields_.emplace_back(name, field);
}

void NodeAttributes::drop(const char* name) {
  if (PyDict_Check(values_->ptr()) && PyDict_GetItemString(values_->ptr(), name)) {
    if (PyDict_DelItemString(values_->ptr(), name) != 0) throw py::error_already_set();
  }
}

void NodeAttributes::write(google::protobuf::Message& model) const {
  GilForRead gil;
  // Held for the write, which may run a script's code (a value's own conversion).
  const py::object values = values_.get();
  // Collected first, with references of their own, since a setattr below may run script code that
  // changes the kept attributes.
  std::vector<std::pair<std::string, py::object>> written;
  for (const auto& [name, field] : fields_) {
    if (py::object value = get(name.c_str())) written.emplace_back(field, std::move(value));
  }
  if (written.empty()) return;
  py::object message = messageToPython(model);
  // An object the field rejects raises here, before messageFromPython writes to model.
  for (const auto& [field, value] : written) py::setattr(message, field.c_str(), value);
  messageFromPython(message, model);
}

NodeAttributes* keptAttributesOf(const Node& node) {
  return static_cast<NodeAttributes*>(node.keptAttributes().get());
}

void keepAttribute(Node& node, const char* name, const char* field, py::handle value,
                   bool stored) {
  NodeAttributes* kept = keptAttributesOf(node);
  if (stored) {
    if (kept) kept->drop(name);
    return;
  }
  if (!kept) {
    node.setKeptAttributes(std::make_shared<NodeAttributes>());
    kept = keptAttributesOf(node);
  }
  kept->keep(name, field, value);
}

}  // namespace pelmora::bind
