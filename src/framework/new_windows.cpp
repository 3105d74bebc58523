#include "framework/new_windows.hpp"

#include "framework/url.hpp"

namespace tarn {

bool opens_shell_window(const NavigationPolicy& policy, const NewWindowRequest& request) {
  if (decide_navigation(policy, request.url) != NavigationVerdict::load) return false;
  const auto app = parse_origin(policy.app_origin);
  if (!app) return false;
  return parse_origin(request.opener_document) == app && parse_origin(request.referrer) == app;
}

std::string popup_label(unsigned number) {
  return "popup-" + std::to_string(number);
}

}  // namespace tarn
