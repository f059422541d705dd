/*
 * Turns the object a script's name() gave into a NameKey: text goes as a plain string, anything
 * else as a PyScriptKey, which keeps the object and files values under it through the script's map
 * classes.
 */
#include "bindings/common/stand_in.hpp"
#include "bindings/common/trampoline.hpp"

namespace pelmora::bind {

namespace {

// A name() result that is no text, filed through the script's dict of the container's map.
class PyScriptKey : public ScriptKey {
 public:
  explicit PyScriptKey(py::object key) : key_(std::move(key)) {}

  void file(OrderedMap<NodePtr>& map, Held<NodePtr>& held, const NodePtr& value) const override {
    py::gil_scoped_acquire gil;
    ScriptNodeMap::storeUnder(held, map, key_.get(), value);
  }
  void file(OrderedMap<BehaviorPtr>& map, Held<BehaviorPtr>& held,
            const BehaviorPtr& value) const override {
    py::gil_scoped_acquire gil;
    ScriptStepMap::storeUnder(held, map, key_.get(), value);
  }
  std::string fieldText() const override {
    py::gil_scoped_acquire gil;
    // None reads as empty text; only other objects go through keyOf.
    return key_->is_none() ? std::string() : mapKey(keyOf(key_.get(), 0));
  }

 private:
  KeptPython<> key_;
};

}  // namespace

NameKey nameKey(const py::object& result) {
  if (PyUnicode_Check(result.ptr())) {
    Py_ssize_t size = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(result.ptr(), &size)) {
      return {std::string(text, static_cast<std::size_t>(size)), nullptr};
    }
    PyErr_Clear();
  }
  return {std::string(), std::make_shared<PyScriptKey>(result)};
}

}  // namespace pelmora::bind
