#pragma once
// Windows a page asks for (a link with target="_blank", window.open): which become windows of
// the shell and which go where the opener sends other URLs. Pure decisions, so that every
// platform decides alike.

#include <string>

#include "framework/navigation.hpp"

namespace tarn {

// What the engine says about a request for a new window.
struct NewWindowRequest {
  std::string opener_label;     // the window whose page asked
  std::string opener_document;  // the URL of the document that window has committed at the top
  std::string url;              // what the new window would load
  // The Referer the request carries: the asking document's URL or origin, as its referrer policy
  // lets it say; empty when it says nothing.
  std::string referrer;
};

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

// What came of a request.
struct NewWindow {
  enum class Outcome {
    shell_window,  // the backend makes the window `label` for it
    opened,        // handed to the user's default application within the opener's scope
    dropped        // nothing happens
  };
  Outcome outcome = Outcome::dropped;
  std::string label;
};

// Labels of the shell's windows that pages opened: "popup-<n>", n counting from 1 in one run.
std::string popup_label(unsigned number);

}  // namespace tarn
