// The updater's decisions without a network: signatures made by the minisign tool, the release
// feed, which package fits which installation, and the file swap.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/semantic_version.hpp"
#include "services/updater/install_plan.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/package_install.hpp"
#include "services/updater/release_feed.hpp"
#include "services/updater/signed_release.hpp"
#include "services/updater/transfer.hpp"
#include "services/updater/transfer_watch.hpp"
#include "support/temp_folder.hpp"

namespace tarn {
namespace {

// ---- Signatures: made with `minisign -S` (key pairs from `minisign -G -W`) -------------------

constexpr const char* kKey = "RWSntyMSLLgSLzv3jClM3sdbfJTtokFBk3cjMh1FnpEr2ewhDjZMUbuU";
// The public half of a second key pair. It drives the cases where an intact package and an intact
// signature must still fail because the key differs.
constexpr const char* kOtherKey = "RWQIhkBbY9aBKUrElFpjZSdsbdkfaYkzZDoyoPW+7nCl1fSuxn0Awr//";
// The signed bytes include the final line end, so changing this text in any way, the newline too,
// breaks the signatures below that cover it.
constexpr const char* kPackage = "Tarn 1.2.0 package\n";

// The package, prehashed ("ED"), trusted comment "tarn-desktop 1.2.0".
const std::vector<std::string> kSignature = {
    "untrusted comment: signature from minisign secret key",
    "RUSntyMSLLgSL+YFiobuCoacexlprAVs3SU1sTraMfQkX++PR3jZCO5z0Wi547Q6n98spHzqRcPE6wQePHCIQ4BSBahHD/"
    "iOCww=",
    "trusted comment: tarn-desktop 1.2.0",
    "xC5lG43sAC8nzRHiH89nYck0CyA5uijR6lO2dpWz8FVBO+YuGOaymFy1hcUmtdX7JeRcjCTUsBsnOYFuZNDXCg==",
};
// The package, legacy ("Ed", `-l`).
const std::vector<std::string> kLegacySignature = {
    "untrusted comment: signature from minisign secret key",
    "RWSntyMSLLgSL2Oe1VEl5bgMXPElPFcEHDDsLtQyfc8sYp+ULR7zfs1y57J6+vJL/"
    "89RvYXHa7OeevDEDa5v+6HKaK93oGs5"
    "ugs=",
    "trusted comment: tarn-desktop 1.2.0 legacy",
    "pmQhYgo2M0VawWGN+6BMQ7o/WUQ1zD59ZD6fddRr/LUScEuy9vaeds6tRy2qqjZKbc5LoEZsptwVB8A2vPQkBw==",
};
// Another file ("Tarn 1.1.0 package\n"), same key, trusted comment "tarn-desktop 1.1.0".
const std::vector<std::string> kOtherFileSignature = {
    "untrusted comment: signature from minisign secret key",
    "RUSntyMSLLgSLyYYEWqu79lRXqE1cprF414KZugum+BH+qbNCu2r4NM8G+"
    "tVKJVG1D5Ijk6FEToIchhyyTlJi8O1RhuoJf+"
    "ecQk=",
    "trusted comment: tarn-desktop 1.1.0",
    "baXlmRZLPbZiz0fV5BMz57hRI0bssfqVsP1oHHV0E5yIXbg8YiH1k+Usmz+kMugxa1OnNtM6Oub71f7CQzchCA==",
};
// The package, signed with the other key.
const std::vector<std::string> kOtherKeySignature = {
    "untrusted comment: signature from minisign secret key",
    "RUQIhkBbY9aBKSi5yRblkZXMr0wJXe++"
    "PsQ5nJZOJA8vqHoE0Iy2vzPVvWrPX5U84RTixQz6PZOVXbSE0kFEcCciaTJHSrSe/"
    "g0=",
    "trusted comment: tarn-desktop 1.2.0",
    "Pm0zbTdun3xGl4kIMjRfx/oscdOeWMhbD78XVYWC/dYV2EhnBCOdV74j0Mf7nWZd+XucrlyCzDP6/qCWrLlpAQ==",
};

// Puts `end` after each line, the last one included, so the text always closes with a line end.
// The case "no final line end" therefore cuts exactly one character, and passing "\r\n" turns the
// whole text into CRLF form.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// g_base64_encode returns a newly allocated string that the caller owns, so it is copied into a
// std::string before g_free releases it.
std::string base64(const std::string& text) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// The verifying functions take the package as raw bytes, so the test text is copied byte by byte,
// with no terminator added.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

// Runs each row through the form of verify_minisign that takes the signature and key as text, so
// parsing and checking are covered together. The rows change one thing at a time: the package, one
// line of the signature, the wrapping of the text, or the key. The expected message then tells
// which check has to catch it.
TEST(MinisignVerification, ChecksFileKeyAndTrustedComment) {
  std::string flipped_package = kPackage;
  // Index 5 is the "1" after "Tarn ". Flipping its lowest bit turns 0x31 into 0x30, so the text
  // reads "Tarn 0.2.0 package": same length, one bit different.
  flipped_package[5] ^= 0x01;
  // Takes the lines by value, so the shared constants stay as they are and calls can be nested to
  // replace two lines. The indexes are 0 for the untrusted comment, 1 for the signature, 2 for the
  // trusted comment and 3 for the global signature.
  auto with_line = [](std::vector<std::string> lines, std::size_t index, const std::string& line) {
    lines[index] = line;
    return lines;
  };
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string key;
    // Compared as the start of the message. That lets one row spell out both key ids of a mismatch
    // while the next gives just the leading words.
    const char* error;  // nullptr: verified
  } cases[] = {
      {"prehashed", kPackage, joined(kSignature), kKey, nullptr},
      {"legacy", kPackage, joined(kLegacySignature), kKey, nullptr},
      {"base64 of the signature file", kPackage, base64(joined(kSignature)), kKey, nullptr},
      {"CRLF line ends", kPackage, joined(kSignature, "\r\n"), kKey, nullptr},
      {"no final line end", kPackage, joined(kSignature).substr(0, joined(kSignature).size() - 1),
       kKey, nullptr},
      {"key with surrounding space", kPackage, joined(kSignature), std::string(" ") + kKey + "\n",
       nullptr},
      {"a flipped package byte", flipped_package, joined(kSignature), kKey,
       "the package does not match its signature"},
      {"a flipped package byte, legacy", flipped_package, joined(kLegacySignature), kKey,
       "the package does not match its signature"},
      {"a flipped trusted-comment byte", kPackage,
       joined(with_line(kSignature, 2, "trusted comment: tarn-desktop 1.2.1")), kKey,
       "the signature's trusted comment does not match its global signature"},
      {"the global signature of another file", kPackage,
       joined(with_line(kSignature, 3, kOtherFileSignature[3])), kKey,
       "the signature's trusted comment does not match its global signature"},
      {"another file's trusted comment and global signature", kPackage,
       joined(
           with_line(with_line(kSignature, 2, kOtherFileSignature[2]), 3, kOtherFileSignature[3])),
       kKey, "the signature's trusted comment does not match its global signature"},
      {"another file's signature", kPackage, joined(kOtherFileSignature), kKey,
       "the package does not match its signature"},
      {"signed with another key", kPackage, joined(kOtherKeySignature), kKey,
       "the package was signed with another key (2981D6635B408608, expected 2F12B82C1223B7A7)"},
      {"checked with another key", kPackage, joined(kSignature), kOtherKey,
       "the package was signed with another key"},
      {"truncated to three lines", kPackage, joined({kSignature[0], kSignature[1], kSignature[2]}),
       kKey, "the signature has 3 lines where a minisign signature has 4"},
      {"truncated in the signature line", kPackage,
       joined(with_line(kSignature, 1, kSignature[1].substr(0, 60))), kKey,
       "the signature line is not a minisign signature"},
      {"an extra line", kPackage, joined(kSignature) + "untrusted comment: more\n", kKey,
       "the signature has 5 lines where a minisign signature has 4"},
      {"an empty line at the end", kPackage, joined(kSignature) + "\n", kKey,
       "the signature has 5 lines"},
      {"no trusted comment prefix", kPackage,
       joined(with_line(kSignature, 2, "tarn-desktop 1.2.0")), kKey,
       "the signature has no trusted comment"},
      {"not a signature", kPackage, "hello", kKey, "the signature is not a minisign signature"},
      {"base64 of something else", kPackage, base64("hello\nworld\n"), kKey,
       "the signature is not a minisign signature"},
      {"the empty key", kPackage, joined(kSignature), "", "no update key is configured"},
      {"a key of the wrong length", kPackage, joined(kSignature), std::string(kKey).substr(0, 40),
       "the update key is not a minisign public key"},
      {"the key file's comment line", kPackage, joined(kSignature),
       "untrusted comment: minisign public key 2F12B82C1223B7A7",
       "the update key is not a minisign public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto package = bytes_of(c.package);
    const auto verified = verify_minisign(package, c.signature, c.key);
    if (c.error == nullptr) {
      // The streamed part is evaluated only when the expectation fails, so error() is not touched
      // on a verified result. The same pattern is used throughout the tests below.
      EXPECT_TRUE(verified) << verified.error().message;
    } else {
      // A fatal assertion, because error() has a meaning only on a failed result. It leaves the
      // whole test function, so the rows after a wrongly accepted one are not run.
      ASSERT_FALSE(verified);
      EXPECT_TRUE(verified.error().message.starts_with(c.error)) << verified.error().message;
    }
  }
}

// Uses the form of verify_minisign that takes parsed values, which lets the test build a key that
// no key file would hold: the bytes of kOtherKey under the id of kKey.
TEST(MinisignVerification, AKeyWithAnotherKeysIdStillFails) {
  // The id only names a key; the signature must hold under the key bytes themselves.
  auto key = parse_minisign_public_key(kOtherKey);
  auto signature = parse_minisign_signature(joined(kSignature));
  ASSERT_TRUE(key && signature);
  // With the ids made equal, the comparison of ids can no longer stop the check, and the signature
  // itself has to be tried against the key bytes.
  key.value().key_id = signature.value().key_id;
  const auto package = bytes_of(kPackage);
  const auto verified = verify_minisign(package, signature.value(), key.value());
  ASSERT_FALSE(verified);
  // The message is the one for a mismatched package, not "signed with another key". This shows
  // that the check got past the ids and failed on the signature.
  EXPECT_EQ(verified.error().message, "the package does not match its signature");
}

// Looks at what the parser keeps, without a key or a package. The first text has CRLF line ends,
// so the exact comparison of the trusted comment also shows that no carriage return stays attached
// to it.
TEST(MinisignSignature, KeepsTheTrustedCommentAndAlgorithm) {
  const auto prehashed = parse_minisign_signature(joined(kSignature, "\r\n"));
  ASSERT_TRUE(prehashed);
  // The flag follows the algorithm named in the signature line: true for the "ED" form and false
  // for the legacy "Ed" form below.
  EXPECT_TRUE(prehashed.value().prehashed);
  EXPECT_EQ(prehashed.value().trusted_comment, "tarn-desktop 1.2.0");
  const auto legacy = parse_minisign_signature(joined(kLegacySignature));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy.value().prehashed);
  EXPECT_EQ(legacy.value().trusted_comment, "tarn-desktop 1.2.0 legacy");
  // One character more than kMaxSignatureText is refused.
  EXPECT_FALSE(parse_minisign_signature(std::string(kMaxSignatureText + 1, 'A')));
}

TEST(MinisignSignature, TheTrustedCommentIsCheckedWithoutTheFile) {
  // What the comment vouches for is judged before a package is fetched: the key and the global
  // signature must hold on their own.
  auto key = parse_minisign_public_key(kKey);
  auto other_key = parse_minisign_public_key(kOtherKey);
  auto signature = parse_minisign_signature(joined(kSignature));
  ASSERT_TRUE(key && other_key && signature);
  // No package is passed. The comment is judged from the parsed signature and the key alone.
  EXPECT_TRUE(verify_trusted_comment(signature.value(), key.value()));

  auto replayed = signature.value();
  // Only the comment changes, while both signatures stay those of the 1.2.0 release. The global
  // signature covers the comment, so claiming another version has to fail.
  replayed.trusted_comment = "tarn-desktop 9.9.9";
  const auto changed = verify_trusted_comment(replayed, key.value());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message,
            "the signature's trusted comment does not match its global signature");

