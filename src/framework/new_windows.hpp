#pragma once
// Windows a page asks for (a link with target="_blank", window.open): which become windows of
// the shell and which go where the opener sends other URLs. Pure decisions, so that every
// platform decides alike.

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/navigation.hpp"
#include "framework/user_gestures.hpp"

namespace tarn {

// What the engine says about a request for a new window.
struct NewWindowRequest {
  std::string opener_label;     // the window whose page asked
  std::string opener_document;  // the URL of the document that window has committed at the top
  std::string url;              // what the new window would load
  // The Referer the request carries: the asking document's URL or origin, as its referrer policy
  // lets it say; empty when it says nothing.
  std::string referrer;
  // The user's gesture behind the request (UserGestures::window_gesture).
  WindowGesture gesture = WindowGesture::none;
  // Whether the current gesture may still send a URL to the user's default application.
  bool may_hand_out = false;
};

// Windows of the shell that pages may have open at once. Each is a web view of its own, tens of
// megabytes; an application that needs more than a handful of its own pages side by side is
// rare, and a page that asks for more is far likelier to be running away than serving its user.
inline constexpr std::size_t kMaxPageWindows = 10;

// Whether the request opens a window of the shell. It takes three things at once:
// - the URL is on the application's origin or an extra navigation origin (a sign-in provider's
//   popup keeps window.opener and can hand its result back);
// - the opener's committed top document is the application's: a window that shows a sign-in
//   page opens no further windows of the shell;
// - the request names the application's origin as its referrer. The engine does not say which
//   frame asked, and a frame of another origin inside the application's page would otherwise be
//   taken for the page itself: its requests carry its own origin, or no referrer at all when it
//   hides it, and neither opens a shell window. (So the application's own rel="noreferrer" link
//   goes where the opener sends it, the browser.)
bool opens_shell_window(const NavigationPolicy& policy, const NewWindowRequest& request);

// Where a request for a window goes, `page_windows` windows of the shell being open.
struct NewWindowDecision {
  enum class Verdict {
    shell_window,  // a window of the shell
    hand_out,      // where the opener sends other URLs (which may still refuse it)
    drop,          // nowhere; `why` says why, for the debug record
  };
  Verdict verdict = Verdict::drop;
  std::string_view why;
};
// A request that opens_shell_window takes opens one when a user's gesture in the application's
// document asked for it and opened no window yet (as browsers do: one click, one window), and
// fewer than kMaxPageWindows are open; otherwise it is dropped. A request whose gesture landed in
// a frame of another origin (an opaque one too: a sandboxed frame names its parent as its
// referrer) is a frame's, and goes where other URLs go, as do requests opens_shell_window
// refuses; those are dropped once the gesture has sent a URL away (`may_hand_out`).
NewWindowDecision decide_new_window(const NavigationPolicy& policy, const NewWindowRequest& request,
                                    std::size_t page_windows);

// What came of a request.
struct NewWindow {
  enum class Outcome {
    shell_window,  // the backend makes the window `label` for it
    opened,        // handed to the user's default application within the opener's scope
    dropped        // nothing happens
  };
  Outcome outcome = Outcome::dropped;
  std::string label;
  std::string_view why;  // why it was dropped, when a rule of decide_new_window dropped it
};

// Labels of the windows pages opened: "popup-<n>", n counting from 1 in one run (the label logs
// and window events carry).
std::string page_window_label(unsigned number);

}  // namespace tarn
