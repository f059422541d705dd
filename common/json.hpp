#pragma once

#include <string>

#include <google/protobuf/message.h>

#include "common/export.hpp"

namespace pelmora {

// Protocol-buffer JSON with the default options (camelCase names, defaults omitted), indented for
// readable files. Map entries are printed in sorted key order so equal messages give equal text.
PELMORA_API std::string messageToJson(const google::protobuf::Message& message);

// Parses into a fresh message and replaces out only on success; throws ParseError otherwise.
PELMORA_API void messageFromJson(const std::string& text, google::protobuf::Message& out);

}  // namespace pelmora
