#pragma once

#include <functional>
#include <string>

#include "common/export.hpp"

namespace pelmora {

// Where the core's warnings, debug lines and printed listings go. The core never writes to the
// process streams itself when a host installed sinks; the Python bindings route these to the root
// logger and to sys.stdout so redirection and capture work.
enum class LogLevel { Debug, Warning };
using LogSink = std::function<void(LogLevel, const std::string&)>;
using OutputSink = std::function<void(const std::string&)>;

PELMORA_API void setLogSink(LogSink sink);
// Whether the log sink wants debug lines now (the host's logger level); without one, all are
// passed on. Asked once per BuildScope: a build logs a few lines per link.
PELMORA_API void setDebugQuery(std::function<bool()> query);
PELMORA_API void setOutputSink(OutputSink sink);

PELMORA_API void logWarning(const std::string& text);
PELMORA_API void logDebug(const std::string& text);
PELMORA_API void writeOutput(const std::string& text);

}  // namespace pelmora
