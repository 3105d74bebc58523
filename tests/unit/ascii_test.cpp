// Schemes and hosts fold case in ASCII alone: under a Turkish locale the C library lowers "I"
// to something other than "i", which must not split one origin into two.

#include "framework/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "framework/url.hpp"
#include "scoped_locale.hpp"

namespace tarn {
namespace {

class UnderTurkishLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(locale_.active())
        << "locale tr_TR.UTF-8 is not installed; scripts/setup generates it";
    // Otherwise the cases below would prove nothing about the locale.
    ASSERT_NE(std::tolower('I'), 'i') << "this C library lowers I to i under tr_TR.UTF-8";
  }

  ::tarn::testing::ScopedLocale locale_{"tr_TR.UTF-8"};
};

TEST_F(UnderTurkishLocale, OriginsCompareCaseInsensitivelyInAscii) {
  struct Case {
    const char* url;
    const char* location;
    bool same;
  } cases[] = {
      {"HTTP://APP.TARN.EXAMPLE", "http://app.tarn.example/", true},
      {"HTTPS://MAIL.TARN.EXAMPLE/INBOX?I=1", "https://mail.tarn.example/", true},
      {"FILE://SERVER/SHARE", "file://server/", true},
      {"Http://I.Example:8080/", "http://i.example:8080/", true},
      {"WSS://LIVE.TARN.EXAMPLE/", "wss://live.tarn.example:443/", true},
      // Non-ASCII letters are never folded: dotless and dotted i are other hosts than "i".
      {"http://\xC4\xB1.example/", "http://i.example/", false},  // ı
      {"http://\xC4\xB0.example/", "http://i.example/", false},  // İ
      {"http://\xC4\xB0.example/", "http://\xC4\xB1.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " under " + c.location);
    EXPECT_EQ(url_is_under(c.url, c.location), c.same);
  }
}

TEST_F(UnderTurkishLocale, ParsedOriginsAreLowerCaseAscii) {
  struct Case {
    const char* url;
    std::optional<Origin> origin;
  } cases[] = {
      {"FILE://SERVER/", Origin{"file", "server", -1}},
      {"HTTP://INTRANET.EXAMPLE:8080/", Origin{"http", "intranet.example", 8080}},
      {"TARN-IT+X.1://I/", Origin{"tarn-it+x.1", "i", -1}},
      {"http://\xC4\xB0I/", Origin{"http", "\xC4\xB0i", 80}},
      // A scheme is ASCII letters, digits, "+", "-" and "." after a first letter.
      {"\xC3\xA9http://app/", std::nullopt},
      {"h\xC3\xA9://app/", std::nullopt},
      {"1http://app/", std::nullopt},
      {"http://app:8\xD9\xA0/", std::nullopt},  // an Arabic-Indic zero in the port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(parse_origin(c.url), c.origin);
  }
}

TEST(Ascii, FoldsAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("HTTP://APP.TARN.EXAMPLE"), "http://app.tarn.example");
  EXPECT_EQ(ascii_lower("FILE I i @[`{"), "file i i @[`{");
  EXPECT_EQ(ascii_lower("\xC4\xB0\xC3\x9C\xC9"), "\xC4\xB0\xC3\x9C\xC9");  // İÜ and a stray byte
}

}  // namespace
}  // namespace tarn