  // The signature is untouched here, and just the key is wrong. The expected message names the
  // key, so the ids are compared before the global signature can be reported as a mismatch.
  const auto foreign = verify_trusted_comment(signature.value(), other_key.value());
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().message.starts_with("the package was signed with another key"))
      << foreign.error().message;
}

// ---- Versions --------------------------------------------------------------------------------

SemanticVersion version(const char* text) {
  // Lets the tables write versions as plain text. A leading "v" is accepted, as the row with
  // "v1.2.0" further down relies on.
  auto parsed = parse_semantic_version(text);
  // ADD_FAILURE marks the test as failed but goes on. The ASSERT macros return without a value and
  // so cannot be used in a function that returns one. The caller then continues with a default
  // version, but the test is already recorded as failed.
  if (!parsed) ADD_FAILURE() << "not a version: " << text;
  return parsed.value_or(SemanticVersion{});
}

// ---- The release feed --------------------------------------------------------------------------

TEST(ReleaseFeed, ReadsVersionNotesDateAndPackages) {
  // A row expects either a version or an error, decided by whether `version` is null. `error`
  // stays empty in the accepted rows and is not read there.
  struct Case {
    const char* name;
    const char* text;
    const char* version;  // expected, or nullptr for an error
    const char* error;    // a part of the error text
  } cases[] = {
      {"version key", R"({"version":"1.2.0","url":"https://r/p","signature":"s"})", "1.2.0", ""},
      {"name key", R"({"name":"v1.2.0","url":"https://r/p","signature":"s"})", "1.2.0", ""},
      {"version wins over name", R"({"version":"1.2.0","name":7,"url":"u","signature":"s"})",
       "1.2.0", ""},
      {"version of the wrong type", R"({"version":1.2,"name":"1.2.0","url":"u","signature":"s"})",
       nullptr, "\"version\" is floating point `1.2`, not a string"},
      {"name of the wrong type", R"({"name":["1.2.0"],"url":"u","signature":"s"})", nullptr,
       "\"name\" is sequence, not a string"},
      {"no version", R"({"notes":"x","url":"u","signature":"s"})", nullptr, "names no version"},
      {"not a semantic version", R"({"version":"1.2","url":"u","signature":"s"})", nullptr,
       "\"1.2\" is not a semantic version"},
      {"version twice", R"({"version":"0.1.0","version":"1.2.0","url":"u","signature":"s"})",
       nullptr, "\"version\" is given twice"},
      {"notes of the wrong type", R"({"version":"1.2.0","notes":3,"url":"u","signature":"s"})",
       nullptr, "\"notes\" is integer `3`, not a string"},
      {"date of the wrong type", R"({"version":"1.2.0","pub_date":{},"url":"u","signature":"s"})",
       nullptr, "\"pub_date\" is map, not a string"},
      {"top level without url", R"({"version":"1.2.0","signature":"s"})", nullptr,
       "\"url\" is missing"},
      {"top level without signature", R"({"version":"1.2.0","url":"u"})", nullptr,
       "\"signature\" is missing"},
      {"url of the wrong type", R"({"version":"1.2.0","url":null,"signature":"s"})", nullptr,
       "\"url\" is null, not a string"},
      {"platforms instead of the top level", R"({"version":"1.2.0","platforms":{}})", "1.2.0", ""},
      {"platforms not an object", R"({"version":"1.2.0","platforms":[]})", nullptr,
       "\"platforms\" is sequence, not an object"},
      {"platform entry not an object", R"({"version":"1.2.0","platforms":{"linux-x86_64":"u"}})",
       nullptr, "platform \"linux-x86_64\": string \"u\", not an object"},
      {"platform entry without signature",
       R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})", nullptr,
       "platform \"linux-x86_64\": \"signature\" is missing"},
      {"platform entry with a numeric url",
       R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})", nullptr,
       "platform \"linux-x86_64\": \"url\" is integer `1`, not a string"},
      {"platform given twice",
       R"({"version":"1.2.0","platforms":{"a":{"url":"u","signature":"s"},"a":{"url":"v","signature":"s"}}})",
       nullptr, "platform \"a\": given twice"},
      {"not an object", R"(["1.2.0"])", nullptr, "the document is sequence, not an object"},
      {"not JSON", "version: 1.2.0", nullptr, "the release feed is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto feed = parse_release_feed(c.text);
    // The accepted rows also fix two reading rules. "v1.2.0" comes back as "1.2.0", without its
    // prefix, and a "name" of the wrong type does no harm when "version" is present, because
    // "version" is the one used.
    if (c.version) {
      ASSERT_TRUE(feed) << feed.error().message;
      EXPECT_EQ(feed.value().version.text(), c.version);
    } else {
      ASSERT_FALSE(feed);
      // Each refusal shares this prefix, whatever the cause, so a caller sees one kind of failure
      // for the whole feed.
      EXPECT_TRUE(feed.error().message.starts_with("the release feed is malformed: "))
          << feed.error().message;
      // The detail is searched for anywhere in the message, since the wording around it, such as
      // the platform's name, varies with the place of the mistake.
      EXPECT_NE(feed.error().message.find(c.error), std::string::npos) << feed.error().message;
    }
  }
}

