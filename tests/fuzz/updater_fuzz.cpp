// Fuzzes what the updater reads from the network and from its settings before any signature
// holds: the release feed, minisign signatures and keys, semantic versions, package URLs, and the
// release a trusted comment names.
// Input: any bytes, given to every parser.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/semantic_version.hpp"
#include "services/updater/install_plan.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/release_feed.hpp"
#include "services/updater/signed_release.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const tarn::SemanticVersion& running() {
  static const auto version = *tarn::parse_semantic_version("1.0.2");
  return version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto feed = tarn::parse_release_feed(text)) {
    static const std::vector<std::string> keys = tarn::platform_keys(tarn::InstallKind::appimage);
    const auto offer = tarn::offer_from_feed(feed.value(), running(), keys);
    // An offer is always of a newer version, and what the page gets is JSON it can read back.
    check(offer.has_value() == (tarn::version_precedence(feed.value().version, running()) > 0));
    if (offer) check(tarn::Json::parse(tarn::offer_json(*offer, running()).dump()).ok());
  } else {
    check(feed.error().message.starts_with("the release feed is malformed: "));
  }

  if (auto version = tarn::parse_semantic_version(text)) {
    // Its own text reads back as the same version.
    const auto again = tarn::parse_semantic_version(version->text());
    check(again && again->text() == version->text() &&
          tarn::version_precedence(*again, *version) == 0);
  }

  (void)tarn::parse_minisign_public_key(text);
  static const tarn::MinisignPublicKey key =
      tarn::parse_minisign_public_key("RWSntyMSLLgSLzv3jClM3sdbfJTtokFBk3cjMh1FnpEr2ewhDjZMUbuU")
          .value();
  if (auto signature = tarn::parse_minisign_signature(text)) {
    // Verifying the input against its own signature must end either way, never crash.
    (void)tarn::verify_minisign(bytes, signature.value(), key);
  }
  (void)tarn::package_kind(bytes);

  if (auto name = tarn::url_file_name(text)) {
    // A name, never a path.
    check(!name->empty() && name->find('/') == std::string::npos);
  }
  if (auto release = tarn::parse_signed_release(text)) {
    // Every field is there, and a release is never accepted against a different announcement.
    check(!release.value().product.empty() && !release.value().platform_key.empty() &&
          !release.value().file_name.empty());
    const tarn::AnnouncedRelease announced{release.value().product,
                                           release.value().version,
                                           {release.value().platform_key},
                                           release.value().file_name + "x"};
    check(!tarn::check_signed_release(release.value(), announced, running()).ok());
  }
  return 0;
}
