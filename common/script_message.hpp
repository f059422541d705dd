#pragma once

#include <string>

#include <google/protobuf/message.h>

#include "common/export.hpp"

namespace pelmora {

// A message object of the script's (one it gave, or one handed out to it). While one is held it is
// the truth: the core reads it anew wherever it reads that message, since the script may have
// changed it. Made by the bindings only; objects that never hand one out keep their own message.
class PELMORA_API ScriptMessage {
 public:
  virtual ~ScriptMessage() = default;
  // The message as it is now, parsed into out (the core's class of the same schema type).
  virtual void read(google::protobuf::Message& out) const = 0;
  // One text field of it as it is now, without reading the rest.
  virtual std::string text(const char* field) const = 0;
};

}  // namespace pelmora
