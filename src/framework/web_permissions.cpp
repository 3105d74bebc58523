/*
 * Decides what a page's permission request gets, words the question for the user and keeps the
 * answers in a JSON file. RememberedPermissions reads that file on first use, answers from memory
 * afterwards and rewrites the whole file with each new answer. Storing, looking up and reading
 * back all pass origins through permission_origin_key(), so different spellings of one origin meet
 * in one entry.
 */
#include "framework/web_permissions.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "framework/ascii.hpp"
#include "framework/file_io.hpp"
#include "framework/json.hpp"
#include "framework/url.hpp"

namespace tarn {
namespace {

// These names are also what the answers file holds: parsing skips a name not listed here, so
// renaming one makes the answers stored under the old name unread.
constexpr std::array<std::pair<PermissionKind, std::string_view>, 6> kKindNames{{
    {PermissionKind::notification, "notification"},
    {PermissionKind::geolocation, "geolocation"},
    {PermissionKind::camera, "camera"},
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::clipboard, "clipboard"},
    {PermissionKind::other, "other"},
}};

// Written whole, its folder made private if missing.
Result<void> write_atomically(const std::filesystem::path& path, const std::string& text) {
  const auto failed = replace_file(path, text, {.make_folders = true});
  if (!failed) return {};
  const std::string why = std::strerror(failed->error);
  switch (failed->step) {
    case ReplaceStep::make_folders:
    case ReplaceStep::create_temporary:
      return Error{"cannot create a temporary file: " + why};
    default:
      return Error{"cannot write " + path.string() + ": " + why};
  }
}

}  // namespace

PermissionVerdict decide_permission(const PermissionRequest& request, std::string_view app_origin,
                                    std::optional<bool> remembered) {
  // A request from a frame, from an origin that does not parse or from another origin than the
  // application's is denied before `remembered` is looked at, so a kept "allow" cannot help it.
  const auto asking = parse_origin(request.origin);
  const auto application = parse_origin(app_origin);
  if (!request.top_document || !asking || !application || *asking != *application) {
    return PermissionVerdict::deny;
  }
  switch (request.kind) {
    case PermissionKind::notification:
    case PermissionKind::clipboard:
      // Granted without a question; a remembered refusal is not consulted for these two.
      return PermissionVerdict::grant;
    case PermissionKind::geolocation:
    case PermissionKind::camera:
    case PermissionKind::microphone:
      if (!remembered) return PermissionVerdict::ask;
      return *remembered ? PermissionVerdict::grant : PermissionVerdict::deny;
    case PermissionKind::other:
      break;
  }
  return PermissionVerdict::deny;
}

std::string_view permission_kind_name(PermissionKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "other";
}

