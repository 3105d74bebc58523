#pragma once
// The bridge primitive injected at document start into top documents of the web application.

#include <string>

namespace tarn::gtk {

// The script for the web application's origin (e.g. "https://app.tarn.example"). It installs
// itself only in a document of exactly that origin, chooses a fresh token for that document,
// announces it once (and again when the document is restored from the back-forward cache), and
// prefixes every call with it. The built-ins it relies on are captured before page code runs,
// so page code cannot watch the token go by.
std::string bridge_script(const std::string& app_origin);

inline constexpr const char* kCallHandler = "tarn";
inline constexpr const char* kReadyHandler = "tarnReady";

}  // namespace tarn::gtk
