#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/object_name.hpp"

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

// The script's own object of an OrderedMap (a dict of the host interpreter), once a script has
// been handed one: told of every store the core makes, and asked to bring the map in line with
// what the script changed in it before the core reads the map. Null (the default) costs nothing.
template <typename V>
class HeldMap {
 public:
  virtual ~HeldMap() = default;
  virtual void stored(const std::string& key, const V& value) = 0;
  // Makes map hold what the script's object holds, in its order (O(n) when unchanged).
  virtual void refresh(OrderedMap<V>& map) const = 0;
};

// Files value under name: its text in map (and in the script's dict of it, where there is one), or
// a script's key through that dict. O(1) for text; a script's key O(n).
template <typename V>
void fileUnder(const NameKey& name, OrderedMap<V>& map, std::shared_ptr<HeldMap<V>>& held,
               const V& value) {
  if (name.script) return name.script->file(map, held, value);
  map.set(name.text, value);
  if (held) held->stored(name.text, value);
}

// A key a script stored that is no text (bytes, a number, a tuple): filed under a name that begins
// with a byte no UTF-8 text holds, so no lookup by name finds it, carrying how messages show it,
// how a message map takes it (as the message runtime takes the script's key: bytes that are UTF-8
// as that text, anything else refused with the runtime's error), and its place (two such keys
// never merge).
inline constexpr char kForeignKeyMark = '\xff';
enum class ForeignKeyUse : char { kText = 'K', kTypeError = 'T', kValueError = 'V' };
// detail: the text a message map writes (kText), else its error's text.
inline std::string foreignKey(const std::string& shown, ForeignKeyUse use,
                              const std::string& detail, std::size_t place) {
  return kForeignKeyMark + shown + kForeignKeyMark + static_cast<char>(use) + detail +
         kForeignKeyMark + std::to_string(place);
}
inline bool isForeignKey(const std::string& key) {
  return !key.empty() && key[0] == kForeignKeyMark;
}
// The key as an error text shows it (str() of a foreign key).
inline std::string_view shownKey(const std::string& key) {
  if (!isForeignKey(key)) return key;
  return std::string_view(key).substr(1, key.find(kForeignKeyMark, 1) - 1);
}
// The key as a message map's key; a foreign key the runtime refuses raises its error.
inline std::string mapKey(const std::string& key) {
  if (!isForeignKey(key)) return key;
  const std::size_t from = key.find(kForeignKeyMark, 1) + 1;
  std::string detail = key.substr(from + 1, key.find(kForeignKeyMark, from) - from - 1);
  switch (static_cast<ForeignKeyUse>(key[from])) {
    case ForeignKeyUse::kText: return detail;
    case ForeignKeyUse::kValueError: throw ValueError(detail);
    case ForeignKeyUse::kTypeError: break;
  }
  throw TypeError(detail);
}

}  // namespace pelmora
