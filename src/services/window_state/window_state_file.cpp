/*
 * Converts kept windows to and from JSON text and fits their geometry to the monitors present now.
 * Reading runs from read_window_state through parse_window_state to parse_window, and the first
 * bad member ends it with an error, so a caller gets every window or none. Writing hands
 * format_window_state's text to write_window_state. The geometry functions hold no state:
 * fit_to_work_area starts from the place on_screen finds, then shrinks and shifts the window into
 * one monitor's work area.
 */
#include "services/window_state/window_state_file.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "framework/file_io.hpp"
#include "framework/json.hpp"

namespace tarn {
namespace {

constexpr int kReachableWidth = 64;
constexpr int kReachableHeight = 32;

Result<int> integer_member(const Json& entry, std::string_view key, int low, int high,
                           const std::string& where) {
  const Json* value = entry.find(key);
  const auto number = value ? value->as_int64() : std::nullopt;
  // The range is tested on the 64-bit value, so the cast to int below loses nothing. A missing
  // member, a wrong type and a number out of range share one message.
  if (!number || *number < low || *number > high) {
    return Error{where + ": `" + std::string(key) + "` must be an integer from " +
                 std::to_string(low) + " to " + std::to_string(high)};
  }
  return static_cast<int>(*number);
}

Result<bool> bool_member(const Json& entry, std::string_view key, const std::string& where) {
  const Json* value = entry.find(key);
  if (!value || !value->is_bool())
    return Error{where + ": `" + std::string(key) + "` must be a boolean"};
  return value->as_bool();
}

Result<SavedWindow> parse_window(const Json& entry, const std::string& where) {
  if (!entry.is_object()) return Error{where + ": expected an object"};
  SavedWindow window;
  // Coordinates may be negative but sizes start at 1, so a width of 0 is refused here. Each
  // pointer leads into `window`, which is returned only once all the members have passed.
  for (auto [key, target, low, high] : {std::tuple{"x", &window.x, kMinCoordinate, kMaxExtent},
                                        std::tuple{"y", &window.y, kMinCoordinate, kMaxExtent},
                                        std::tuple{"width", &window.width, 1, kMaxExtent},
                                        std::tuple{"height", &window.height, 1, kMaxExtent}}) {
    auto value = integer_member(entry, key, low, high, where);
    if (!value) return value.error();
    *target = value.value();
  }
  for (auto [key, target] :
       {std::pair{"maximized", &window.maximized}, std::pair{"fullscreen", &window.fullscreen},
        std::pair{"decorated", &window.decorated}, std::pair{"visible", &window.visible}}) {
    auto value = bool_member(entry, key, where);
    if (!value) return value.error();
    *target = value.value();
  }
  return window;
}

// A monitor in the units windows are placed in.
Bounds logical_bounds(const Monitor& m) {
  // A scale of zero or less counts as 1, which keeps the division defined. The casts drop
  // fractions: 2560 pixels at scale 1.5 become 1706.
  const double scale = m.scale_factor > 0 ? m.scale_factor : 1;
  return {{static_cast<int>(m.position.x / scale), static_cast<int>(m.position.y / scale)},
          {static_cast<int>(m.size.width / scale), static_cast<int>(m.size.height / scale)}};
}

// Where windows go on a monitor: all of it when the window system names no work area.
Bounds work_area(const Monitor& m) {
  // The work area is returned undivided, so it has to be in logical units already, unlike the
  // monitor's position and size.
  const Size size = m.work_area.size;
  return size.width > 0 && size.height > 0 ? m.work_area : logical_bounds(m);
}

// How much of [b, b + b_size) lies in [a, a + a_size). 64-bit sums: a far-off position plus a
// large size must not wrap around.
std::int64_t overlap(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
  // Ranges that do not meet give a negative difference, cut to 0. A window at 1900, 800 wide, on a
  // monitor from 0 to 1920 gives min(2700, 1920) - max(1900, 0) = 20.
  return std::max<std::int64_t>(0, std::min(a + a_size, b + b_size) - std::max(a, b));
}

}  // namespace

Result<SavedWindows> parse_window_state(std::string_view text) {
  auto json = Json::parse(text);
  if (!json) return json.error();
  if (!json.value().is_object()) return Error{"expected an object of windows by label"};
  SavedWindows windows;
  for (const auto& [label, entry] : json.value().as_object()) {
    auto window = parse_window(entry, "window `" + label + "`");
    if (!window) return window.error();
    // emplace keeps the first entry and reports false for a repeated label; unchecked, the second
    // would vanish silently.
    if (!windows.emplace(label, window.value()).second) {
      return Error{"window `" + label + "` given twice"};
    }
  }
  return windows;
}

// The member names must stay the same as those parse_window asks for: it refuses a file that lacks
// even one.
std::string format_window_state(const SavedWindows& windows) {
  Json::Object out;
  for (const auto& [label, w] : windows) {
    out.emplace_back(label, Json::object({{"x", w.x},
                                          {"y", w.y},
                                          {"width", w.width},
                                          {"height", w.height},
                                          {"maximized", w.maximized},
                                          {"fullscreen", w.fullscreen},
                                          {"decorated", w.decorated},
                                          {"visible", w.visible}}));
  }
  return Json(std::move(out)).dump() + "\n";
}

unsigned keepable_state_flags(unsigned flags, bool positions_windows) {
  // Clearing the position bit turns 63 into 61; the other aspects stay as asked.
  return positions_windows ? flags : flags & ~unsigned{kStatePosition};
}

Bounds on_screen(Bounds window, const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return window;
  // An overlap cannot exceed the window's own size, so a window 40 wide needs 40 pixels, not 64.
  const int need_width = std::min(window.size.width, kReachableWidth);
  const int need_height = std::min(window.size.height, kReachableHeight);
  for (const auto& monitor : monitors) {
    const Bounds area = logical_bounds(monitor);
    // Both axes must pass on the same monitor. Parts on two monitors are not added up: a window 80
    // wide with 40 pixels on each is moved.
    if (overlap(window.position.x, window.size.width, area.position.x, area.size.width) >=
            need_width &&
        overlap(window.position.y, window.size.height, area.position.y, area.size.height) >=
            need_height) {
      return window;
    }
  }
  const Bounds home = logical_bounds(monitors.front());
  Bounds moved = window;
  // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when its
  // bounds cross. An 800 wide window on a 1920 wide monitor at 0 then lands at (1920 - 800) / 2 =
  // 560.
  moved.size.width = std::clamp(window.size.width, 1, std::max(1, home.size.width));
  moved.size.height = std::clamp(window.size.height, 1, std::max(1, home.size.height));
  moved.position.x = home.position.x + (home.size.width - moved.size.width) / 2;
  moved.position.y = home.position.y + (home.size.height - moved.size.height) / 2;
  return moved;
}

SavedWindow fit_to_work_area(SavedWindow kept, const std::vector<Monitor>& monitors,
                             bool positions_windows, Size around) {
  if (monitors.empty()) return kept;
  // A negative extra would let the window grow past the area, so it counts as 0.
  around = {std::clamp(around.width, 0, kMaxExtent), std::clamp(around.height, 0, kMaxExtent)};
  // The largest kept size whose window fits in `area`.
  auto fit = [](int size, int area, int extra) {
    // With an area of 1080 and an extra of 40 the size is at most 1040; an extra larger than the
    // area leaves 1.
    return std::clamp(size, 1, std::max(1, area - extra));
  };
  if (!positions_windows) {
    // Width and height shrink separately, so work areas of 1920 x 1080 and 1080 x 1920 give 1080 x
    // 1080, which fits either one.
    Size smallest = work_area(monitors.front()).size;
    for (const auto& monitor : monitors) {
      const Size size = work_area(monitor).size;
      smallest = {std::min(smallest.width, size.width), std::min(smallest.height, size.height)};
    }
    kept.width = fit(kept.width, smallest.width, around.width);
    kept.height = fit(kept.height, smallest.height, around.height);
    return kept;
  }
  const Bounds landed = on_screen({{kept.x, kept.y}, {kept.width, kept.height}}, monitors);
  // The first monitor stands in should the window cover none, and the strict comparison below
  // keeps the earlier monitor on a tie.
  const Monitor* home = &monitors.front();
  std::int64_t most = 0;
  for (const auto& monitor : monitors) {
    const Bounds area = logical_bounds(monitor);
    const std::int64_t covered =
        overlap(landed.position.x, landed.size.width, area.position.x, area.size.width) *
        overlap(landed.position.y, landed.size.height, area.position.y, area.size.height);
    if (covered > most) {
      most = covered;
      home = &monitor;
    }
  }
  // The monitor was chosen by its full area, so a part of the window outside the work area still
  // counted; only the fitting uses the work area.
  const Bounds area = work_area(*home);
  kept.width = fit(landed.size.width, area.size.width, around.width);
  kept.height = fit(landed.size.height, area.size.height, around.height);
  // The position is the top-left corner of all that shows.
  kept.x = std::clamp(landed.position.x, area.position.x,
                      area.position.x + std::max(0, area.size.width - kept.width - around.width));
  // In an area from 0 to 1080, a height of 600 with 40 around it allows y from 0 to 440, so 700
  // becomes 440. The max with 0 pins a window that is still too large to the area's top edge.
  kept.y =
      std::clamp(landed.position.y, area.position.y,
                 area.position.y + std::max(0, area.size.height - kept.height - around.height));
  return kept;
}

Result<SavedWindows> read_window_state(const std::filesystem::path& path) {
  // Start-up never blocks on it: only a regular file is read.
  auto text = read_small_file(path);
  if (!text) return text.error();
  // Success without text means there is no file, which gives an empty map rather than an error.
  if (!text.value()) return SavedWindows{};
  return parse_window_state(*text.value());
}

Result<void> write_window_state(const std::filesystem::path& path, const std::string& text) {
  const auto failed = replace_file(path, text, {.make_folders = true});
  if (!failed) return {};
  const std::string why = std::strerror(failed->error);
  switch (failed->step) {
    case ReplaceStep::make_folders:
      // The folder is named because the fault lies there and not with the file itself.
      return Error{path.parent_path().string() + ": " + why};
    case ReplaceStep::create_temporary:
      return Error{"cannot create a temporary file: " + why};
    case ReplaceStep::rename:
      return Error{"cannot replace the state file: " + why};
    default:
      return Error{"cannot write the state: " + why};
  }
}

}  // namespace tarn
