#include "common/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <fstream>
#include <new>

#include "common/build_scope.hpp"

namespace pelmora {

namespace {

// Under strict overcommit (mode 2) a mapping can fail without any limit of the process set.
bool strictOvercommit() {
  static const bool strict = [] {
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    int value = 0;
    return static_cast<bool>(mode >> value) && value == 2;
  }();
  return strict;
}

}  // namespace

void requireMemory(std::size_t bytes) {
  if (bytes == 0) return;
  // Without an address-space limit and with the kernel's usual overcommit, a mapping this size
  // cannot fail, and memory running short ends in the kernel's out-of-memory killer, which no
  // check here could foresee; the system call pair is then spared (a limit is read each time,
  // as a script may set one at any moment; once per build inside a BuildScope).
  const auto unlimited = [] {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY &&
           !strictOvercommit();
  };
  BuildScope* scope = BuildScope::current();
  if (scope ? scope->answer(BuildScope::kMemoryUnlimited, unlimited) : unlimited()) return;
  // Writable and private, so that a strict commit limit counts it as an allocation would.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  munmap(block, bytes);
}

}  // namespace pelmora
