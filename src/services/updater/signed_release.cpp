/*
 * Decides whether a signed package is the one the feed announced. parse_signed_release splits the
 * signature's trusted comment into fields, url_file_name derives a file name from a package URL,
 * and check_signed_release compares the two sides and stops at the first difference. The signature
 * itself is not verified here, so that has to be done before a pass counts for anything.
 */
#include "services/updater/signed_release.hpp"

#include "framework/ascii.hpp"

namespace tarn {
namespace {

std::optional<int> hex_value(char c) {
  if (ascii_is_digit(c)) return c - '0';
  const char lower = ascii_lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return std::nullopt;
}

std::string either_of(const std::vector<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : " or ") + key;
  return text;
}

}  // namespace

Result<SignedRelease> parse_signed_release(std::string_view trusted_comment) {
  const Error unreadable{
      "the signature's trusted comment does not name the product, version, platform and file "
      "of a release"};
  // For example, "app 1.4.0 linux My App.deb" fills the fields with "app", "1.4.0" and "linux" and
  // leaves "My App.deb" as the file name. The fields are views into the caller's text and are
  // copied only in the result.
  std::string_view fields[3];
  for (auto& field : fields) {
    const auto space = trusted_comment.find(' ');
    // A space at index 0 means an empty field, from a leading space or two in a row.
    if (space == std::string_view::npos || space == 0) return unreadable;
    field = trusted_comment.substr(0, space);
    trusted_comment.remove_prefix(space + 1);
  }
  if (trusted_comment.empty()) return unreadable;
  auto version = parse_semantic_version(fields[1]);
  if (!version) {
    return Error{"the signature's trusted comment names \"" + std::string(fields[1]) +
                 "\", which is not a semantic version"};
  }
  return SignedRelease{std::string(fields[0]), std::move(*version), std::string(fields[2]),
                       std::string(trusted_comment)};
}

Result<void> check_signed_release(const SignedRelease& signed_release,
                                  const AnnouncedRelease& announced,
                                  const SemanticVersion& running) {
  if (signed_release.product != announced.product) {
    return Error{"the package is signed for " + signed_release.product + ", not for " +
                 announced.product};
  }
  // Build metadata counts here: two builds of one version are different packages.
  if (signed_release.version.text() != announced.version.text()) {
    return Error{"the feed announces version " + announced.version.text() +
                 ", but the package is signed as version " + signed_release.version.text()};
  }
  // Stays false for an empty list of keys, so a release announced for no platform is refused.
  bool platform_matches = false;
  for (const auto& key : announced.platform_keys) {
    platform_matches = platform_matches || key == signed_release.platform_key;
  }
  if (!platform_matches) {
    return Error{"the package is signed for " + signed_release.platform_key +
                 ", but the feed offers it for " + either_of(announced.platform_keys)};
  }
  if (signed_release.file_name != announced.file_name) {
    return Error{"the package is signed as " + signed_release.file_name +
                 ", but the feed points at " + announced.file_name};
  }
  // An old release that the feed truthfully announces as old passes the checks above and is
  // stopped only here.
  if (version_precedence(signed_release.version, running) <= 0) {
    return Error{"the package is signed as version " + signed_release.version.text() +
                 ", which is not newer than the running version " + running.text()};
  }
  return {};
}

std::optional<std::string> url_file_name(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  url.remove_prefix(scheme_end + 3);
  url = url.substr(0, url.find_first_of("?#"));
  const auto path_start = url.find('/');
  // Without this, a URL with no path would yield its host as the file name.
  if (path_start == std::string_view::npos) return std::nullopt;
  const auto segment = url.substr(url.rfind('/') + 1);
  if (segment.empty()) return std::nullopt;
  std::string name;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      name += segment[i];
      continue;
    }
    // An escape needs two more characters: in "a%4" the "%" is at 1 and 1 + 2 reaches the size, 3.
    if (i + 2 >= segment.size()) return std::nullopt;
    const auto high = hex_value(segment[i + 1]);
    const auto low = hex_value(segment[i + 2]);
    if (!high || !low) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, an "A". Decoding is done once, so "%2541" becomes "%41" and
    // stays that way.
    const char decoded = static_cast<char>(*high * 16 + *low);
    if (decoded == '/' || decoded == '\0') return std::nullopt;
    name += decoded;
    i += 2;
  }
  return name;
}

}  // namespace tarn
