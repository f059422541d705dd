#pragma once

// A live, insertion-ordered view of a core name-to-object container, as a
// collections.abc.MutableMapping: a script may read, insert and delete through it and the core
// sees the change at once. One Python class serves every container; a small adapter per container
// type does the conversions. Scripts use such a view as the dict it stands for: copy() gives a
// dict, and it compares equal to a dict of the same entries.
//
// The same for a core list that only the core changes (a link's children): a read-only
// collections.abc.Sequence that sees later changes, copies to a list and compares with one.

#include <functional>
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

// The view of the collection at this address while anything holds it, else a new one over
// adapter(): the same object until the collection is replaced (a view keeps its collection
// alive, so the address names one collection for as long as the view lives).
py::object heldView(const void* collection,
                    const std::function<std::unique_ptr<MappingAdapter>()>& adapter);

// What a container of core objects holds for a value a script gives: a core object as itself
// (with its Python half), anything else in a Script stand-in that keeps the object and looks up
// its operations when they are used.
template <typename T, typename Script>
std::shared_ptr<T> holdOrStandIn(py::handle value) {
  if (py::isinstance<T>(value)) return holdWithPython<T>(value);
  return std::make_shared<Script>(value);
}

// The script's object of an entry: the stand-in's object, or the core object's own.
template <typename Script, typename T>
py::object scriptObjectOf(const std::shared_ptr<T>& held) {
  if (const auto* standIn = dynamic_cast<const Script*>(held.get())) return standIn->object();
  return py::cast(held);
}

// Live view of a shared OrderedMap<std::shared_ptr<T>>: the view holds the container, so it
// outlives a reset of its owner. A value written through it is filed as it is (no hanging).
template <typename T, typename Script>
class HeldMapAdapter : public MappingAdapter {
 public:
  explicit HeldMapAdapter(std::shared_ptr<OrderedMap<std::shared_ptr<T>>> map)
      : map_(std::move(map)) {}
  std::size_t size() const override { return map_->size(); }
  bool contains(const std::string& key) const override { return map_->contains(key); }
  py::object get(const std::string& key) const override {
    return scriptObjectOf<Script>(map_->at(key));
  }
  void set(const std::string& key, py::handle value) override {
    map_->set(key, holdOrStandIn<T, Script>(value));
  }
  void erase(const std::string& key) override { map_->erase(key); }
  std::vector<std::string> keys() const override { return map_->keys(); }

 private:
  std::shared_ptr<OrderedMap<std::shared_ptr<T>>> map_;
};

template <typename T, typename Script>
py::object heldMappingView(std::shared_ptr<OrderedMap<std::shared_ptr<T>>> map) {
  const void* collection = map.get();
  return heldView(collection, [&] { return std::make_unique<HeldMapAdapter<T, Script>>(map); });
}

}  // namespace pelmora::bind
