// Replays every input kept under tests/fixtures/fuzz/<target>/ (inputs that once crashed a fuzz
// target, and were mended) and each target's seed-free edge inputs through the same target code the
// fuzzers run. A target refuses bad bytes with the core's errors; anything else escaping fails here.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/target.hpp"
#include "tests/cpp/test_names.hpp"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

struct Input {
  std::string target;
  fs::path file;  // empty: the edge inputs below
};

std::vector<Input> keptInputs() {
  std::vector<Input> inputs;
  for (const auto& [name, target] : fuzz::targets()) {
    inputs.push_back({name, {}});
    const fs::path folder = fuzz::sourcePath("tests/fixtures/fuzz/" + name);
    if (!fs::is_directory(folder)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (auto& file : files) inputs.push_back({name, std::move(file)});
  }
  return inputs;
}

void PrintTo(const Input& input, std::ostream* out) {
  *out << input.target << " " << (input.file.empty() ? "edges" : input.file.filename().string());
}

std::string testName(const ::testing::TestParamInfo<Input>& info) {
  return test::identifier(info.param.target + "_" +
                          (info.param.file.empty() ? "edges" : info.param.file.filename().string()));
}

class FuzzRegression : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzRegression, TargetRefusesOrAccepts) {
  const Input& input = GetParam();
  const fuzz::Target target = fuzz::targets().at(input.target);
  if (input.file.empty()) {
    const std::vector<std::string> edges = {"", std::string(1, '\0'), "{", "[]", "null",
                                            std::string(4096, '\xff')};
    for (const auto& bytes : edges) {
      EXPECT_NO_THROW(target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    return;
  }
  std::ifstream stream(input.file, std::ios::binary);
  ASSERT_TRUE(stream) << input.file;
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  EXPECT_NO_THROW(target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
      << input.file;
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzRegression, ::testing::ValuesIn(keptInputs()), testName);

}  // namespace
}  // namespace pelmora
