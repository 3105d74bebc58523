#pragma once
// Web-standard permissions a page asks for (notifications, location, camera, microphone, reading
// the clipboard): which ones the application's own top document gets, which need the user's
// answer, and the answers the user gave, kept per origin and kind in a file of the user's config
// folder. Free of any toolkit: the backend reports requests, the framework decides.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/result.hpp"

namespace tarn {

enum class PermissionKind { notification, geolocation, camera, microphone, clipboard, other };
enum class PermissionVerdict { grant, deny, ask };

// What a page asks for. `origin` is the requesting document's origin or URL ("" when the engine
// cannot say who asks); `top_document` whether that document is the window's top one.
// `frame_origins` are the origins of the frames the top document lets use the permission (an
// `allow` attribute): the engine does not say whether the top document or one of them asks, and
// the answer, the top document's, reaches them too, so the prompt names them.
struct PermissionRequest {
  std::string origin;
  bool top_document = true;
  PermissionKind kind = PermissionKind::other;
  std::vector<std::string> frame_origins = {};
};

// A frame of the top document as its element says: the `allow` attribute and the `src` URL,
// resolved against the document.
struct FrameAllowance {
  std::string allow;
  std::string src;
};

// The origins (as permission_origin_key writes them, each once, in document order) of the frames
// of other origins than the application's that the top document lets use `kind`: their `allow`
// attribute names the feature ("geolocation", "camera", "microphone") with no allowlist, with "*",
// "'src'" or the frame's own origin.
std::vector<std::string> frames_let_ask(const std::vector<FrameAllowance>& frames,
                                        PermissionKind kind, std::string_view app_origin);

// The decision for a request, given the web application's origin (or any URL on it) and the
// user's remembered answer for this origin and kind, if any. Only the application's top document
// gets anything: notifications and clipboard reads outright (the engine lets the clipboard be read
// only after a user gesture), location, camera and microphone by the user's answer, asked once.
PermissionVerdict decide_permission(const PermissionRequest& request, std::string_view app_origin,
                                    std::optional<bool> remembered);

// The kind's name in the remembered-answers file ("geolocation", ...).
std::string_view permission_kind_name(PermissionKind kind);
std::optional<PermissionKind> permission_kind_from_name(std::string_view name);

// The question the user is asked, naming the application: "<product> wants to use your location";
// with frames of other origins the application's page lets ask (frames_let_ask), those first:
// "https://maps.example in <product> wants to use your location", several joined by " or ".
std::string permission_question(std::string_view product_name, PermissionKind kind,
                                const std::vector<std::string>& frame_origins = {});

// The user's answers, by origin ("scheme://host[:port]", as parse_origin reads it) and kind.
using PermissionAnswers = std::map<std::pair<std::string, PermissionKind>, bool>;

// The file's text: {"<origin>": {"<kind>": "allow" | "deny"}}. Entries it does not know (other
// kinds, other values, an origin that is not one) are skipped; text that is not such an object
// is an error.
Result<PermissionAnswers> parse_permission_answers(std::string_view text);
std::string format_permission_answers(const PermissionAnswers& answers);

// The remembered answers of one file. Main thread only. The file is read on first use, and only
// when it is a regular file of at most 1 MiB; one that cannot be read or parsed counts as empty
// and is replaced at the next answer. Every answer is written at once, as a whole (temporary
// file, sync, rename).
class RememberedPermissions {
 public:
  explicit RememberedPermissions(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<bool> answer(std::string_view origin, PermissionKind kind);
  Result<void> remember(std::string_view origin, PermissionKind kind, bool allowed);
  const std::filesystem::path& file() const { return file_; }

 private:
  void load();

  std::filesystem::path file_;
  bool loaded_ = false;
  PermissionAnswers answers_;
};

// The origin a remembered answer is kept under: "scheme://host[:port]" with the port written only
// when it is not the scheme's default; "" for a URL without an origin.
std::string permission_origin_key(std::string_view url);

}  // namespace tarn
