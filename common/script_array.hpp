#pragma once

#include <vector>

#include "common/export.hpp"

namespace pelmora {

// Values a script gave, kept as the array it sees (numpy's array of them, whatever numpy made of
// them: text, objects, complex, more dimensions). Made and read by the bindings only. The core
// reads such values as numbers only where it needs numbers, so that one which is no number fails
// there, never where it was stored; the script may change the array in place meanwhile.
class PELMORA_API ScriptArray {
 public:
  virtual ~ScriptArray() = default;
  // The values as numbers, read now, as a vector message takes them: a TypeError for an element
  // that is no real number or for an array of more than one dimension. May run a script's code
  // (an element's own conversion), so a caller must not rely on its own state surviving the call.
  virtual std::vector<double> numbers() const = 0;
};

}  // namespace pelmora
