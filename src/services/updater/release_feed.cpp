/*
 * Reads the feed's JSON into a ReleaseFeed, decides whether that is an offer for the running
 * version, and shapes the offer for the page. The parsing helpers put the place of a fault, given
 * as `where`, into their errors, so callers pass them up unchanged and the first one ends the
 * parse. A parsed feed holds either `platforms` or `package`, never both, and offer_from_feed
 * relies on this when it tests `platforms` alone.
 */
#include "services/updater/release_feed.hpp"

namespace tarn {
namespace {

Error malformed(const std::string& detail) {
  return Error{"the release feed is malformed: " + detail};
}

// The member named `key`, refusing one given twice: readers that pick another of the two
// would see another document.
Result<const Json*> single_member(const Json& object, std::string_view key,
                                  const std::string& where) {
  // Stays null when the key is absent, which is a success and not an error. Otherwise it points
  // into `object`, so the result must not outlive that. The loop does not stop at a match, because
  // a second one has to be found.
  const Json* found = nullptr;
  for (const auto& [name, value] : object.as_object()) {
    if (name != key) continue;
    if (found) return malformed(where + "\"" + std::string(key) + "\" is given twice");
    found = &value;
  }
  return found;
}

// A string member, or none when it is absent (or null, with `null_is_absent`).
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key,
                                                   const std::string& where, bool null_is_absent) {
  auto member = single_member(object, key, where);
  if (!member) return member.error();
  const Json* value = member.value();
  if (!value || (null_is_absent && value->is_null())) return std::optional<std::string>();
  if (!value->is_string()) {
    return malformed(where + "\"" + std::string(key) + "\" is " + value->describe() +
                     ", not a string");
  }
  return std::optional<std::string>(value->as_string());
}

// Both members are read before either is reported missing, so a wrong type is named first: with no
// "url" and a number as "signature", the error is about the signature.
Result<PackageLink> package_link(const Json& object, const std::string& where) {
  auto url = optional_string(object, "url", where, false);
  if (!url) return url.error();
  auto signature = optional_string(object, "signature", where, false);
  if (!signature) return signature.error();
  if (!url.value()) return malformed(where + "\"url\" is missing");
  if (!signature.value()) return malformed(where + "\"signature\" is missing");
  return PackageLink{*url.value(), *signature.value()};
}

}  // namespace

Result<ReleaseFeed> parse_release_feed(std::string_view text) {
  auto parsed = Json::parse(text);
  if (!parsed) return malformed(parsed.error().message);
  const Json& document = parsed.value();
  if (!document.is_object())
    return malformed("the document is " + document.describe() + ", not an object");

  ReleaseFeed feed;
  auto version = optional_string(document, "version", "", false);
  if (!version) return version.error();
  if (!version.value()) {
    // Only an absent "version" leads here. One that is null or of another type has already been
    // refused, even if "name" is good.
    version = optional_string(document, "name", "", false);
    if (!version) return version.error();
  }
  if (!version.value()) return malformed("it names no version (\"version\" or \"name\")");
  auto semver = parse_semantic_version(*version.value());
  if (!semver) return malformed("\"" + *version.value() + "\" is not a semantic version");
  feed.version = std::move(*semver);

  auto notes = optional_string(document, "notes", "", true);
  if (!notes) return notes.error();
  feed.notes = std::move(notes.value());
  auto date = optional_string(document, "pub_date", "", true);
  if (!date) return date.error();
  feed.pub_date = std::move(date.value());

  auto platforms = single_member(document, "platforms", "");
  if (!platforms) return platforms.error();
  // The mere presence of "platforms" decides: with an empty object the top-level "url" and
  // "signature" are not read, and a null is refused as not being an object.
  if (const Json* entries = platforms.value()) {
    if (!entries->is_object()) {
      return malformed("\"platforms\" is " + entries->describe() + ", not an object");
    }
    std::map<std::string, PackageLink> by_key;
    for (const auto& [key, entry] : entries->as_object()) {
      const std::string where = "platform \"" + key + "\": ";
      // single_member guards only the names it is asked for; platform keys are not known
      // beforehand, so repeats are caught here.
      if (by_key.contains(key)) return malformed(where + "given twice");
      if (!entry.is_object()) return malformed(where + entry.describe() + ", not an object");
      auto link = package_link(entry, where);
      // One bad entry fails the whole feed, even if it is for a platform this installation does
      // not use.
      if (!link) return link.error();
      by_key.emplace(key, std::move(link.value()));
    }
    feed.platforms = std::move(by_key);
  } else {
    auto link = package_link(document, "");
    if (!link) return link.error();
    feed.package = std::move(link.value());
  }
  return feed;
}

std::optional<UpdateOffer> offer_from_feed(const ReleaseFeed& feed, const SemanticVersion& running,
                                           std::span<const std::string> platform_keys) {
  // Equal rank is no offer either: a feed at 1.4.0 gives a running 1.4.0 nothing.
  if (version_precedence(feed.version, running) <= 0) return std::nullopt;
  UpdateOffer offer{feed.version, feed.notes, feed.pub_date, std::nullopt, ""};
  if (!feed.platforms) {
    offer.package = feed.package;
    return offer;
  }
  // The order of `platform_keys` is the order of preference: if the feed has both the first and
  // the second key, the first wins. If it has none of them, the offer is still returned, without a
  // package, so callers must check `package` before using it.
  for (const auto& key : platform_keys) {
    const auto found = feed.platforms->find(key);
    if (found != feed.platforms->end()) {
      offer.package = found->second;
      offer.platform_key = key;
      break;
    }
  }
  return offer;
}

Json offer_json(const UpdateOffer& offer, const SemanticVersion& running) {
  // Keeps "notes" and "date" in the object when they are absent, so the page finds the same four
  // keys each time.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(); };
  return Json::object({{"version", offer.version.text()},
                       {"current_version", running.text()},
                       {"notes", text_or_null(offer.notes)},
                       {"date", text_or_null(offer.pub_date)}});
}

}  // namespace tarn
