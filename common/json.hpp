#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "common/export.hpp"

namespace pelmora {

// Protocol-buffer JSON with the default options (camelCase names, defaults omitted), laid out as
// Python's json_format.MessageToJson writes it (two-space indent, ASCII only, doubles as Python's
// repr), so a file written here is the text Python writes for the same message and every value
// reads back unchanged in either parser. Map entries are printed in sorted key order so equal
// messages give equal text. Iterative: any nesting depth. The one printer for every file the
// core writes.
PELMORA_API std::string messageToJson(const google::protobuf::Message& message);

// The shortest text that reads back to the same double, laid out as Python's repr ("1.0",
// "-0.0", "1e-05", "1e+16"); "NaN", "Infinity", "-Infinity" otherwise.
PELMORA_API std::string formatDouble(double value);
// A 32-bit float as json_format prints one: the fewest digits (six or more) that read back to it.
PELMORA_API std::string formatFloat(float value);
// text (UTF-8) as a JSON string with Python's ensure_ascii escapes; invalid bytes become U+FFFD.
PELMORA_API void appendJsonString(std::string& out, std::string_view text);

// Parses into a fresh message and replaces out only on success; throws ParseError otherwise,
// also for an object that names a member twice (as Python's json_format.Parse does).
PELMORA_API void messageFromJson(const std::string& text, google::protobuf::Message& out);

}  // namespace pelmora
