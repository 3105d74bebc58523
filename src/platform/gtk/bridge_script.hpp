#pragma once
// The bridge injected at document start into the top document of the web application: a relay
// in a script world of its own, which alone can reach the shell's message handlers, and the
// page's primitive in the page's world, which reaches the relay through a private DOM node.
// Frames get neither script, and the handlers exist only in the relay's world, so no frame (nor
// a document restored from the back-forward cache before its top document) can call the shell.
// A call carries a token the shell hands into the relay's world of one view, for the document
// that view shows: a page in another view that reaches the same handlers never holds it.
// The scripts are files (src/platform/gtk/resources, tested in node: tests/page_scripts); these
// functions fill in their placeholders.

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace tarn::gtk {

// The relay, for the script world kBridgeWorld. It installs itself only in a top document of
// exactly `app_origin` (e.g. "https://app.tarn.example"), chooses a random name for that
// document and posts it to kReadyHandler (again when the document is restored from the
// back-forward cache), and passes calls of the page's primitive on with the token the shell
// hands it under that name (bridge_token_handoff), which page code never sees. Calls wait for
// the token; with an empty one they are refused in the page. A call longer than `max_bytes`
// characters is refused before it leaves the page.
std::string bridge_relay_script(const std::string& app_origin, std::size_t max_bytes);

// The script to run in kBridgeWorld of one view: it hands `token` ("" for none) to that view's
// relay if its document chose `relay_name`, and evaluates to true when it did.
std::string bridge_token_handoff(const std::string& relay_name, const std::string& token);

// The page's primitive, `window.__TARN_BRIDGE__`, for the page's own script world. The built-ins
// it relies on are captured before page code runs.
std::string bridge_script(const std::string& app_origin);

// The script that delivers a page event to the primitive's listeners, in a document of
// `app_origin` only.
std::string bridge_event_script(const std::string& app_origin, std::string_view event,
                                const Json& payload);

inline constexpr const char* kBridgeWorld = "tarn-bridge";
inline constexpr const char* kCallHandler = "tarn";
inline constexpr const char* kReadyHandler = "tarnReady";

}  // namespace tarn::gtk
