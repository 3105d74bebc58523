/*
 * Turns version text into a SemanticVersion and back, and ranks two versions. Parsing cuts tails
 * off the text: first the build after the first "+", then the pre-release after the first "-", and
 * what is left must be exactly three numbers. One bad part fails the whole parse. The ranking of
 * numeric identifiers relies on the parser having refused leading zeros.
 */
#include "framework/semantic_version.hpp"

#include <charconv>

#include "framework/ascii.hpp"

namespace tarn {
namespace {

bool is_identifier_char(char c) {
  return ascii_is_alnum(c) || c == '-';
}

// False for an empty string, so an empty part never counts as a number.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!ascii_is_digit(c)) return false;
  }
  return !s.empty();
}

// A numeric part: digits only, no leading zero, fits 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports an error when the digits exceed 64 bits, so 18446744073709551616 gives
  // nothing instead of a wrapped value.
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part, so callers
// catch stray dots by checking the parts. The views point into `s` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_identifier_char(c)) return false;
  }
  return true;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Numeric identifiers have no leading zeros, so the longer one is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // For digit strings of equal length text order is numeric order, so nothing is converted and
    // identifiers too long for 64 bits still compare.
    return a <=> b;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;  // ASCII order
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  SemanticVersion version;
  // The build goes first because it may hold a "-" itself: in "1.0.0+a-b" that dash must not start
  // a pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    for (auto part : split_dots(build)) {
      if (!valid_identifier(part)) return std::nullopt;
    }
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      if (!valid_identifier(part)) return std::nullopt;
      // Only pre-release identifiers are held to this: "1.0.0-01" is refused, "1.0.0+01" is
      // accepted.
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering version_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // The shared identifiers are equal here, so the count decides: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1, and two releases compare 0 with 0.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tarn
