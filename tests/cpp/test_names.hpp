#pragma once

// Readable names for value-parametrised tests: ctest and gtest show the case, not the bytes of the
// parameter object.

#include <cctype>
#include <string>

namespace pelmora::test {

// A test name part made of letters, digits and underscores only, as gtest requires.
inline std::string identifier(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

// Name generator for parameters that carry a `label`.
struct ByLabel {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return identifier(info.param.label);
  }
};

}  // namespace pelmora::test
