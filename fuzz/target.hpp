#pragma once

// A fuzz target takes one input of outside bytes and runs it through a decoder the way a user's
// file or script would reach it. Refusing the input with one of the core's errors is the expected
// outcome for bad bytes; anything else escaping (another exception, a crash, a sanitizer report)
// is a fault. The same targets are linked into the libFuzzer executables and into the C++ tests,
// which replay the inputs kept under tests/fixtures/fuzz/<target>/.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

namespace pelmora::fuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);

// Every target linked into this executable, by name.
inline std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> registry;
  return registry;
}

struct Registration {
  Registration(const char* name, Target target) { targets()[name] = target; }
};

// A path inside the source tree (fixtures, the resource folder).
inline std::string sourcePath(const std::string& relative) {
  return std::string(PELMORA_SOURCE_DIR) + "/" + relative;
}

// The strict JSON front, checked on text it accepted as a message: the same text with a comma
// before its last brace (a trailing comma, or "{,}") must be refused. Anything else is a fault.
template <typename Message, typename Read>
void requireTrailingCommaRefused(const std::string& accepted, Read read) {
  const auto last = accepted.rfind('}');
  if (last == std::string::npos) return;
  Message again;
  bool refused = false;
  try {
    read(accepted.substr(0, last) + "," + accepted.substr(last), again);
  } catch (const std::exception&) {
    refused = true;
  }
  if (!refused) __builtin_trap();
}

}  // namespace pelmora::fuzz

#define PELMORA_FUZZ_TARGET(name)                                                        \
  static void pelmoraFuzz_##name(const std::uint8_t* data, std::size_t size);           \
  static const ::pelmora::fuzz::Registration pelmoraFuzzRegistration_##name(#name,       \
                                                                          pelmoraFuzz_##name); \
  static void pelmoraFuzz_##name(const std::uint8_t* data, std::size_t size)