// When a feed has both forms, the top-level url and signature are dropped rather than kept as a
// fallback: `package` must be empty while `platforms` holds both entries. The unknown key "extra"
// must not make the feed malformed.
TEST(ReleaseFeed, PlatformsTakePrecedenceOverTheTopLevelPackage) {
  const auto feed = parse_release_feed(R"({
    "version": "1.2.0", "notes": "Faster sync", "pub_date": "2025-03-01T09:30:00Z",
    "url": "https://r/top", "signature": "top", "extra": [1, 2],
    "platforms": {
      "linux-x86_64-deb": {"url": "https://r/tarn.deb", "signature": "deb"},
      "linux-x86_64": {"url": "https://r/tarn.AppImage", "signature": "generic"}
    }
  })");
  ASSERT_TRUE(feed) << feed.error().message;
  EXPECT_EQ(feed.value().notes, "Faster sync");
  EXPECT_EQ(feed.value().pub_date, "2025-03-01T09:30:00Z");
  EXPECT_FALSE(feed.value().package.has_value());
  ASSERT_TRUE(feed.value().platforms.has_value());
  EXPECT_EQ(feed.value().platforms->size(), 2u);

  // An explicit null for the notes or the date counts as absent. A value of another type, such as
  // the number 3 for the notes in the table above, is an error instead.
  const auto no_notes = parse_release_feed(
      R"({"version":"1.2.0","notes":null,"pub_date":null,"url":"https://r/p","signature":"s"})");
  ASSERT_TRUE(no_notes) << no_notes.error().message;
  EXPECT_FALSE(no_notes.value().notes.has_value());
  EXPECT_FALSE(no_notes.value().pub_date.has_value());
  // The parentheses around PackageLink are needed because the preprocessor would otherwise split
  // the macro's arguments at the comma inside the braces.
  EXPECT_EQ(no_notes.value().package, (PackageLink{"https://r/p", "s"}));
}

