#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/export.hpp"

namespace pelmora {

// The core's error kinds. The bindings map each to the matching Python exception in one place, so
// a core function decides the Python exception type by what it throws.
class PELMORA_API Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Preconditions: a bare AssertionError in Python (no text).
class PELMORA_API AssertionError : public Error {
 public:
  AssertionError() : Error("assertion failed") {}
};

class PELMORA_API NotImplementedError : public Error {
 public:
  NotImplementedError() : Error("not implemented") {}
};

// KeyError(key): what() is the key itself.
class PELMORA_API KeyError : public Error {
 public:
  explicit KeyError(const std::string& key) : Error(key) {}
};

#define PELMORA_DEFINE_ERROR(Name)                                 \
  class PELMORA_API Name : public Error {                          \
   public:                                                         \
    explicit Name(const std::string& what) : Error(what) {}        \
  }

PELMORA_DEFINE_ERROR(IndexError);
PELMORA_DEFINE_ERROR(TypeError);
PELMORA_DEFINE_ERROR(ValueError);
PELMORA_DEFINE_ERROR(AttributeError);
PELMORA_DEFINE_ERROR(RuntimeError);
PELMORA_DEFINE_ERROR(RecursionError);
// Bad JSON text (google.protobuf.json_format.ParseError in Python).
PELMORA_DEFINE_ERROR(ParseError);
// Bad wire data (google.protobuf.message.DecodeError in Python).
PELMORA_DEFINE_ERROR(DecodeError);

#undef PELMORA_DEFINE_ERROR

// An operating-system failure on a path; Python gets the OSError subclass for the errno.
class PELMORA_API OSError : public Error {
 public:
  OSError(int error_number, std::string path);
  int errorNumber() const { return errno_; }
  const std::string& path() const { return path_; }

 private:
  int errno_;
  std::string path_;
};

// Outside bytes made fit for an error message: valid UTF-8 stays as it is; a byte that is no part
// of a character, and a control character, becomes \xNN (as Python's backslashreplace shows it),
// so the message reaches Python whole instead of failing to decode or ending at a NUL. O(n).
PELMORA_API std::string printable(std::string_view bytes);

}  // namespace pelmora

namespace pelmora {
// False once the bindings load under `python -O`: the interpreter's flag is fixed for the process.
PELMORA_API extern bool g_preconditions_checked;
}  // namespace pelmora

// Checked in every mode: where going on with the unchecked value would be undefined behaviour.
#define PELMORA_ASSERT(cond)                          \
  do {                                                \
    if (!(cond)) throw ::pelmora::AssertionError();   \
  } while (0)

// A precondition a script's interpreter asserts: skipped under `python -O` (cond is then not
// evaluated, as Python's assert), so the operation goes on to the step that fails on bad input.
// Only where that next step is safe in C++ whatever the value.
#define PELMORA_PRECONDITION(cond)                                                   \
  do {                                                                               \
    if (::pelmora::g_preconditions_checked && !(cond)) throw ::pelmora::AssertionError(); \
  } while (0)
