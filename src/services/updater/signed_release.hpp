#pragma once
// What a release signature vouches for besides the package's bytes. scripts/release signs each
// package with the trusted comment "<product> <version> <platform key> <file name>"; a package
// is taken only when that comment names this product and exactly the version, platform key and
// file the feed announces, and a version newer than the running one. So a genuinely signed
// package of another release, product or platform cannot be passed off as the one on offer.
// Pure decisions: no I/O, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "framework/semantic_version.hpp"

namespace tarn {

struct SignedRelease {
  std::string product;
  SemanticVersion version;
  std::string platform_key;
  std::string file_name;
};

// The trusted comment's fields, separated by single spaces; the file name is the rest of the
// line (it may hold spaces). Anything else, such as minisign's default comment or a version that
// is not a semantic version, is an error.
Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// What the release feed says the package is.
struct AnnouncedRelease {
  std::string product;  // the package name this shell ships as
  SemanticVersion version;
  // The platform keys the signed one may name: the key the feed lists the package under, or,
  // for a feed without platforms, any key of this installation.
  std::vector<std::string> platform_keys;
  std::string file_name;  // see url_file_name
};

// Whether the signed release is the announced one and newer than `running`; a refusal says
// which field differs.
Result<void> check_signed_release(const SignedRelease& signed_release,
                                  const AnnouncedRelease& announced,
                                  const SemanticVersion& running);

// The last path segment of an absolute URL, percent-decoded: the name the release script gave
// the package. None when the URL has no such segment or it does not decode to a file name (an
// invalid escape, an encoded "/" or NUL).
std::optional<std::string> url_file_name(std::string_view url);

}  // namespace tarn
