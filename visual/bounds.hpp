#pragma once

#include <array>

#include "common/export.hpp"

namespace pelmora {

// An extent in the order xmin, xmax, ymin, ymax, zmin, zmax (metres), the order of VTK's bounds.
using Bounds = std::array<double, 6>;

// The magnitude that starts an empty extent; set from pelmora.constants.LARGE_FLOAT when the visual
// module loads, so that it exceeds every coordinate the system draws.
PELMORA_API double largeFloat();
PELMORA_API void setLargeFloat(double value);

// [e, -e, e, -e, e, -e]: any real extent replaces all six under a min/max fold.
PELMORA_API Bounds emptyBounds();

// False for VTK's placeholder extent of an actor without geometry (1, -1, ...) and for the empty
// extent: some lower bound lies above its upper bound.
PELMORA_API bool boundsInitialised(const Bounds& bounds);

// Widens into by b with strict comparisons: a tie keeps the current value and a NaN never replaces
// one. An extent that is not initialised changes nothing.
PELMORA_API void foldBounds(Bounds& into, const Bounds& b);

}  // namespace pelmora
