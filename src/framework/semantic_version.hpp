#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and their
// precedence: the one version type of the application, for its own package version as for a
// release feed's offer compared with the running version.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: a release
  std::string build;                     // ignored by precedence

  std::string text() const;
  // Field by field, build included; which of two versions is newer is version_precedence.
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// The text form, strictly: numbers without leading zeros, identifiers of [0-9A-Za-z-], no
// surrounding space. A single leading "v" (as release names often carry) is accepted. Pure; any
// thread.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: numbers first; a pre-release ranks below its release; pre-release identifiers
// compare one by one, numeric ones as numbers and below alphanumeric ones, and a longer list
// ranks above a shorter one it starts with. Build metadata does not count.
std::strong_ordering version_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace tarn