std::optional<PermissionKind> permission_kind_from_name(std::string_view name) {
  for (const auto& [kind, n] : kKindNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

// With frame origins "a" and "b", product "P" and the camera, the text is "a or b in P wants to
// use your camera"; without frames it is "P wants to use your camera".
std::string permission_question(std::string_view product_name, PermissionKind kind,
                                const std::vector<std::string>& frame_origins) {
  std::string_view what = "this feature";
  switch (kind) {
    case PermissionKind::geolocation:
      what = "your location";
      break;
    case PermissionKind::camera:
      what = "your camera";
      break;
    case PermissionKind::microphone:
      what = "your microphone";
      break;
    case PermissionKind::notification:
      what = "notifications";
      break;
    case PermissionKind::clipboard:
      what = "your clipboard";
      break;
    case PermissionKind::other:
      break;
  }
  std::string asking;
  for (const auto& origin : frame_origins) {
    if (!asking.empty()) asking += " or ";
    asking += origin;
  }
  if (!asking.empty()) asking += " in ";
  asking += product_name;
  return asking + " wants to use " + std::string(what);
}

// Collects the origins of frames from elsewhere whose `allow` text permits the feature, as keys,
// each once and in frame order. Frames of the application's own origin, and those whose src has no
// origin, are left out. A kind without a feature name here gives an empty list.
std::vector<std::string> frames_let_ask(const std::vector<FrameAllowance>& frames,
                                        PermissionKind kind, std::string_view app_origin) {
  std::string_view feature;
  if (kind == PermissionKind::geolocation) feature = "geolocation";
  if (kind == PermissionKind::camera) feature = "camera";
  if (kind == PermissionKind::microphone) feature = "microphone";
  const auto application = parse_origin(app_origin);
  std::vector<std::string> origins;
  if (feature.empty()) return origins;
  auto words = [](std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
      const auto start = text.find_first_not_of(" \t\n\f\r");
      if (start == std::string_view::npos) break;
      const auto end = text.find_first_of(" \t\n\f\r", start);
      // When the word runs to the end, `end` is npos and the count is larger than what is left;
      // substr cuts it at the end of the text.
      out.push_back(text.substr(start, end - start));
      text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    return out;
  };
  for (const auto& frame : frames) {
    const auto origin = parse_origin(frame.src);
    if (!origin || (application && *origin == *application)) continue;
    const std::string key = permission_origin_key(frame.src);
    bool let = false;
    std::string_view rest = frame.allow;
    // Takes one directive at a time up to the next ";" and stops at the first that permits. For
    // the microphone, "camera *; microphone" skips the first directive by its name, and the second
    // permits by having no list.
    while (!let && !rest.empty()) {
      const auto end = rest.find(';');
      const auto directive = words(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (directive.empty() || ascii_lower(directive.front()) != feature) continue;
      if (directive.size() == 1) let = true;  // the default allowlist: the frame's src
      for (std::size_t i = 1; i < directive.size() && !let; ++i) {
        // Entries such as "'none'" or "'self'" parse to no origin and match nothing below, so a
        // directive listing only those does not permit the frame.
        const auto listed = parse_origin(directive[i]);
        let = directive[i] == "*" || ascii_lower(directive[i]) == "'src'" ||
              (listed && *listed == *origin);
      }
    }
    if (let && std::find(origins.begin(), origins.end(), key) == origins.end())
      origins.push_back(key);
  }
  return origins;
}

std::string permission_origin_key(std::string_view url) {
  const auto origin = parse_origin(url);
  if (!origin) return {};
  std::string key = origin->scheme + "://" + origin->host;
  const bool default_port = (origin->scheme == "http" && origin->port == 80) ||
                            (origin->scheme == "https" && origin->port == 443) || origin->port < 0;
  if (!default_port) key.append(1, ':').append(std::to_string(origin->port));
  return key;
}

// Fails only when the text is not JSON or its top level is not an object. Entries that make no
// sense are skipped one by one, so that a single bad one does not cost the others.
Result<PermissionAnswers> parse_permission_answers(std::string_view text) {
  auto json = Json::parse(text);
  if (!json) return json.error();
  if (!json.value().is_object()) return Error{"not an object of origins"};
  PermissionAnswers answers;
  for (const auto& [origin, kinds] : json.value().as_object()) {
    const std::string key = permission_origin_key(origin);
    if (key.empty() || !kinds.is_object()) continue;
    for (const auto& [name, value] : kinds.as_object()) {
      const auto kind = permission_kind_from_name(name);
      if (!kind || !value.is_string()) continue;
      // Any other string stores nothing, which leaves the question open.
      if (value.as_string() == "allow") answers[{key, *kind}] = true;
      if (value.as_string() == "deny") answers[{key, *kind}] = false;
    }
  }
  return answers;
}

std::string format_permission_answers(const PermissionAnswers& answers) {
  Json::Object origins;
  for (const auto& [key, allowed] : answers) {
    const auto& [origin, kind] = key;
    // Only the last object is compared, so the answers of one origin must come one after another;
    // otherwise that origin would be written twice.
    if (origins.empty() || origins.back().first != origin)
      origins.emplace_back(origin, Json::Object{});
    origins.back().second.as_object().emplace_back(std::string(permission_kind_name(kind)),
                                                   Json(allowed ? "allow" : "deny"));
  }
  return Json(std::move(origins)).dump() + "\n";
}

void RememberedPermissions::load() {
  if (loaded_) return;
  // Set before reading, so a missing, unreadable or malformed file is not tried again; answers_
  // then stays as it was.
  loaded_ = true;
  auto text = read_small_file(file_, /*follow_links=*/false);
  // The first test is a failed read, the second a file that does not exist.
  if (!text || !text.value()) return;
  auto answers = parse_permission_answers(*text.value());
  if (answers) answers_ = std::move(answers.value());
}

std::optional<bool> RememberedPermissions::answer(std::string_view origin, PermissionKind kind) {
  load();
  // An origin that does not parse becomes the empty key, which neither remember() nor the parser
  // stores, so it finds no answer.
  const auto found = answers_.find({permission_origin_key(origin), kind});
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

Result<void> RememberedPermissions::remember(std::string_view origin, PermissionKind kind,
                                             bool allowed) {
  // The write below replaces the whole file, so answers already in it must be in memory first or
  // they would be lost.
  load();
  const std::string key = permission_origin_key(origin);
  if (key.empty()) return Error{"no origin to remember the answer for"};
  // Set before the write, so the answer holds in memory even when saving fails and an error is
  // returned.
  answers_[{key, kind}] = allowed;
  return write_atomically(file_, format_permission_answers(answers_));
}

}  // namespace tarn
