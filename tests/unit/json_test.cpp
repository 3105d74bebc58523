// JSON values: exact numbers, strict text, script-safe output, and all of it whatever the
// process locale says about decimal points.

#include "framework/json.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "scoped_locale.hpp"

namespace tarn {
namespace {

// Feeds hand-written texts and C++ values through Json's parser, writer, accessors and comparison,
// and checks the results against literal expectations. Where a text should be valid, parsed()
// unwraps it; on failure it records a test failure and returns a default Json, so the caller runs
// on without reading a value that isn't there. Tests that expect a refusal call Json::parse
// directly and inspect the error. The JsonUnderLocale cases run once for each listed locale, with
// the fixture's locale member in place around the test body. The plain Json cases don't use that
// fixture.
Json parsed(const std::string& text) {
  auto result = Json::parse(text);
  if (!result) {
    ADD_FAILURE() << "cannot parse " << text << ": " << result.error().message;
    return Json();
  }
  return result.value();
}

// ---- Under the locales GTK may set: the decimal comma must not leak in either way ----------

class JsonUnderLocale : public ::testing::TestWithParam<const char*> {
 protected:
  // locale_ is a member, so it is constructed before SetUp runs. A fatal assertion here makes
  // GoogleTest skip the test body, so a missing locale shows up as a failure and never as a pass.
  void SetUp() override {
    ASSERT_TRUE(locale_.active()) << "locale " << GetParam()
                                  << " is not installed; scripts/setup generates it";
    // Otherwise the cases below would prove nothing about the locale.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }

  ::tarn::testing::ScopedLocale locale_{GetParam()};
};

// Each number is checked on four routes: text to double, parsed value to text, bare double to
// text, and dumped text back to an equal value. The doubles are compared without tolerance, so an
// error in the last bit fails.
TEST_P(JsonUnderLocale, NumbersRoundTripExactly) {
  struct Case {
    const char* text;
    double value;
    const char* dumped;  // compact, shortest text that reads back the same
  } cases[] = {
      {"0.25", 0.25, "0.25"},
      {"-0.5", -0.5, "-0.5"},
      {"1.5", 1.5, "1.5"},
      {"0.1", 0.1, "0.1"},
      {"2.5e-3", 0.0025, "0.0025"},
      {"1E2", 100.0, "100.0"},
      {"6.02214076e23", 6.02214076e23, "6.02214076e+23"},
      {"-1.7976931348623157e308", -std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {"5e-324", std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = parsed(c.text);
    ASSERT_TRUE(value.is_number());
    // The spelling decides the kind, not the value: "1E2" equals 100 but is no integer, and it
    // dumps as "100.0" so that reading it back keeps it a floating-point number.
    EXPECT_FALSE(value.is_integer());
    EXPECT_EQ(value.as_number(), c.value);
    EXPECT_EQ(value.dump(), c.dumped);
    EXPECT_EQ(Json(c.value).dump(), c.dumped);
    EXPECT_EQ(parsed(value.dump()), value);
  }
}

TEST_P(JsonUnderLocale, IntegersStayExactBeyondTwoToThe53) {
  for (const char* text : {"0", "2", "-7", "9007199254740991", "9007199254740993",
                           "-9007199254740993", "9223372036854775807", "-9223372036854775808",
                           "9223372036854775808", "18446744073709551615"}) {
    SCOPED_TRACE(text);
    const Json value = parsed(text);
    EXPECT_TRUE(value.is_integer());
    // Comparing text catches rounding: 9007199254740993 is 2^53 + 1, and a detour through double
    // would print 9007199254740992.
    EXPECT_EQ(value.dump(), text);
  }
  EXPECT_EQ(parsed("9007199254740993").as_int64(), 9007199254740993);
  EXPECT_EQ(parsed("-9223372036854775808").as_int64(), std::numeric_limits<std::int64_t>::min());
  // A value outside the requested type yields no value instead of wrapping round; -1 cast to 64
  // unsigned bits would be 18446744073709551615.
  EXPECT_EQ(parsed("-1").as_uint64(), std::nullopt);
  EXPECT_EQ(parsed("18446744073709551615").as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parsed("18446744073709551615").as_int64(), std::nullopt);
  EXPECT_EQ(Json(std::numeric_limits<std::uint64_t>::max()).dump(), "18446744073709551615");
  EXPECT_EQ(Json(std::numeric_limits<std::int64_t>::min()).dump(), "-9223372036854775808");
  // One past the unsigned range is still a number, as the nearest double.
  EXPECT_EQ(parsed("18446744073709551616").as_number(), 18446744073709551616.0);
}

TEST_P(JsonUnderLocale, DocumentsComeBackAsTheyWere) {
  struct Case {
    const char* text;
    const char* dumped;
  } cases[] = {
      {R"({"half": 0.25, "list": [1.5, 2, -0.5], "big": 9007199254740991, "text": "Z\u00fcrich \u2713"})",
       R"({"half":0.25,"list":[1.5,2,-0.5],"big":9007199254740991,"text":"Zürich ✓"})"},
      {R"([ "İstanbul ı I i", "日本語", "\ud83d\ude00", -0.0, 1e-7, [{"x": {}}] ])",
       R"(["İstanbul ı I i","日本語","😀",-0.0,1e-07,[{"x":{}}]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value = parsed(c.text);
    EXPECT_EQ(value.dump(), c.dumped);
    EXPECT_EQ(parsed(c.dumped), value);
  }
}

// The description keeps the kind visible: 2.0 is named as floating point with its fraction, so it
// can't be mistaken for the integer 2.
TEST_P(JsonUnderLocale, DecoderMessagesNameNumbersAsWritten) {
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"7", "integer `7`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"0.5", "floating point `0.5`"},
      {"2.0", "floating point `2.0`"},
      {"\"ü\"", "string \"ü\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text).describe(), c.description);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, JsonUnderLocale, ::testing::Values("de_DE.UTF-8", "tr_TR.UTF-8"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the part from the dot on, ".UTF-8", has to go.
                           return std::string(info.param).substr(0, 5);  // de_DE, tr_TR
                         });

// ---- Strictness and output ---------------------------------------------------------------

TEST(Json, RefusesInvalidUtf8AndNumbersBeyondDouble) {
  // The largest double is about 1.8e308, so the last four texts overflow. They must be refused: an
  // infinity let in here would be dumped as null.
  for (const char* text : {
           "\"\xFF\"",              // never a UTF-8 byte
           "\"\xC3\"",              // sequence cut short
           "\"\xC0\xAF\"",          // overlong "/"
           "\"\xED\xA0\x80\"",      // an encoded surrogate
           "\"\xF4\x90\x80\x80\"",  // beyond U+10FFFF
           "{\"\xE9\":1}",          // in a key
           "[1,\xC3\xA9]",          // outside a string
           "1e400",
           "-1e400",
           "[1e309]",
           "{\"a\":-2e999}",
       }) {
    SCOPED_TRACE(text);
    auto result = Json::parse(text);
    ASSERT_FALSE(result) << result.value().dump();
    EXPECT_FALSE(result.error().message.empty());
  }
  // The bad byte stands after the newline, so the message has to count lines to place it.
  auto bad = Json::parse("[1,\n \"\xFF\"]");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("line 2"), std::string::npos) << bad.error().message;
}

TEST(Json, RefusesNestingDeeperThan128Levels) {
  // nested(2) gives "[[]]"; the two calls below sit on either side of the limit.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Json::parse(nested(128)));
  EXPECT_FALSE(Json::parse(nested(129)));
}

// JSON allows U+2028 and U+2029 unescaped, but older JavaScript treats them as line ends inside a
// string literal, hence the escapes. A sequence cut short, such as E2 80, becomes a single U+FFFD,
// not one for each byte.
TEST(Json, DumpKeepsTextScriptSafeAndValid) {
  struct Case {
    std::string value;
    std::string dumped;
  } cases[] = {
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"\u2026 \u20AC", "\"\u2026 \u20AC\""},  // other E2 80 / E2 82 characters stay as they are
      {"\u2028\u2028", R"("\u2028\u2028")"},
      {"ctl\x01\x1f nl\n\"\\", R"("ctl\u0001\u001f nl\n\"\\")"},
      {"a\xFFz", "\"a\uFFFDz\""},  // invalid UTF-8 made in C++ is written as U+FFFD
      {"cut \xE2\x80", "\"cut \uFFFD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dumped);
    EXPECT_EQ(Json(c.value).dump(), c.dumped);
    // The prefix shows that append_json_string adds to the existing text and doesn't replace it.
    std::string appended = "x=";
    append_json_string(appended, c.value);
    EXPECT_EQ(appended, "x=" + c.dumped);
    EXPECT_TRUE(Json::parse(c.dumped));
  }
  EXPECT_EQ(Json(std::nan("")).dump(), "null");
  EXPECT_EQ(Json(std::numeric_limits<double>::infinity()).dump(), "null");
  // Both members named "k" are written, in the order given; building an object doesn't merge
  // duplicates.
  EXPECT_EQ(
      Json::object({{"k", Json::array({1, 2.5, "ü", nullptr, true})}, {"k", Json::object({})}})
          .dump(),
      R"({"k":[1,2.5,"ü",null,true],"k":{}})");
}

// Converting both sides to double would make 2^53 + 1 equal 2^53, and casting -1 to unsigned would
// make it equal 2^64 - 1. Booleans and null never equal a number, not even 1 or 0.
TEST(Json, NumbersCompareByExactValue) {
  struct Case {
    Json a, b;
    bool equal;
  } cases[] = {
      {Json(1), Json(1.0), true},
      {Json(-3), parsed("-3.0"), true},
      {Json(0.5), Json(0), false},
      {parsed("9007199254740992"), Json(9007199254740992.0), true},
      {parsed("9007199254740993"), Json(9007199254740992.0), false},
      {parsed("9007199254740993"), parsed("9007199254740992"), false},
      {parsed("18446744073709551615"), Json(-1), false},
      {parsed("18446744073709551615"), Json(18446744073709551616.0), false},
      {parsed("-9223372036854775808"), Json(-9223372036854775808.0), true},
      {Json(1), Json(true), false},
      {Json(0), Json(), false},
      {Json::array({1, 2}), parsed("[1.0,2e0]"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.dump() + " vs " + c.b.dump());
    EXPECT_EQ(c.a == c.b, c.equal);
    // Operands of different kinds are tried in both orders, so the answer can't depend on which
    // one stands on the left.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

// The byte lists cover an empty list and numbers of one, two and three digits, on both sides of
// each change in length.
TEST(Json, BytesAreWrittenAndComparedAsTheArrayOfTheirNumbers) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, {0}, {255}, {0, 9, 10, 99, 100, 199, 200, 255}, std::vector<std::uint8_t>(1000, 7)};
  for (const auto& bytes : cases) {
    Json::Array numbers;
    for (auto b : bytes) numbers.emplace_back(static_cast<int>(b));
    const Json as_bytes = Json::bytes(bytes), as_array = Json(numbers);
    // The thousand sevens dump to 2001 characters, so the trace shows only the start.
    SCOPED_TRACE(as_array.dump().substr(0, 40));
    EXPECT_EQ(as_bytes.dump(), as_array.dump());
    EXPECT_EQ(parsed(as_bytes.dump()), as_array);
    EXPECT_EQ(as_bytes, as_array);
    EXPECT_EQ(as_array, as_bytes);
    EXPECT_EQ(as_bytes.describe(), "sequence");
  }
  // One number different, one missing, or one that is not a whole byte: not equal.
  EXPECT_NE(Json::bytes({1, 2, 3}), Json::array({1, 2, 4}));
  EXPECT_NE(Json::bytes({1, 2, 3}), Json::array({1, 2}));
  // Narrowing 3.5 to a byte would give 3 and a false match; 3.0 further down does match, because
  // numbers compare by value.
  EXPECT_NE(Json::bytes({1, 2, 3}), Json::array({1, 2, 3.5}));
  EXPECT_NE(Json::bytes({1, 2, 3}), Json::array({1, 2, "3"}));
  EXPECT_EQ(Json::bytes({1, 2, 3}), Json::array({1, 2, 3.0}));
}

}  // namespace
}  // namespace tarn
