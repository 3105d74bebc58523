// Semantic versions: what is read from each part, what is refused, and precedence. The package
// version of the configuration and the updater's versions are this one type.

#include "framework/semantic_version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn {
namespace {

// Checks how version texts are read, written back, ranked and refused, with each rule held as rows
// of a table. The reading and refusal tests call parse_semantic_version directly, because there
// its result is the thing under test. The ranking test goes through this helper instead, which
// reports an unreadable text as a test failure and then yields a default version, so the
// comparison still runs and the remaining pairs are checked.
SemanticVersion version(const char* text) {
  auto parsed = parse_semantic_version(text);
  if (!parsed) ADD_FAILURE() << "not a version: " << text;
  return parsed.value_or(SemanticVersion{});
}

TEST(SemanticVersion, ReadsEachPartAndWritesItBack) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* text;
    SemanticVersion expected;
    // Differs from the input where that has a leading "v": it is accepted on reading and not
    // written back.
    const char* written;  // text()
  } cases[] = {
      {"1.0.2", {1, 0, 2, {}, ""}, "1.0.2"},
      {"10.20.30-rc.1+build.5", {10, 20, 30, Ids{"rc", "1"}, "build.5"}, "10.20.30-rc.1+build.5"},
      {"v1.2.3-rc.1+exp.sha.5114f85",
       {1, 2, 3, Ids{"rc", "1"}, "exp.sha.5114f85"},
       "1.2.3-rc.1+exp.sha.5114f85"},
      {"0.0.0-0.a-b", {0, 0, 0, Ids{"0", "a-b"}, ""}, "0.0.0-0.a-b"},
      {"18446744073709551615.0.0+x",
       {18446744073709551615u, 0, 0, {}, "x"},
       "18446744073709551615.0.0+x"},
  };
  // The largest number read is 18446744073709551615, which is 2^64 - 1; one more is among the
  // refused texts below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->text(), c.written);
  }
}

// Numeric identifiers rank as numbers, not as text: "beta.2" comes before "beta.11", although "11"
// sorts before "2" as a string.
TEST(SemanticVersion, PrecedenceIncludingPreReleases) {
  // Each ranks below the next.
  const char* ascending[] = {
      "0.9.0",         "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.0.2",
      "1.2.0-rc.1",    "1.2.0",
      "1.10.0",        "2.0.0-0",
      "2.0.0-0.a",     "2.0.0-1",
      "2.0.0-10",      "2.0.0-a-b",
      "2.0.0-b",       "2.0.0",
      "10.0.0",        "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_TRUE(version_precedence(version(ascending[i]), version(ascending[i + 1])) < 0);
    // Asked both ways round, so a comparison that answers "less" for everything fails here.
    EXPECT_TRUE(version_precedence(version(ascending[i + 1]), version(ascending[i])) > 0);
  }
  // Equal rank does not need equal fields: the build part differs in two of these pairs and still
  // does not count.
  struct Same {
    const char* a;
    const char* b;
  } same[] = {{"1.2.0", "v1.2.0"}, {"1.2.0+build.5", "1.2.0"}, {"1.0.0-rc.1+a", "1.0.0-rc.1+b"}};
  for (const auto& s : same) {
    SCOPED_TRACE(std::string(s.a) + " == " + s.b);
    EXPECT_TRUE(version_precedence(version(s.a), version(s.b)) == 0);
  }
}

// Nothing is trimmed or repaired: a space at either end, a leading zero, a capital "V" or a second
// "v" refuses the whole text.
TEST(SemanticVersion, RefusesWhatIsNotAVersion) {
  for (const char* text : {"",
                           "1",
                           "1.0",
                           "1.0.x",
                           "1..0",
                           "1.0.0.0",
                           "01.0.0",
                           "1.00.0",
                           "1.0.0-",
                           "1.0.0+",
                           "1.0.0-01",
                           "1.0.0-a..b",
                           "1.0.0-a_b",
                           " 1.0.0",
                           "1.0.0 ",
                           "V1.0.0",
                           "vv1.0.0",
                           "1.0.-1",
                           "+1.0.0",
                           "18446744073709551616.0.0",
                           "1.0.0-\xc3\xa9",
                           "1.0.0+a+b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semantic_version(text).has_value());
  }
}

}  // namespace
}  // namespace tarn
