#pragma once
// The bridge primitive injected at document start into the top frame of every page.

#include <string>

namespace tarn::gtk {

// The script for one web view; `token` ties its messages to that view's own top frame, so that
// other frames, which can reach the message handler too, cannot speak for it.
std::string bridge_script(const std::string& token);

inline constexpr const char* kCallHandler = "tarn";
inline constexpr const char* kReadyHandler = "tarnReady";

}  // namespace tarn::gtk
