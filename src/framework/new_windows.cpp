/*
 * Decides where a page's request for a window goes, in two stages. The origins of the URL, the
 * opener's document and the referrer settle whether it qualifies for a shell window; the gesture
 * and the count of open windows then settle whether it gets one. Requests that do not qualify, or
 * whose gesture landed elsewhere, share the hand-out path at the end.
 */
#include "framework/new_windows.hpp"

#include "framework/url.hpp"

namespace tarn {

bool opens_shell_window(const NavigationPolicy& policy, const NewWindowRequest& request) {
  if (decide_navigation(policy, request.url) != NavigationVerdict::load) return false;
  const auto app = parse_origin(policy.app_origin);
  // Without this, an app origin that does not parse could equal an opener and a referrer that do
  // not parse either.
  if (!app) return false;
  return parse_origin(request.opener_document) == app && parse_origin(request.referrer) == app;
}

NewWindowDecision decide_new_window(const NavigationPolicy& policy, const NewWindowRequest& request,
                                    std::size_t page_windows) {
  using Verdict = NewWindowDecision::Verdict;
  if (opens_shell_window(policy, request)) {
    switch (request.gesture) {
      case WindowGesture::none:
        return {Verdict::drop, "asked for without a user's gesture"};
      case WindowGesture::spent:
        return {Verdict::drop, "a second window for one gesture"};
      case WindowGesture::elsewhere:
        break;  // a frame's request: it goes where other URLs go
      case WindowGesture::fresh:
        // With nine open the tenth is still granted; with ten open the next is dropped.
        if (page_windows >= kMaxPageWindows) return {Verdict::drop, "too many windows open"};
        return {Verdict::shell_window, {}};
    }
  }
  if (!request.may_hand_out) return {Verdict::drop, "a second URL handed out for one gesture"};
  return {Verdict::hand_out, {}};
}

std::string page_window_label(unsigned number) {
  return "popup-" + std::to_string(number);
}

}  // namespace tarn
