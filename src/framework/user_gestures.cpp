/*
 * Tracks one gesture at a time: pressed() starts over, reached() records where it landed,
 * window_gesture() judges a request against that, and window_opened() and handed_out() use up what
 * the gesture allows.
 */
#include "framework/user_gestures.hpp"

#include "framework/url.hpp"

namespace tarn {

void UserGestures::pressed(std::string window) {
  window_ = std::move(window);
  landed_ = Landed::nowhere;
  origin_.clear();
  window_spent_ = false;
  hand_outs_left_ = kHandOutsPerGesture;  // what earlier gestures left unused is not kept
}

void UserGestures::reached(std::string_view origin) {
  if (landed_ == Landed::nowhere) {
    landed_ = Landed::one_origin;
    origin_ = origin;
  } else if (parse_origin(origin_) != parse_origin(origin)) {
    // Stays so until the next press. Two opaque origins both parse to nothing and so compare equal
    // here; window_gesture() refuses them instead.
    landed_ = Landed::several;
  }
}

WindowGesture UserGestures::window_gesture(std::string_view window, std::string_view top_document,
                                           bool engine_gesture) const {
  if (!engine_gesture) return WindowGesture::none;
  if (window_.empty() || window != window_ || landed_ != Landed::one_origin)
    return WindowGesture::elsewhere;
  // An opaque origin ("null") parses as no origin, and so equals none.
  const auto top = parse_origin(top_document);
  if (!top || parse_origin(origin_) != top) return WindowGesture::elsewhere;
  return window_spent_ ? WindowGesture::spent : WindowGesture::fresh;
}

void UserGestures::window_opened() {
  window_spent_ = true;
}

void UserGestures::handed_out() {
  // Without the test the unsigned count would wrap from 0 to a huge allowance.
  if (hand_outs_left_ > 0) --hand_outs_left_;
}

}  // namespace tarn
