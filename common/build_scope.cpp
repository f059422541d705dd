/*
 * Keeps a thread-local pointer to the outermost live scope, whose map remembers stat results until
 * it ends.
 */
#include "common/build_scope.hpp"

#include <cerrno>

namespace pelmora {
namespace {

thread_local BuildScope* g_scope = nullptr;

}  // namespace

BuildScope::BuildScope() : outer_(g_scope) {
  if (!outer_) g_scope = this;
}

BuildScope::~BuildScope() {
  // A nested scope's end must not unregister the outer one.
  if (!outer_) g_scope = nullptr;
}

BuildScope* BuildScope::current() { return g_scope; }

int BuildScope::status(const std::string& path, struct stat& st) {
  auto [it, added] = statuses_.try_emplace(path);
  // Failures are cached too: a path first found missing keeps returning ENOENT, even once created.
  if (added) it->second.error = ::stat(path.c_str(), &it->second.st) == 0 ? 0 : errno;
  if (it->second.error == 0) st = it->second.st;
  return it->second.error;
}

}  // namespace pelmora
