#pragma once
// What a user's gestures (a press of a mouse button, a key or a touch) let pages do: browsers
// open a window, or leave for another application, only when the user asked, and once per ask.
// The shell follows every press in its windows and where each one landed, and hands out what
// a gesture allows: one window of the shell, and one URL for the user's default application.
// Main thread only, like the input that drives it.

#include <string>
#include <string_view>

namespace tarn {

// URLs handed to the user's default application (the browser, mail, phone) per gesture: a
// click on a link leaves for one place. One more is allowed before the first gesture, for a
// page that sends its user elsewhere as it starts.
inline constexpr unsigned kHandOutsPerGesture = 1;

// What a gesture says about a request for a window.
enum class WindowGesture {
  fresh,      // a gesture in the asking window's top document, which has opened no window yet
  none,       // the engine says no gesture asked
  spent,      // the gesture opened a window already
  elsewhere,  // it landed in another window, in a frame of another origin (an opaque one
              // included), or nobody can say where
};

class UserGestures {
 public:
  // A button, key or touch went down in `window`: a new gesture, which has opened nothing and
  // landed nowhere yet.
  void pressed(std::string window);
  // A document the current gesture reached tells its origin ("null" when it is opaque). Told by
  // the shell's own script in the document, never by the page. A gesture that reaches documents
  // of two origins (pressed in one, released in another) belongs to neither.
  void reached(std::string_view origin);

  // The window `window`, whose top document committed as `top_document`, asks for a window;
  // `engine_gesture` is what the engine says of the request.
  WindowGesture window_gesture(std::string_view window, std::string_view top_document,
                               bool engine_gesture) const;
  // A window was opened for the current gesture: it opens no other.
  void window_opened();

  // Whether a URL may go to the user's default application now, and that one went.
  bool may_hand_out() const { return hand_outs_left_ > 0; }
  void handed_out();

 private:
  enum class Landed { nowhere, one_origin, several };
  std::string window_;
  Landed landed_ = Landed::nowhere;
  std::string origin_;
  bool window_spent_ = false;
  unsigned hand_outs_left_ = kHandOutsPerGesture;
};

}  // namespace tarn
