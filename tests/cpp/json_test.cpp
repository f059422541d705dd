/*
 * Pins the text the JSON printer writes and the input the parser accepts. Doubles, strings and
 * messages are printed and compared character by character, including line breaks and indents. In
 * the other direction messageFromJson gets strict and broken texts, and a refused text must leave
 * the message as it was. Both directions are also run on very deep nesting, where the printer must
 * not recurse and the parser must stop early.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "tests/cpp/test_names.hpp"
#include "pelmora/msg/execution.pb.h"
#include "pelmora/msg/math.pb.h"

namespace pelmora {
namespace {

TEST(JsonText, DoublesAsPythonReprWritesThem) {
  struct Case {
    double value;
    const char* text;
  };
  // The digits are the shortest that read back as the same double, with an exponent below 1e-4 and
  // from 1e16 on: 1e15 is written out in full, 1e16 becomes "1e+16". Above 2**53 doubles lie 2
  // apart, so 1.2345678901234567e16 is stored, and printed, with a final 8. Infinity and NaN are
  // spelled as Python's json module does, since repr gives inf and nan.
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
  // Widened to double, 0.1f is 0.10000000149..., so the shortest digits must be sought at float
  // precision.
  EXPECT_EQ(formatFloat(0.1f), "0.1");
  // 2**24 + 1 has no float of its own; the literal already rounds to 16777216.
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
  // Each round adds two nested objects, the routine and the behavior in it, so with the root there
  // are 2 * 1500 + 1 = 3001 opening braces.
  for (int i = 0; i < kDepth; ++i) at = at->mutable_repeat_routine()->mutable_behavior();
  at->set_name("leaf");
  const std::string text = messageToJson(root);
  std::size_t open = 0;
  for (char c : text) open += c == '{';
  EXPECT_EQ(open, static_cast<std::size_t>(2 * kDepth + 1));
  EXPECT_NE(text.find("\"name\": \"leaf\""), std::string::npos);
  // Release iteratively: the message's own destructor recurses.
  msg::Behavior* node = &root;
  // Every behavior is detached from its parent before it is freed, so no destructor finds a nested
  // one to descend into.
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
  // Calling the mutable accessor marks the field as present, so it prints as {} although nothing
  // in it is set.
  pose.mutable_position();
  EXPECT_EQ(messageToJson(pose), "{\n  \"position\": {}\n}");
  // Minus zero must not be dropped as if it were the default 0.0, and it keeps its sign.
  pose.mutable_orientation()->set_z(-0.0);
  EXPECT_EQ(messageToJson(pose), "{\n  \"position\": {},\n  \"orientation\": {\n    \"z\": -0.0\n  }\n}");
}

struct ParseCase {
  const char* label;
  const char* text;
  bool parses;
  bool duplicate;  // refused for naming a member twice
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.label << ": " << c.text; }

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, StrictJsonInFrontOfTheMessage) {
  const ParseCase& c = GetParam();
  msg::Behavior out;
  // A value to lose: after a refused text the name must still be "before".
  out.set_name("before");
  if (c.parses) {
    EXPECT_NO_THROW(messageFromJson(c.text, out));
    return;
  }
  try {
    messageFromJson(c.text, out);
    FAIL() << "parsed: " << c.text;
  } catch (const ParseError& error) {
    // Compares two truths, so the words "duplicate key" must appear for repeated names and must
    // not appear for other errors.
    EXPECT_EQ(std::string(error.what()).find("duplicate key") != std::string::npos, c.duplicate)
        << error.what();
  }
  EXPECT_EQ(out.name(), "before");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParse,
    ::testing::Values(
        ParseCase{"repeated name", R"({"name": "a", "name": "b"})", false, true},
        ParseCase{"repeated escaped name", R"({"name": "a", "n\u0061me": "b"})", false, true},
        ParseCase{"repeated inner name",
                  R"({"repeatRoutine": {"behavior": {"name": "x", "name": "y"}}})", false, true},
        ParseCase{"same name in two objects",
                  R"({"repeatRoutine": {"behavior": {"name": "x"}}, "name": "x"})", true, false},
        ParseCase{"braces inside a string", R"({"name": "a\", \"name\": {[:"})", true, false},
        ParseCase{"unknown member", R"({"name": "\ud83d\ude00", "name2": 1})", false, false},
        ParseCase{"unclosed", R"({"name": "a")", false, false},
        ParseCase{"wrong closer", R"({"name": "a"]})", false, false},
        ParseCase{"trailing comma", R"({"name": "a",})", false, false},
        ParseCase{"single quotes", R"({'name': 'a'})", false, false},
        ParseCase{"number ending in a point",
                  R"({"gotoJointPositions": {"positions": {"q": [1.]}}})", false, false},
        ParseCase{"null element", R"({"gotoJointPositions": {"positions": {"q": [null, 1]}}})",
                  false, false},
        ParseCase{"array in an array",
                  R"({"gotoJointPositions": {"positions": {"q": [[1, 2], 3]}}})", false, false},
        ParseCase{"every number form",
                  R"({"gotoJointPositions": {"positions": {"q": [0, -0.5, 1e3, 2E-2, 1.5e+2]}}})",
                  true, false},
        ParseCase{"trailing data", R"({"name": "a"} {})", false, false}),
    test::ByLabel());

TEST(JsonParse, NestingIsRefusedBeforeItsLimitIsPassed) {
  msg::Behavior out;
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += R"({"repeatRoutine": )";
  EXPECT_THROW(messageFromJson(deep, out), ParseError);
  // A megabyte of openings is refused after the first hundred.
  std::string wide;
  // Each opening is six characters long, so the first hundred fill columns 1 to 600 and the one
  // too many stands at column 601. The position in the message shows that reading stopped there
  // and not at the end of the text.
  for (int i = 0; i < 200000; ++i) wide += R"({"a": )";
  try {
    messageFromJson(wide, out);
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("nested more than 100 deep: line 1 column 601 "),
              std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pelmora
