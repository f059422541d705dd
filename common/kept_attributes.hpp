#pragma once

#include <google/protobuf/message.h>

#include "common/export.hpp"

namespace pelmora {

// Attributes a script set to objects the core does not hold as values: the bindings keep the
// objects as given and write them into a model where one is made, so that a value the message
// cannot take fails there, with the message runtime's own error, and never where it was set.
class PELMORA_API KeptAttributes {
 public:
  virtual ~KeptAttributes() = default;
  // Writes every kept value that has a field of model into it. May run a script's code.
  virtual void write(google::protobuf::Message& model) const = 0;
};

}  // namespace pelmora
