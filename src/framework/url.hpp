#pragma once
// Just enough URL parsing to compare origins safely.

#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;       // the scheme's default port when none is written; -1 when it has none
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute hierarchical URL ("scheme://[user@]host[:port]/..."), or nothing
// for anything else (relative references, "null", "file:", "about:", "data:", ...).
std::optional<Origin> parse_origin(std::string_view url);

// Whether `url` lies under `location` (an origin root, "scheme://host[:port]/"): equal origins,
// compared after parsing, never by prefix.
bool url_is_under(std::string_view url, std::string_view location);

// Resolves a path against an origin root: "index.html" and "/index.html" both give
// location + "index.html".
std::string resolve_content_url(std::string_view location, std::string_view path);

}  // namespace tarn
