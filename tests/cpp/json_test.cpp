#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "pelmora/msg/execution.pb.h"
#include "pelmora/msg/math.pb.h"

namespace pelmora {
namespace {

TEST(JsonText, DoublesAsPythonReprWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {8.715853116765903, "8.715853116765903"},
      {0.30000000000000004, "0.30000000000000004"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {1.2345678901234567e16, "1.2345678901234568e+16"},
      {1e22, "1e+22"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDouble(c.value), c.text) << c.text;
  EXPECT_EQ(formatFloat(0.1f), "0.1");
  EXPECT_EQ(formatFloat(16777217.0f), "16777216.0");
}

TEST(JsonText, StringsEscapedAsciiOnly) {
  std::string out;
  appendJsonString(out, std::string("a\"\\\n\t\x01\x7f\xc3\xa9\xf0\x9f\x98\x80\xff", 14));
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\t\\u0001\\u007f\\u00e9\\ud83d\\ude00\\ufffd\"");
}

TEST(JsonText, DeepNestingPrintsWithoutRecursion) {
  // Far deeper than any recursive printer of reasonable frame size could go on a small stack.
  constexpr int kDepth = 1500;
  msg::Behavior root;
  msg::Behavior* at = &root;
  for (int i = 0; i < kDepth; ++i) at = at->mutable_repeat_routine()->mutable_behavior();
  at->set_name("leaf");
  const std::string text = messageToJson(root);
  std::size_t open = 0;
  for (char c : text) open += c == '{';
  EXPECT_EQ(open, static_cast<std::size_t>(2 * kDepth + 1));
  EXPECT_NE(text.find("\"name\": \"leaf\""), std::string::npos);
  // Release iteratively: the message's own destructor recurses.
  msg::Behavior* node = &root;
  std::vector<std::unique_ptr<msg::Behavior>> chain;
  while (node->has_repeat_routine() && node->repeat_routine().has_behavior()) {
    chain.emplace_back(node->mutable_repeat_routine()->release_behavior());
    node = chain.back().get();
  }
  while (!chain.empty()) chain.pop_back();
}

TEST(JsonText, EmptyAndNestedLayout) {
  msg::Pose3 pose;
  EXPECT_EQ(messageToJson(pose), "{}");
  pose.mutable_position();
  EXPECT_EQ(messageToJson(pose), "{\n  \"position\": {}\n}");
  pose.mutable_orientation()->set_z(-0.0);
  EXPECT_EQ(messageToJson(pose), "{\n  \"position\": {},\n  \"orientation\": {\n    \"z\": -0.0\n  }\n}");
}

struct ParseCase {
  const char* text;
  bool parses;
  bool duplicate;  // refused for naming a member twice
};

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, RefusesAMemberNamedTwiceInOneObject) {
  const ParseCase& c = GetParam();
  msg::Behavior out;
  out.set_name("before");
  if (c.parses) {
    EXPECT_NO_THROW(messageFromJson(c.text, out));
    return;
  }
  try {
    messageFromJson(c.text, out);
    FAIL() << "parsed: " << c.text;
  } catch (const ParseError& error) {
    EXPECT_EQ(std::string(error.what()).find("duplicate key") != std::string::npos, c.duplicate)
        << error.what();
  }
  EXPECT_EQ(out.name(), "before");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParse,
    ::testing::Values(
        ParseCase{R"({"name": "a", "name": "b"})", false, true},
        ParseCase{R"({"name": "a", "n\u0061me": "b"})", false, true},
        ParseCase{R"({"repeatRoutine": {"behavior": {"name": "x", "name": "y"}}})", false, true},
        ParseCase{R"({"repeatRoutine": {"behavior": {"name": "x"}}, "name": "x"})", true, false},
        ParseCase{R"({"name": "a\", \"name\": {[:"})", true, false},
        ParseCase{R"({"name": "\ud83d\ude00", "name2": 1})", false, false},
        ParseCase{R"({"name": "a")", false, false},
        ParseCase{R"({"name": "a"]})", false, false}));

}  // namespace
}  // namespace pelmora
