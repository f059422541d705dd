#pragma once

#include <memory>

namespace pelmora {

struct ChainSource;

// Where a body's or joint's message is an entry of a chain's message: the build that made the part
// from it, and its index among the message's bodies or joints.
struct ChainEntry {
  std::weak_ptr<ChainSource> source;
  int index = -1;
};

}  // namespace pelmora
