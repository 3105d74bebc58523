#pragma once
// The bridge injected at document start into the top document of the web application: a relay
// in a script world of its own, which alone can reach the shell's message handlers, and the
// page's primitive in the page's world, which reaches the relay through a private DOM node.
// Frames get neither script, and the handlers exist only in the relay's world, so no frame (nor
// a document restored from the back-forward cache before its top document) can announce itself
// or call the shell.

#include <cstddef>
#include <string>

namespace tarn::gtk {

// The relay, for the script world kBridgeWorld. It installs itself only in a top document of
// exactly `app_origin` (e.g. "https://app.tarn.example"), chooses a fresh token for that
// document that page code never sees, announces it once (and again when the document is
// restored from the back-forward cache), and passes calls of the page's primitive on with the
// token. A call longer than `max_bytes` characters is refused before it leaves the page.
std::string bridge_relay_script(const std::string& app_origin, std::size_t max_bytes);

// The page's primitive, `window.__TARN_BRIDGE__`, for the page's own script world. The built-ins
// it relies on are captured before page code runs.
std::string bridge_script(const std::string& app_origin);

inline constexpr const char* kBridgeWorld = "tarn-bridge";
inline constexpr const char* kCallHandler = "tarn";
inline constexpr const char* kReadyHandler = "tarnReady";

}  // namespace tarn::gtk
