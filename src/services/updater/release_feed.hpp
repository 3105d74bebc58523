#pragma once
// The release feed: one JSON document at the configured endpoint that names the newest version
// and, per platform key, where its package is and the package's signature.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/semantic_version.hpp"

namespace tarn {

struct PackageLink {
  std::string url;
  std::string signature;  // minisign signature text, as written or base64-encoded
  friend bool operator==(const PackageLink&, const PackageLink&) = default;
};

struct ReleaseFeed {
  SemanticVersion version;  // "version", or "name" when there is no "version"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // "platforms" by key; when the feed has none, the top-level "url" and "signature".
  std::optional<std::map<std::string, PackageLink>> platforms;
  std::optional<PackageLink> package;
};

// The largest feed document accepted, in bytes.
inline constexpr std::size_t kMaxFeedSize = 1024 * 1024;

// Reads the keys above (a null "notes" or "pub_date" counts as absent) and ignores any other.
// Wrong types, a missing version or package, a key given twice: an error that says which.
Result<ReleaseFeed> parse_release_feed(std::string_view text);

struct UpdateOffer {
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The package for the first of the platform keys the feed has (the top-level one when the
  // feed has no platforms); none when the feed offers nothing for these keys.
  std::optional<PackageLink> package;
  std::string platform_key;  // the key it was found under; empty for the top-level package
};

// The feed's offer when its version ranks above `running`; none otherwise.
std::optional<UpdateOffer> offer_from_feed(const ReleaseFeed& feed, const SemanticVersion& running,
                                           std::span<const std::string> platform_keys);

// What the page receives: {version, current_version, notes, date} (null when absent).
Json offer_json(const UpdateOffer& offer, const SemanticVersion& running);

}  // namespace tarn
