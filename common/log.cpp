/*
 * Routes warnings, debug lines and printed text through replaceable process-wide callbacks,
 * defaulting to stderr and stdout. Setters overwrite what the accessors hold, and each later call
 * uses the current callback. Debug lines must first pass a query.
 */
#include "common/log.hpp"

#include <cstdio>
#include <utility>

#include "common/build_scope.hpp"

namespace pelmora {
namespace {

// Leaked on purpose: sinks may be called while other statics are being destroyed.
LogSink& logSink() {
  static auto* sink = new LogSink([](LogLevel level, const std::string& text) {
    // Debug lines are dropped here, even though debugWanted() passes them when no query is set.
    if (level == LogLevel::Warning) std::fprintf(stderr, "WARNING: %s\n", text.c_str());
  });
  return *sink;
}

std::function<bool()>& debugQuery() {
  static auto* query = new std::function<bool()>();
  return *query;
}

bool debugWanted() {
  const auto& query = debugQuery();
  if (!query) return true;
  BuildScope* scope = BuildScope::current();
  return scope ? scope->answer(BuildScope::kDebugWanted, query) : query();
}

OutputSink& outputSink() {
  static auto* sink = new OutputSink([](const std::string& text) {
    // Written by length, so embedded NUL bytes survive; no newline is added.
    std::fwrite(text.data(), 1, text.size(), stdout);
  });
  return *sink;
}

}  // namespace

// An empty sink would make the next log call throw std::bad_function_call.
void setLogSink(LogSink sink) { logSink() = std::move(sink); }
void setDebugQuery(std::function<bool()> query) { debugQuery() = std::move(query); }
void setOutputSink(OutputSink sink) { outputSink() = std::move(sink); }

void logWarning(const std::string& text) { logSink()(LogLevel::Warning, text); }
void logDebug(const std::string& text) {
  if (debugWanted()) logSink()(LogLevel::Debug, text);
}
void writeOutput(const std::string& text) { outputSink()(text); }

}  // namespace pelmora
