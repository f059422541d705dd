#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace pelmora {

// Insertion-ordered map from name to value, with dict semantics: replacing a key keeps its place.
template <typename V>
class OrderedMap {
 public:
  using Item = std::pair<std::string, V>;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }

  V& at(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) throw KeyError(key);
    return items_[it->second].second;
  }
  const V& at(const std::string& key) const { return const_cast<OrderedMap*>(this)->at(key); }

  void set(const std::string& key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      items_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(key, std::move(value));
  }

  // Throws KeyError when absent.
  void erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) throw KeyError(key);
    const std::size_t pos = it->second;
    index_.erase(it);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (auto& entry : index_) {
      if (entry.second > pos) --entry.second;
    }
  }

  void clear() {
    items_.clear();
    index_.clear();
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& item : items_) out.push_back(item.first);
    return out;
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace pelmora