// Follows the path from a parsed feed to an offer: platform_keys lists the keys an installation
// may use, in order of preference, and offer_from_feed takes the first one that the feed has. A
// Debian installation finds "linux-x86_64-deb" at once, while an AppImage finds no entry of its
// own in this feed and ends at "linux-x86_64".
TEST(ReleaseFeed, OffersANewerVersionWithThePackageOfTheFirstKeyFound) {
  const auto with_platforms = parse_release_feed(R"({"version":"1.2.0","platforms":{
      "linux-x86_64-deb": {"url": "https://r/deb", "signature": "d"},
      "linux-x86_64-rpm": {"url": "https://r/rpm", "signature": "r"},
      "linux-x86_64": {"url": "https://r/any", "signature": "a"}}})");
  const auto top_level =
      parse_release_feed(R"({"version":"1.2.0","url":"https://r/top","signature":"t"})");
  ASSERT_TRUE(with_platforms && top_level);
  struct Case {
    const char* name;
    // A reference to one of the two feeds parsed above, which have to outlive the table.
    const ReleaseFeed& feed;
    const char* running;
    InstallKind kind;
    // False when the feed is not newer than `running`. Precedence follows semantic versioning, so
    // 1.2.0 is newer than 1.2.0-rc.2 and gets offered, but it is older than 1.3.0-rc.1 and does
    // not.
    bool offered;
    std::optional<PackageLink> package;
    // Empty when the package came from the top level of the feed, where no platform key was
    // involved.
    const char* key;
  } cases[] = {
      {"deb finds its own", with_platforms.value(), "1.0.2", InstallKind::deb, true,
       PackageLink{"https://r/deb", "d"}, "linux-x86_64-deb"},
      {"rpm finds its own", with_platforms.value(), "1.0.2", InstallKind::rpm, true,
       PackageLink{"https://r/rpm", "r"}, "linux-x86_64-rpm"},
      {"appimage falls back", with_platforms.value(), "1.0.2", InstallKind::appimage, true,
       PackageLink{"https://r/any", "a"}, "linux-x86_64"},
      {"other takes the generic one", with_platforms.value(), "1.0.2", InstallKind::other, true,
       PackageLink{"https://r/any", "a"}, "linux-x86_64"},
      {"top level for any kind", top_level.value(), "1.0.2", InstallKind::appimage, true,
       PackageLink{"https://r/top", "t"}, ""},
      {"the same version", with_platforms.value(), "1.2.0", InstallKind::deb, false, std::nullopt,
       ""},
      {"an older feed", with_platforms.value(), "1.3.0-rc.1", InstallKind::deb, false, std::nullopt,
       ""},
      {"our pre-release", with_platforms.value(), "1.2.0-rc.2", InstallKind::deb, true,
       PackageLink{"https://r/deb", "d"}, "linux-x86_64-deb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto keys = platform_keys(c.kind);
    const auto offer = offer_from_feed(c.feed, version(c.running), keys);
    ASSERT_EQ(offer.has_value(), c.offered);
    // Rows without an offer end here, because there is no package or key to compare.
    if (!offer) continue;
    EXPECT_EQ(offer->package, c.package);
    EXPECT_EQ(offer->platform_key, c.key);
  }

  // A feed that serves Debian installations alone, with neither a generic entry nor a top-level
  // package. The two other kinds below cannot find anything to install in it.
  const auto only_deb = parse_release_feed(
      R"({"version":"1.2.0","platforms":{"linux-x86_64-deb":{"url":"https://r/deb","signature":"d"}}})");
  ASSERT_TRUE(only_deb);
  for (const auto kind : {InstallKind::appimage, InstallKind::rpm}) {
    const auto offer = offer_from_feed(only_deb.value(), version("1.0.2"), platform_keys(kind));
    ASSERT_TRUE(offer.has_value()) << "a newer version is reported even without a package for us";
    // "There is a newer version" and "there is a package for this installation" are separate
    // answers. An offer without a package must stay an offer, or the user would not hear of the
    // release.
    EXPECT_FALSE(offer->package.has_value());
    // The whole text is compared, so the order of the keys counts too. Missing notes and a missing
    // date have to appear as null instead of being left out, and the missing package adds no key.
    EXPECT_EQ(offer_json(*offer, version("1.0.2")).dump(),
              R"({"version":"1.2.0","current_version":"1.0.2","notes":null,"date":null})");
  }
}

// The separator between name and version depends on the kind: an underscore for a .deb and a
// hyphen for an .rpm. The version goes in unchanged, including the hyphen of a pre-release such as
// 1.2.0-rc.1.
TEST(InstallPlan, KeptPackagesAreNamedAsTheirDistributionNamesThem) {
  EXPECT_EQ(kept_package_name(PackageKind::deb, "tarn-desktop", version("1.2.0")),
            "tarn-desktop_1.2.0.deb");
  EXPECT_EQ(kept_package_name(PackageKind::rpm, "tarn-desktop", version("1.2.0-rc.1")),
            "tarn-desktop-1.2.0-rc.1.rpm");
}

// ---- What a signature vouches for ------------------------------------------------------------

TEST(SignedRelease, ReadsTheCommentTheReleaseScriptWrites) {
  // The comment is four fields divided by single spaces, and the fourth runs to the end, so "Tarn
  // 2.AppImage" keeps its space. Two spaces in a row, an empty file name or missing fields are
  // refused rather than guessed at. Minisign's default comment is divided by tabs and so does not
  // fit either.
  struct Case {
    const char* name;
    const char* comment;
    const char* error;  // nullptr: read as product, version, platform key and file name
    const char* version;
    const char* file_name;
  } cases[] = {
      {"a Debian package", "tarn-desktop 1.2.0 linux-x86_64-deb tarn-desktop_1.2.0_amd64.deb",
       nullptr, "1.2.0", "tarn-desktop_1.2.0_amd64.deb"},
      {"a file name with spaces",
       "tarn-desktop 2.0.0-rc.1+b7 linux-x86_64-appimage Tarn 2.AppImage", nullptr, "2.0.0-rc.1+b7",
       "Tarn 2.AppImage"},
      {"product and version only", "tarn-desktop 1.2.0",
       "the signature's trusted comment does not name the product, version, platform and file",
       nullptr, nullptr},
      {"minisign's default comment", "timestamp:1740821400\tfile:Tarn.AppImage\thashed",
       "the signature's trusted comment does not name", nullptr, nullptr},
      {"no file name", "tarn-desktop 1.2.0 linux-x86_64-deb ",
       "the signature's trusted comment does not name", nullptr, nullptr},
      {"two spaces", "tarn-desktop  1.2.0 linux-x86_64-deb t.deb",
       "the signature's trusted comment does not name", nullptr, nullptr},
      {"empty", "", "the signature's trusted comment does not name", nullptr, nullptr},
      {"not a version", "tarn-desktop 1.2 linux-x86_64-deb t.deb",
       "the signature's trusted comment names \"1.2\", which is not a semantic version", nullptr,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the form of the comment is judged here. Whether the release is the right one is left to
    // check_signed_release, tested next.
    const auto read = parse_signed_release(c.comment);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << read.error().message;
      // A refused comment has no value to read, and the row's version and file name are null, so
      // the comparisons below must be skipped.
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read.value().product, "tarn-desktop");
    EXPECT_EQ(read.value().version.text(), c.version);
    EXPECT_EQ(read.value().file_name, c.file_name);
  }
  // The table has no column for the platform key, so that field is checked by itself.
  const auto deb = parse_signed_release("tarn-desktop 1.2.0 linux-x86_64-deb t.deb");
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb.value().platform_key, "linux-x86_64-deb");
}

// Compares what was signed with what the feed announced, field by field: product, version,
// platform key and file name. After that the signed version must also be newer than the running
// one, which is 1.0.2 in all rows. A genuine signature is not enough if it belongs to another
// release.
TEST(SignedRelease, OnlyTheAnnouncedReleaseNewerThanTheRunningOne) {
  // The key under which a feed with platforms offered the package, so just one is acceptable.
  const std::vector<std::string> feed_key = {"linux-x86_64-appimage"};
  // A feed without platforms does not say which key it meant, so any key of this installation will
  // do. The refusal text below shows the two for an AppImage: "linux-x86_64-appimage or
  // linux-x86_64".
  const std::vector<std::string> installation_keys = platform_keys(InstallKind::appimage);
  struct Case {
    const char* name;
    const char* comment;
    // What the feed claims, as opposed to the version in `comment`, which is signed. The two must
    // agree to the letter apart from a leading "v": even 1.2.0+b1 and 1.2.0+b2 differ here,
    // although build metadata has no weight in semantic version precedence.
    const char* announced_version;
    std::vector<std::string> keys;
    const char* announced_file;
    const char* error;  // nullptr: it is the release on offer
  } cases[] = {
      {"the release on offer", "tarn-desktop 1.2.0 linux-x86_64-appimage Tarn-1.2.0.AppImage",
       "1.2.0", feed_key, "Tarn-1.2.0.AppImage", nullptr},
      {"a feed without platforms, one of this installation's keys",
       "tarn-desktop 1.2.0 linux-x86_64-appimage Tarn-1.2.0.AppImage", "1.2.0", installation_keys,
       "Tarn-1.2.0.AppImage", nullptr},
      {"the announced version with a leading v", "tarn-desktop 1.2.0 linux-x86_64-appimage a",
       "v1.2.0", feed_key, "a", nullptr},
      {"another product", "tarn-agent 1.2.0 linux-x86_64-appimage Tarn-1.2.0.AppImage", "1.2.0",
       feed_key, "Tarn-1.2.0.AppImage",
       "the package is signed for tarn-agent, not for tarn-desktop"},
      {"the product in other letters", "Tarn-Desktop 1.2.0 linux-x86_64-appimage a", "1.2.0",
       feed_key, "a", "the package is signed for Tarn-Desktop, not for tarn-desktop"},
      {"an old release announced as a new one",
       "tarn-desktop 0.9.0 linux-x86_64-appimage Tarn-1.2.0.AppImage", "9.9.9", feed_key,
       "Tarn-1.2.0.AppImage",
       "the feed announces version 9.9.9, but the package is signed as version 0.9.0"},
      {"a newer release announced as an older one", "tarn-desktop 1.3.0 linux-x86_64-appimage a",
       "1.2.0", feed_key, "a",
       "the feed announces version 1.2.0, but the package is signed as version 1.3.0"},
      {"a release candidate announced as the release",
       "tarn-desktop 1.2.0-rc.1 linux-x86_64-appimage a", "1.2.0", feed_key, "a",
       "the feed announces version 1.2.0, but the package is signed as version 1.2.0-rc.1"},
      {"another build of the version", "tarn-desktop 1.2.0+b1 linux-x86_64-appimage a", "1.2.0+b2",
       feed_key, "a",
       "the feed announces version 1.2.0+b2, but the package is signed as version 1.2.0+b1"},
      {"another platform's package", "tarn-desktop 1.2.0 linux-x86_64-deb a", "1.2.0", feed_key,
       "a",
       "the package is signed for linux-x86_64-deb, but the feed offers it for "
       "linux-x86_64-appimage"},
      {"another platform's package in a feed without platforms",
       "tarn-desktop 1.2.0 linux-aarch64-appimage a", "1.2.0", installation_keys, "a",
       "the package is signed for linux-aarch64-appimage, but the feed offers it for "
       "linux-x86_64-appimage or linux-x86_64"},
      {"another file", "tarn-desktop 1.2.0 linux-x86_64-appimage Tarn-1.2.0.AppImage", "1.2.0",
       feed_key, "Tarn-9.9.9.AppImage",
       "the package is signed as Tarn-1.2.0.AppImage, but the feed points at Tarn-9.9.9.AppImage"},
      {"the running version", "tarn-desktop 1.0.2 linux-x86_64-appimage a", "1.0.2", feed_key, "a",
       "the package is signed as version 1.0.2, which is not newer than the running version 1.0.2"},
      {"an older version, announced as such", "tarn-desktop 0.9.0 linux-x86_64-appimage a", "0.9.0",
       feed_key, "a",
       "the package is signed as version 0.9.0, which is not newer than the running version 1.0.2"},
      {"a pre-release of the running version", "tarn-desktop 1.0.2-rc.3 linux-x86_64-appimage a",
       "1.0.2-rc.3", feed_key, "a",
       "the package is signed as version 1.0.2-rc.3, which is not newer than the running version "
       "1.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signed_release = parse_signed_release(c.comment);
    // All comments in this table are well formed, so a parse failure is a mistake in the row and
    // not the refusal being tested.
    ASSERT_TRUE(signed_release) << signed_release.error().message;
    const AnnouncedRelease announced{"tarn-desktop", version(c.announced_version), c.keys,
                                     c.announced_file};
    // The announced version is compared before the running one. The row signed 0.9.0 and announced
    // as 9.9.9 breaks both rules, and its expected message is the one about the feed.
    const auto checked = check_signed_release(signed_release.value(), announced, version("1.0.2"));
    if (c.error == nullptr) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      // The full message is compared here, not just its start, so both the signed and the
      // announced value have to be named in it.
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// The name is taken from the last segment of the path and then percent-decoded. The query and
// fragment are cut off first, so the slashes in "?token=x/y.deb#z/w.deb" do not matter and "t.deb"
// is found.
TEST(SignedRelease, TheFileNameOfAPackageUrl) {
  struct Case {
    const char* url;
    // Empty when the URL gives no usable file name: no path, a path ending in a slash, no scheme,
    // or a broken escape such as "%4" or "%zz". A decoded slash or NUL is refused as well, so
    // "..%2Ft.deb" cannot turn into a path once it is decoded.
    std::optional<std::string> name;
  } cases[] = {
      {"https://r.example/desktop/tarn-desktop_1.2.0_amd64.deb", "tarn-desktop_1.2.0_amd64.deb"},
      {"https://r.example/Tarn%201.2.0%2Bb1.AppImage", "Tarn 1.2.0+b1.AppImage"},
      {"https://r.example/a%2bb", "a+b"},
      {"https://r.example/desktop/t.deb?token=x/y.deb#z/w.deb", "t.deb"},
      {"https://user@r.example:8443/t.deb", "t.deb"},
      {"https://r.example/desktop/", std::nullopt},
      {"https://r.example", std::nullopt},
      {"https://r.example?x=/t.deb", std::nullopt},
      {"https://r.example/..%2Ft.deb", std::nullopt},
      {"https://r.example/t.deb%00.txt", std::nullopt},
      {"https://r.example/t.deb%4", std::nullopt},
      {"https://r.example/t.deb%", std::nullopt},
      {"https://r.example/t%zz.deb", std::nullopt},
      {"t.deb", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Both sides are optionals, so one comparison covers the found names and the refusals.
    EXPECT_EQ(url_file_name(c.url), c.name);
  }
}

// ---- Transfers ---------------------------------------------------------------------------------

TEST(Transfer, OnlyAbsoluteHttpsUrls) {
  // The scheme is compared without regard to case, as URLs define it, but the rest is strict: two
  // slashes, something after them, and no leading space. A reference without a scheme, such as
  // "//r.example/latest.json", is not absolute and is refused.
  struct Case {
    const char* url;
    bool https;
  } cases[] = {
      {"https://releases.tarn.example/latest.json", true},
      {"HTTPS://releases.tarn.example/latest.json", true},
      {"HtTpS://r.example", true},
      {"http://releases.tarn.example/latest.json", false},
      {"https://", false},
      {"https:/r.example/latest.json", false},
      {"ftp://r.example/latest.json", false},
      {" https://r.example/latest.json", false},
      {"//r.example/latest.json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_https_url(c.url), c.https);
  }
}

// A Location may be relative, so it is first resolved against the address that sent it, and the
// scheme of the result is what counts. That is why "//mirror.example/t.deb" passes: it takes https
// from the address before it.
TEST(Transfer, ARedirectLeadsOnlyToHttps) {
  // Port, folder and query are all there to show what a relative Location keeps. "next.json" stays
  // in /desktop/, "../p/t.deb" goes up to /p/, and "?channel=beta" replaces just the query. The
  // port 8443 survives in each of these.
  const std::string from = "https://r.example:8443/desktop/latest.json?channel=stable";
  struct Case {
    const char* location;
    const char* target;  // null: refused with `error`
    const char* error;
  } cases[] = {
      {"https://cdn.example/latest.json", "https://cdn.example/latest.json", nullptr},
      {"HTTPS://cdn.example/x", "https://cdn.example/x", nullptr},
      {"/other/latest.json", "https://r.example:8443/other/latest.json", nullptr},
      {"next.json", "https://r.example:8443/desktop/next.json", nullptr},
      {"../p/t.deb", "https://r.example:8443/p/t.deb", nullptr},
      {"//mirror.example/t.deb", "https://mirror.example/t.deb", nullptr},
      {"?channel=beta", "https://r.example:8443/desktop/latest.json?channel=beta", nullptr},
      {"http://r.example/latest.json", nullptr,
       "only https is allowed, and http://r.example/latest.json is not https"},
      {"ftp://r.example/latest.json", nullptr,
       "only https is allowed, and ftp://r.example/latest.json is not https"},
      {"file:///etc/passwd", nullptr, "only https is allowed, and file:///etc/passwd is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto target = redirect_target(from, c.location);
    if (c.target != nullptr) {
      ASSERT_TRUE(target) << target.error().message;
      EXPECT_EQ(target.value(), c.target);
    } else {
      // value() is read only if the assertion fails, which is exactly when there is a target to
      // print.
      ASSERT_FALSE(target) << target.value();
      EXPECT_EQ(target.error().message, c.error);
    }
  }
}

// A transfer's limits against a made-up clock: 15 s to connect, 100 s in all, and at least
// 1024 bytes a second on average over any 60 s.
class TransferWatchTest : public ::testing::Test {
 protected:
  using Clock = TransferWatch::Clock;
  // Sets the connect and total limits alone. The rate and the window of the stall rule are not set
  // here, so the tests below depend on those being 1024 bytes a second and 60 seconds.
  static TransferLimits limits() {
    TransferLimits l;
    l.connect = std::chrono::seconds(15);
    l.total = std::chrono::seconds(100);
    return l;
  }
  // Turns seconds after kStart into a time point. The cast is needed because a duration counted in
  // double does not convert implicitly to a clock's integral ticks, and fractions such as 14.9 are
  // wanted just before a limit.
  static Clock::time_point at(double seconds) {
    return kStart +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // Checks `watch` every second from `from` to `to` with `rate` more bytes each second; the
  // first stop met, and when.
  static std::optional<std::pair<TransferStop, int>> run(TransferWatch& watch, int from, int to,
                                                         std::uint64_t& received,
                                                         std::uint64_t rate) {
    // Both ends are included, so a second call has to start one second after the first one ended,
    // as with 1 to 30 and then 31 to 99. `received` is the running total and is passed by
    // reference, which lets that second call carry on from it.
    for (int s = from; s <= to; ++s) {
      received += rate;
      // check takes the total received so far, not the bytes since the last check.
      if (auto stop = watch.check(at(s), received)) return std::pair(*stop, s);
    }
    return std::nullopt;
  }

  // A fixed moment instead of the real clock, so the tests neither wait nor depend on the speed of
  // the machine.
  static inline const Clock::time_point kStart = Clock::time_point(std::chrono::hours(1));
  // GoogleTest builds a new fixture for each test, so each one starts with a watch that is still
  // connecting and has no stop recorded.
  TransferWatch watch{limits(), kStart};
};

TEST_F(TransferWatchTest, AConnectionHasFifteenSeconds) {
  EXPECT_EQ(watch.check(at(14.9), 0), std::nullopt);
  // The limit is inclusive: at 14.9 seconds nothing is due, and at exactly 15 the stop is.
  EXPECT_EQ(watch.check(at(15), 0), TransferStop::connect_timeout);
  // Once due, a stop stays, whatever comes after.
  watch.connected();
  // Neither the connection made late nor the new bytes lift the stop. A caller that checks again
  // gets the same reason.
  EXPECT_EQ(watch.check(at(16), 100000), TransferStop::connect_timeout);
}

TEST_F(TransferWatchTest, EachNewConnectionHasItsOwnFifteenSeconds) {
  watch.connected();
  // Twenty seconds have passed, more than the connect limit, but connected() has ended that phase
  // and the limit no longer runs.
  EXPECT_EQ(watch.check(at(20), 40000), std::nullopt);  // waiting for an answer is no connecting
  watch.connecting(at(30));                             // a redirect to another host
  watch.connecting(at(40));                             // its next address: the same attempt
  // The limit counts from the first connecting() at 30, so it is due at 30 + 15 = 45. Had the
  // second call at 40 restarted it, the stop would come at 55 instead.
  EXPECT_EQ(watch.check(at(44.9), 80000), std::nullopt);
  EXPECT_EQ(watch.check(at(45), 80000), TransferStop::connect_timeout);
}

TEST_F(TransferWatchTest, TheWholeTransferHasItsTotal) {
  watch.connected();
  std::uint64_t received = 0;
  // A mebibyte a second keeps the stall rule out of play, so the total is the one limit left to
  // meet. The run could go on to 200, yet the first stop has to come at exactly 100.
  EXPECT_EQ(run(watch, 1, 200, received, 1 << 20), std::pair(TransferStop::total_timeout, 100));
}

// The rule needs 60 x 1024 = 61440 bytes in the last 60 seconds. A steady 1024 a second gives
// exactly that and passes, while 1023 gives 61380 and stops at second 60, the first moment a full
// window exists.
TEST_F(TransferWatchTest, UnderAKibibyteASecondForAMinuteIsAStall) {
  struct Case {
    const char* name;
    std::uint64_t first_rate;  // bytes a second for the first 30 s
    std::uint64_t later_rate;  // bytes a second after that
    // For the rows that start fast, second 89 still has the bytes of second 30 in its window. At
    // second 90 the window holds only what came after: nothing, or 60 x 100 = 6000 bytes, both
    // under 61440.
    std::optional<int> stalled_at;
  } cases[] = {
      {"steady at the limit", 1024, 1024, std::nullopt},
      {"steady just under it", 1023, 1023, 60},
      {"nothing at all", 0, 0, 60},
      {"fast, then nothing: a minute after the last byte", 1 << 20, 0, 90},
      {"fast, then a trickle", 1 << 20, 100, 90},
      {"a trickle, then fast", 100, 1 << 20, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A watch keeps its stop for good, so the rows cannot share the fixture's watch and each gets
    // a new one.
    TransferWatch fresh(limits(), kStart);
    fresh.connected();
    std::uint64_t received = 0;
    auto stop = run(fresh, 1, 30, received, c.first_rate);
    // Ends at 99 because the total limit would give its own stop at 100 and hide the absence of a
    // stall. It is skipped if the first half already stopped, so the earliest stop is the one
    // compared.
    if (!stop) stop = run(fresh, 31, 99, received, c.later_rate);
    if (c.stalled_at) {
      EXPECT_EQ(stop, std::pair(TransferStop::stalled, *c.stalled_at));
    } else {
      EXPECT_EQ(stop, std::nullopt);
    }
  }
}

// Data arrives just every third second, so a rule that looked at the gap between two checks would
// see nothing in two out of three. Over 60 seconds there are 20 bursts: 20 x 4096 = 81920 bytes is
// above the 61440 needed, and 20 x 1536 = 30720 is below.
TEST_F(TransferWatchTest, BurstsCountByTheirAverage) {
  struct Case {
    std::uint64_t every_three_seconds;
    std::optional<int> stalled_at;
  } cases[] = {
      {4096, std::nullopt},  // 1365 bytes a second, though most checks see nothing new
      {1536, 60},            // 512 bytes a second
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.every_three_seconds);
    TransferWatch fresh(limits(), kStart);
    fresh.connected();
    std::uint64_t received = 0;
    std::optional<std::pair<TransferStop, int>> stop;
    // Stays under the total limit of 100 seconds, and ends at the first stop so that its second is
    // the one recorded.
    for (int s = 1; s <= 99 && !stop; ++s) {
      if (s % 3 == 0) received += c.every_three_seconds;
      if (auto found = fresh.check(at(s), received)) stop = std::pair(*found, s);
    }
    if (c.stalled_at) {
      EXPECT_EQ(stop, std::pair(TransferStop::stalled, *c.stalled_at));
    } else {
      EXPECT_EQ(stop, std::nullopt);
    }
  }
}

// Each reason has its own sentence for the user. The connect and total sentences carry the numbers
// of the limits passed in, which is why the total is set to 30 here and not the 100 of the fixture
// above.
TEST(Transfer, WhyAStopEndedIt) {
  TransferLimits limits;
  limits.connect = std::chrono::seconds(15);
  limits.total = std::chrono::seconds(30);
  EXPECT_EQ(transfer_stop_text(TransferStop::connect_timeout, limits),
            "no connection within 15 seconds");
  EXPECT_EQ(transfer_stop_text(TransferStop::total_timeout, limits),
            "the transfer took longer than 30 seconds");
  // The rate and the window are not set in this test, so this sentence also pins the values that
  // the code under test brings along.
  EXPECT_EQ(transfer_stop_text(TransferStop::stalled, limits),
            "the transfer stalled: under 1024 bytes a second for 60 seconds");
}

// ---- Installations and packages ----------------------------------------------------------------

TEST(InstallPlan, KindOfInstallation) {
  struct Case {
    const char* name;
    // In order: the APPIMAGE path, the APPDIR mount, the program's own path, whether the Debian
    // package owns the program, and whether the RPM does. Rows that leave out the last value get
    // false for it.
    InstallationFacts facts;
    InstallKind kind;
  } cases[] = {
      {"inside the AppImage's mount",
       {"/home/u/Apps/Tarn.AppImage", "/tmp/.mount_TarnAb", "/tmp/.mount_TarnAb/usr/bin/tarn",
        false},
       InstallKind::appimage},
      {"APPIMAGE inherited by a program outside the mount",
       {"/home/u/Apps/Other.AppImage", "/tmp/.mount_Other", "/usr/bin/tarn-desktop", true},
       InstallKind::deb},
      {"a mount whose name the program's folder only starts with",
       {"/home/u/Apps/Tarn.AppImage", "/tmp/.mount_Tarn", "/tmp/.mount_TarnAb/usr/bin/tarn", false},
       InstallKind::other},
      {"APPIMAGE without APPDIR",
       {"/home/u/Apps/Tarn.AppImage", std::nullopt, "/tmp/.mount_TarnAb/usr/bin/tarn", false},
       InstallKind::other},
      {"a file of the Debian package",
       {std::nullopt, std::nullopt, "/usr/bin/tarn-desktop", true},
       InstallKind::deb},
      {"a file of the RPM",
       {std::nullopt, std::nullopt, "/usr/bin/tarn-desktop", false, true},
       InstallKind::rpm},
      {"APPIMAGE inherited by a program of the RPM",
       {"/home/u/Apps/Other.AppImage", "/tmp/.mount_Other", "/usr/bin/tarn-desktop", false, true},
       InstallKind::rpm},
      {"inside the AppImage's mount, whatever the package databases say",
       {"/home/u/Apps/Tarn.AppImage", "/tmp/.mount_TarnAb", "/tmp/.mount_TarnAb/usr/bin/tarn", true,
        true},
       InstallKind::appimage},
      {"a build tree",
       {std::nullopt, std::nullopt, "/src/tarn/build/tarn-desktop", false},
       InstallKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment alone proves nothing, because a program started from some other AppImage
    // inherits its variables. The program has to lie inside the mount, compared by whole folder
    // names: "/tmp/.mount_Tarn" does not contain "/tmp/.mount_TarnAb/usr/bin/tarn". If it does lie
    // inside, that outweighs the package databases.
    const auto installation = installation_from(c.facts);
    EXPECT_EQ(installation.kind, c.kind);
    if (c.kind == InstallKind::appimage) {
      // The path is kept because it is the file an update has to replace. The rows expecting this
      // kind all set it, so the optional can be read here.
      EXPECT_EQ(installation.appimage, *c.facts.appimage);
    }
  }
}

TEST(InstallPlan, KindOfPackageFromItsFirstBytes) {
  // Views the text as bytes without copying it. The span is used up within the call, while `head`
  // is still alive.
  auto of = [](const std::string& head) {
    return package_kind(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
  };
  // The literal is split because a hex escape takes in all hex digits that follow: "\x7fELF" would
  // swallow the E, and "\x00AI" the A. The length is given because the text holds NUL bytes, at
  // which a plain C string would end. The mark of an AppImage is "AI" at offset 8, followed by its
  // type.
  EXPECT_EQ(of(std::string("\x7f"
                           "ELF\x02\x01\x01\x00"
                           "AI\x02\0\0\0\0\0\0\0",
                           16)),
            PackageKind::appimage);
  // Type 1 in the byte after "AI", where the one above has type 2. Both count as AppImages.
  EXPECT_EQ(of(std::string("\x7f"
                           "ELF\x02\x01\x01\x00"
                           "AI\x01\0\0\0\0\0\0\0",
                           16)),
            PackageKind::appimage);
  // The ar magic alone is not enough. The first member has to be "debian-binary", which is what
  // separates a .deb from the plain archive below.
  EXPECT_EQ(of("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"),
            PackageKind::deb);
  // The same ELF start but with zeros where "AI" would be.
  EXPECT_EQ(of(std::string("\x7f"
                           "ELF\x02\x01\x01\x00\0\0\0\0\0\0\0\0",
                           16)),
            PackageKind::unknown)
      << "a plain program is no AppImage";
  EXPECT_EQ(of("!<arch>\ncontrol.tar.gz"), PackageKind::unknown) << "an ar archive is no .deb";
  // An RPM's lead: magic, format 3.0, type 0 (binary), then the package's name.
  EXPECT_EQ(of(std::string("\xed\xab\xee\xdb\x03\x00\x00\x00\x00\x01tarn-desktop", 22)),
            PackageKind::rpm);
  // The type is the two bytes after the version, high byte first, so 00 01 is 1, a source package.
  EXPECT_EQ(of(std::string("\xed\xab\xee\xdb\x03\x00\x00\x01\x00\x01tarn-desktop", 22)),
            PackageKind::unknown)
      << "a source RPM installs nothing";
  // The magic and the version match, but the head ends before the type, so it cannot be told
  // whether this is a binary package. Short input has to give unknown, not a read past its end.
  EXPECT_EQ(of(std::string("\xed\xab\xee\xdb\x03\x00", 6)), PackageKind::unknown);
  // The ELF magic alone, too short to reach offset 8.
  EXPECT_EQ(of("\x7f"
               "ELF"),
            PackageKind::unknown);
  EXPECT_EQ(of(""), PackageKind::unknown);
}

// An action comes out only if three things hold: the installation is of a kind that can be
// updated, the package is of that same kind, and its version is newer than the running 1.0.2. Each
// other row breaks one of these and expects the sentence that says which.
TEST(InstallPlan, OnlyANewerPackageOfTheInstallationsOwnKind) {
  constexpr auto kAppImage = InstallKind::appimage;
  constexpr auto kDeb = InstallKind::deb;
  constexpr auto kRpm = InstallKind::rpm;
  constexpr auto kOther = InstallKind::other;
  struct Case {
    InstallKind installation;
    PackageKind package;
    const char* offered;
    // Empty when the update must be refused, and `refusal` then holds the start of the message. An
    // AppImage is replaced in place, while a .deb and an .rpm are both handed to PackageKit.
    std::optional<InstallAction> action;
    const char* refusal;
  } cases[] = {
      {kAppImage, PackageKind::appimage, "1.2.0", InstallAction::replace_appimage, ""},
      {kDeb, PackageKind::deb, "1.2.0", InstallAction::hand_to_package_kit, ""},
      {kDeb, PackageKind::appimage, "1.2.0", std::nullopt,
       "the update is an AppImage, but this copy of Tarn was installed from its Debian package"},
      {kAppImage, PackageKind::deb, "1.2.0", std::nullopt,
       "the update is a Debian package, but this copy of Tarn runs from an AppImage"},
      {kAppImage, PackageKind::unknown, "1.2.0", std::nullopt,
       "the update is neither an AppImage, a Debian package nor an RPM"},
      {kOther, PackageKind::deb, "1.2.0", std::nullopt,
       "this copy of Tarn was not installed from an AppImage, its Debian package or its RPM"},
      {kRpm, PackageKind::rpm, "1.2.0", InstallAction::hand_to_package_kit, ""},
      {kRpm, PackageKind::deb, "1.2.0", std::nullopt,
       "the update is a Debian package, but this copy of Tarn was installed from its RPM"},
      {kDeb, PackageKind::rpm, "1.2.0", std::nullopt,
       "the update is an RPM, but this copy of Tarn was installed from its Debian package"},
      {kAppImage, PackageKind::rpm, "1.2.0", std::nullopt,
       "the update is an RPM, but this copy of Tarn runs from an AppImage"},
      {kRpm, PackageKind::unknown, "1.2.0", std::nullopt,
       "the update is neither an AppImage, a Debian package nor an RPM"},
      {kOther, PackageKind::rpm, "1.2.0", std::nullopt,
       "this copy of Tarn was not installed from an AppImage, its Debian package or its RPM"},
      {kRpm, PackageKind::rpm, "1.0.1", std::nullopt,
       "version 1.0.1 is not newer than the running version 1.0.2"},
      {kAppImage, PackageKind::appimage, "1.0.2", std::nullopt,
       "version 1.0.2 is not newer than the running version 1.0.2"},
      {kDeb, PackageKind::deb, "1.0.2-rc.1", std::nullopt,
       "version 1.0.2-rc.1 is not newer than the running version 1.0.2"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the version and the refusal together identify the one that failed.
    SCOPED_TRACE(c.offered + std::string(" ") + c.refusal);
    // The kind passed here is the one read from the package's bytes, so the decision does not rest
    // on a file name or on what the feed said.
    const auto decided =
        install_decision(c.installation, c.package, version(c.offered), version("1.0.2"));
    if (c.action) {
      ASSERT_TRUE(decided) << decided.error().message;
      EXPECT_EQ(decided.value(), *c.action);
    } else {
      ASSERT_FALSE(decided);
      EXPECT_TRUE(decided.error().message.starts_with(c.refusal)) << decided.error().message;
    }
  }
}

// ---- Replacing a file ------------------------------------------------------------------------

class ReplaceFile : public ::testing::Test {
 protected:
  // Lists everything in the folder, so a temporary file left behind shows up as an extra name. A
  // directory iterator has no defined order, hence the sort before the comparison.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, which fails the comparisons with the expected contents.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Has to be declared before `folder_`, because members are initialized in the order of
  // declaration and `folder_` is a reference to the path held by this one.
  TempFolder temp_{"tarn-replace"};
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(ReplaceFile, PutsTheWholeNewFileInPlaceAsAnExecutable) {
  const auto target = folder_ / "Tarn.AppImage";
  // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
  // file before the next step uses it.
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  const auto bytes = bytes_of("new contents");
  // The old file's mode was set to 0644 just before, so the 0755 found further down can only come
  // from the replacement and not from the old file.
  ASSERT_TRUE(replace_file_atomically(target, bytes));
  EXPECT_EQ(read(target), "new contents");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // st_mode also carries the type of the file, so it is masked down to the nine permission bits.
  // An AppImage without its execute bits could not be started again.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The target is the only entry left, so the file used for writing was renamed and not copied.
  EXPECT_EQ(entries(), std::vector<std::string>{"Tarn.AppImage"});
}

TEST_F(ReplaceFile, AFailedRenameLeavesTheOldOneAndNoTemporaryFile) {
  // A folder in the target's place: the new file cannot be renamed over it.
  const auto target = folder_ / "Tarn.AppImage";
  // POSIX does not allow a regular file to be renamed over a directory, so the failure comes at
  // the last step, after the new contents have been written. That is the moment at which a
  // temporary file exists and has to be cleaned up.
  std::filesystem::create_directory(target);
  // Something inside the folder makes it possible to see afterwards that the old entry was left
  // alone and not removed to make room.
  std::ofstream(target / "inside") << "kept";
  const auto bytes = bytes_of("new contents");
  const auto replaced = replace_file_atomically(target, bytes);
  ASSERT_FALSE(replaced);
  // The message starts with the full path of the target. What follows it is not compared.
  EXPECT_TRUE(replaced.error().message.starts_with("cannot replace " + target.string()))
      << replaced.error().message;
  EXPECT_EQ(entries(), std::vector<std::string>{"Tarn.AppImage"});
  EXPECT_EQ(read(target / "inside"), "kept");
}

// The parent folder does not exist, so the failure comes earlier than in the test before: nothing
// can be written beside the target, and the message says that instead of "cannot replace".
TEST_F(ReplaceFile, NoFolderNoFile) {
  const auto target = folder_ / "missing" / "Tarn.AppImage";
  const auto bytes = bytes_of("new contents");
  const auto replaced = replace_file_atomically(target, bytes);
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(replaced.error().message.starts_with("cannot write beside " + target.string()))
      << replaced.error().message;
  // The missing folder must not be created along the way, so the temporary folder stays empty.
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace tarn
