// What the user's gestures let pages do: one window of the shell per gesture in the
// application's own document, and one URL for the default application per gesture.

#include "framework/user_gestures.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarn {
namespace {

// The application is written both as a bare origin and as a document URL, since landings are
// reported as origins and top documents as URLs. The widget differs from it only in its port,
// which is enough to make it another origin.
constexpr const char* kApp = "http://127.0.0.1:47310";
constexpr const char* kHome = "http://127.0.0.1:47310/index.html";
constexpr const char* kWidget = "http://127.0.0.1:47313";

// Comparing these words instead of the enumerators makes a failed expectation print "spent" rather
// than a number. The return after the switch covers a value outside the enumerators.
const char* name_of(WindowGesture gesture) {
  switch (gesture) {
    case WindowGesture::fresh:
      return "fresh";
    case WindowGesture::none:
      return "none";
    case WindowGesture::spent:
      return "spent";
    case WindowGesture::elsewhere:
      return "elsewhere";
  }
  return "?";
}

// Each row replays its calls on a fresh object, then asks once. The answer is fresh only when the
// engine reports a gesture, the asking window is the pressed one, each landing since the last
// press has the top document's origin, there was at least one landing, and no window has opened
// since that press.
TEST(UserGestures, AWindowNeedsAFreshGestureInTheTopDocument) {
  struct Case {
    const char* what;
    std::function<void(UserGestures&)> happened;
    const char* asking_window;
    const char* top_document;
    bool engine_gesture;
    WindowGesture expected;
  } cases[] = {
      {"a click in the page",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
       },
       "main", kHome, true, WindowGesture::fresh},
      {"pressed and released in the page, origins compared parsed",
       [](UserGestures& g) {
         g.pressed("main");
         // The upper-case scheme would fail a plain string comparison with the top document, so
         // this row holds only if origins are parsed first. Two landings under one press stand for
         // the button going down and coming up.
         g.reached("HTTP://127.0.0.1:47310");
         g.reached(kApp);
       },
       "main", kHome, true, WindowGesture::fresh},
      {"the engine says no gesture asked",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
       },
       "main", kHome, false, WindowGesture::none},
      {"no gesture yet", [](UserGestures&) {}, "main", kHome, true, WindowGesture::elsewhere},
      {"the window opened for this gesture already",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
         g.window_opened();
       },
       "main", kHome, true, WindowGesture::spent},
      {"a new gesture after a window opened",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
         g.window_opened();
         // The new press clears the spent state, but it needs a landing of its own before it
         // counts as fresh.
         g.pressed("main");
         g.reached(kApp);
       },
       "main", kHome, true, WindowGesture::fresh},
      {"a click in a widget of another origin",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kWidget);
       },
       "main", kHome, true, WindowGesture::elsewhere},
      {"a click in a sandboxed frame",
       [](UserGestures& g) {
         g.pressed("main");
         // "null" is how browsers write the opaque origin of a sandboxed document, so it can match
         // no top document.
         g.reached("null");
       },
       "main", kHome, true, WindowGesture::elsewhere},
      {"a click that reached no script of the shell (a frame without scripts)",
       [](UserGestures& g) { g.pressed("main"); }, "main", kHome, true, WindowGesture::elsewhere},
      {"an earlier gesture's landing is not the new one's",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
         g.pressed("main");
       },
       "main", kHome, true, WindowGesture::elsewhere},
      {"pressed in the page, released in a widget",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
         // One foreign landing spoils the gesture whichever comes first; the next row reverses the
         // order and expects the same.
         g.reached(kWidget);
       },
       "main", kHome, true, WindowGesture::elsewhere},
      {"pressed in a widget, released in the page",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached("null");
         g.reached(kApp);
       },
       "main", kHome, true, WindowGesture::elsewhere},
      {"the click was in another window",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
       },
       "popup-1", kHome, true, WindowGesture::elsewhere},
      {"a window with no document yet",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
       },
       "main", "", true, WindowGesture::elsewhere},
      {"a window whose top document is of another origin",
       [](UserGestures& g) {
         g.pressed("main");
         g.reached(kApp);
       },
       "main", "https://login.example/", true, WindowGesture::elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserGestures gestures;
    c.happened(gestures);
    EXPECT_STREQ(
        name_of(gestures.window_gesture(c.asking_window, c.top_document, c.engine_gesture)),
        name_of(c.expected));
  }
}

TEST(UserGestures, OneURLLeavesPerGesture) {
  UserGestures gestures;
  // One before the first gesture.
  ASSERT_TRUE(gestures.may_hand_out());
  // This uses up the one hand-out available at the start; asking with may_hand_out does not itself
  // consume anything.
  gestures.handed_out();
  EXPECT_FALSE(gestures.may_hand_out());
  // If this call took a count from 0 to -1, the next press would only bring it back to 0 and the
  // assertion after that press would fail.
  gestures.handed_out();  // refused ones are never counted below nothing
  EXPECT_FALSE(gestures.may_hand_out());

  gestures.pressed("main");
  ASSERT_TRUE(gestures.may_hand_out());
  gestures.handed_out();
  EXPECT_FALSE(gestures.may_hand_out());

  // Gestures that sent nothing away do not add up to a later burst.
  gestures.pressed("main");
  // Three presses followed by one hand-out must leave nothing. A press therefore renews the
  // allowance to one instead of adding to it; adding would leave two more, and presses in
  // different windows do not multiply it either.
  gestures.pressed("main");
  gestures.pressed("popup-1");
  ASSERT_TRUE(gestures.may_hand_out());
  gestures.handed_out();
  EXPECT_FALSE(gestures.may_hand_out());
}

}  // namespace
}  // namespace tarn
