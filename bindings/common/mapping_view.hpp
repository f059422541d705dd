#pragma once

// A live, insertion-ordered view of a core name-to-object container, as a
// collections.abc.MutableMapping: a script may read, insert and delete through it and the core
// sees the change at once. One Python class serves every container; a small adapter per container
// type does the conversions. Scripts use such a view as the dict it stands for: copy() gives a
// dict, and it compares equal to a dict of the same entries.
//
// The same for a core list that only the core changes (a node's mounted nodes): a read-only
// collections.abc.Sequence that sees later changes, copies to a list and compares with one.

#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "bindings/common/keep_alive.hpp"
#include "common/ordered_map.hpp"

namespace pelmora::bind {

namespace py = pybind11;

class MappingAdapter {
 public:
  virtual ~MappingAdapter() = default;
  virtual std::size_t size() const = 0;
  virtual bool contains(const std::string& key) const = 0;
  virtual py::object get(const std::string& key) const = 0;  // KeyError when absent
  virtual void set(const std::string& key, py::handle value) = 0;
  virtual void erase(const std::string& key) = 0;  // KeyError when absent
  virtual std::vector<std::string> keys() const = 0;
};

// Wraps an adapter in the shared view class (registered on first use).
py::object makeMappingView(std::unique_ptr<MappingAdapter> adapter);

class SequenceAdapter {
 public:
  virtual ~SequenceAdapter() = default;
  virtual std::size_t size() const = 0;
  virtual py::object get(std::size_t index) const = 0;  // index < size()
};

// Wraps an adapter in the shared read-only list view class (registered on first use).
py::object makeSequenceView(std::unique_ptr<SequenceAdapter> adapter);
// Whether object is such a list view (the answer of a node's own _getChildren, say), which a
// caller that asks for a list takes as one.
bool isSequenceView(py::handle object);

// View over OrderedMap<std::shared_ptr<T>>; owner keeps the container alive while the view lives.
template <typename T>
class SharedPtrMapAdapter : public MappingAdapter {
 public:
  SharedPtrMapAdapter(std::shared_ptr<void> owner, OrderedMap<std::shared_ptr<T>>* map)
      : owner_(std::move(owner)), map_(map) {}

  std::size_t size() const override { return map_->size(); }
  bool contains(const std::string& key) const override { return map_->contains(key); }
  py::object get(const std::string& key) const override { return py::cast(map_->at(key)); }
  void set(const std::string& key, py::handle value) override {
    // None is kept (readers skip it); any other value must be a T, as the core holds only those.
    if (!value.is_none() && !py::isinstance<T>(value)) {
      throw py::type_error("a value of this mapping must be " +
                           py::str(py::type::of<T>().attr("__name__")).cast<std::string>() +
                           " or None, not " + Py_TYPE(value.ptr())->tp_name);
    }
    map_->set(key, holdWithPython<T>(value));
  }
  void erase(const std::string& key) override { map_->erase(key); }
  std::vector<std::string> keys() const override { return map_->keys(); }

 private:
  std::shared_ptr<void> owner_;
  OrderedMap<std::shared_ptr<T>>* map_;
};

template <typename T>
py::object mappingView(std::shared_ptr<void> owner, OrderedMap<std::shared_ptr<T>>* map) {
  return makeMappingView(std::make_unique<SharedPtrMapAdapter<T>>(std::move(owner), map));
}

}  // namespace pelmora::bind
