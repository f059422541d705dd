#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace pelmora {

// Lets go of a dying object's children without recursing once per level of a deep tree: the
// outermost release on this thread drains a queue, and an object released while it runs hands its
// children to that queue instead of releasing them itself. Objects made by scripts, whose release
// goes through their Python half and back into their destructor, are covered the same way.
template <typename T>
void releaseIteratively(std::vector<std::shared_ptr<T>>& children) {
  static thread_local std::vector<std::shared_ptr<T>>* draining = nullptr;
  if (children.empty()) return;
  std::vector<std::shared_ptr<T>> released = std::move(children);
  children.clear();
  if (draining) {
    for (auto& child : released) draining->push_back(std::move(child));
    return;
  }
  draining = &released;
  while (!released.empty()) {
    std::shared_ptr<T> child = std::move(released.back());
    released.pop_back();
    child.reset();
  }
  draining = nullptr;
}

}  // namespace pelmora
