// The user's gestures, as the shell counts them for what pages may do with them (UserGestures):
// each press of a mouse button, a key or a touch on a web view starts one, and a script of the
// shell's own, in a world of its own in every document, tells in which document it landed. The
// engine says whether a request came from a gesture but not which frame's, nor which gesture;
// a sandboxed frame even names its parent as its referrer. Its origin, read in that world, is
// "null" whatever the frame's page does: the page's own world cannot reach the script, its
// listener or the message handler, and cannot make an event trusted.

#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

constexpr const char* kGestureWorld = "tarn-gestures";
constexpr const char* kLandedHandler = "tarnGesture";
// Every event that gives a document the user's activation, seen before any listener of the page
// (at the window, capturing, added before the page's first script).
constexpr const char* kGestureScript = R"js(
(function () {
  "use strict";
  var handler = window.webkit.messageHandlers.tarnGesture;
  function landed(event) {
    if (event.isTrusted) handler.postMessage(String(self.origin));
  }
  ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "auxclick", "contextmenu",
   "keydown", "keyup", "touchstart", "touchend"].forEach(function (type) {
    addEventListener(type, landed, true);
  });
})();
)js";

}  // namespace

void GtkWebWindow::watch_gestures(WebKitUserContentManager* content) {
  UserGestures& gestures = shared_.gestures;
  add_world_script(content, kGestureScript, kGestureWorld, nullptr, kLandedHandler);
  // A page-opened window runs with its opener's handlers: where a gesture landed is told to
  // the gesture under way, whichever window's handler hears it.
  signals_.connect(content, "script-message-received::tarnGesture",
                   [&gestures](WebKitUserContentManager*, WebKitJavascriptResult* message) {
                     JSCValue* value = webkit_javascript_result_get_js_value(message);
                     if (!jsc_value_is_string(value)) return;
                     GCharPtr origin(jsc_value_to_string(value));
                     gestures.reached(origin.get());
                   });
  // Before the engine's own handlers, which pass the press on to the page.
  signals_.connect(view_, "button-press-event", [this](GtkWidget*, GdkEvent*) {
    shared_.gestures.pressed(label_);
    return FALSE;
  });
  signals_.connect(view_, "key-press-event", [this](GtkWidget*, GdkEvent*) {
    shared_.gestures.pressed(label_);
    return FALSE;
  });
  signals_.connect(view_, "touch-event", [this](GtkWidget*, GdkEvent* event) {
    if (event->type == GDK_TOUCH_BEGIN) shared_.gestures.pressed(label_);
    return FALSE;
  });
}

}  // namespace tarn::gtk
