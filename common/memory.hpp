#pragma once

// VTK is not exception-safe: an allocation that fails inside one of its constructors or
// destructors ends the process (std::terminate) instead of reaching Python as MemoryError. So
// the code that builds or draws VTK objects first checks, at our boundary, that the memory the
// step may take can still be had.

#include <cstddef>

#include "common/export.hpp"

namespace pelmora {

// What building one drawable element's VTK objects may take, with a wide margin: a coordinate
// frame's axes actor, the largest, takes about 1.5 MB of address space.
inline constexpr std::size_t kVtkBuildHeadroom = std::size_t{32} << 20;

// std::bad_alloc (MemoryError in Python) unless bytes more of address space, counted against
// RLIMIT_AS (and, under strict overcommit, the commit limit), can be had now: they are mapped
// and given back at once, no page touched. A check, not a reservation: another thread may take
// the memory meanwhile. Cost: one system call without an address-space limit, about 2 us with.
PELMORA_API void requireMemory(std::size_t bytes);

}  // namespace pelmora
