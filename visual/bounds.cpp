/*
 * Merges extents by a min/max fold that starts from an inverted, empty one.
 */
#include "visual/bounds.hpp"

namespace pelmora {

namespace {
double large_float = 1e30;
}  // namespace

double largeFloat() { return large_float; }
void setLargeFloat(double value) { large_float = value; }

Bounds emptyBounds() {
  const double e = large_float;
  return {e, -e, e, -e, e, -e};
}

bool boundsInitialised(const Bounds& bounds) {
  for (int axis = 0; axis < 3; ++axis) {
    if (bounds[2 * axis] > bounds[2 * axis + 1]) return false;
  }
  return true;
}

void foldBounds(Bounds& into, const Bounds& b) {
  // Without this test the placeholder (1, -1, ...) would pull a lower bound of 2 down to 1.
  if (!boundsInitialised(b)) return;
  for (int i = 0; i < 6; i += 2) {
    if (b[i] < into[i]) into[i] = b[i];
    if (b[i + 1] > into[i + 1]) into[i + 1] = b[i + 1];
  }
}

}  // namespace pelmora
