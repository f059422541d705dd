#include "common/memory.hpp"

#include <sys/mman.h>

#include <new>

namespace pelmora {

void requireMemory(std::size_t bytes) {
  if (bytes == 0) return;
  // Writable and private, so that a strict commit limit counts it as an allocation would.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  munmap(block, bytes);
}

}  // namespace pelmora
