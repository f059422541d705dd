#pragma once

#include <string>
#include <vector>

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

  // One step down a message: entry index of the repeated message field `field`.
  struct Entry {
    const char* field;
    int index;
  };
  // Copies value over the entry at the end of path, in the script's message itself, so the
  // objects the script holds for it and its parts stay those parts; an index one past the last
  // entry appends one. IndexError for a path the message no longer has.
  virtual void write(const std::vector<Entry>& path, const google::protobuf::Message& value) = 0;
};

}  // namespace pelmora
