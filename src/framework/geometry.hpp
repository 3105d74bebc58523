#pragma once
// Positions and sizes in whole pixels, of windows, monitors and images.

namespace tarn {

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};
// A rectangle: its top-left corner and its size.
struct Bounds {
  Point position;
  Size size;
  friend bool operator==(const Bounds& a, const Bounds& b) {
    return a.position.x == b.position.x && a.position.y == b.position.y &&
           a.size.width == b.size.width && a.size.height == b.size.height;
  }
};

}  // namespace tarn
