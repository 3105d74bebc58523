#pragma once
// The window-state file: what is kept of each window, by label, as JSON, and the rules that keep a
// restored window usable (sizes and positions in range, on some monitor).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"
#include "framework/result.hpp"

namespace tarn {

// The aspects of a window's state, as flags.
enum StateFlag : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
  kStateAll = 63,
};

// One window: the size and position it has when neither maximized nor full screen (logical
// pixels, as WindowPlacement), and its state.
struct SavedWindow {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false, fullscreen = false, decorated = true, visible = true;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

using SavedWindows = std::map<std::string, SavedWindow>;

// Bounds of what a window may be: X11 keeps coordinates and sizes in 16 bits.
inline constexpr int kMaxExtent = 32767;
inline constexpr int kMinCoordinate = -32768;

// {"<label>": {"x", "y", "width", "height", "maximized", "fullscreen", "decorated", "visible"}}.
// Every member must be there with its type; numbers are integers within the bounds above and
// sizes at least 1. Anything else is an error that says what is wrong.
Result<SavedWindows> parse_window_state(std::string_view text);
std::string format_window_state(const SavedWindows& windows);

// Where a window of `size` at `position` is drawn so that the user can reach it: unchanged when it
// overlaps one of the monitors by at least 64 x 32 pixels (all of a smaller window); otherwise
// centred on the first monitor, shrunk to fit it. `monitors` in physical pixels, as the backend
// reports them; the window in logical pixels. No monitors: unchanged.
Bounds on_screen(Bounds window, const std::vector<Monitor>& monitors);

// A kept window as it comes back on `monitors`: the size and position it has when neither
// maximized nor full screen (which it returns to, so they are fitted in those states too) made to
// lie within the work area of the monitor it lands on, its title bar and the buttons there in
// reach. That monitor is the one the window covers most once on_screen has brought it back (the
// first on a tie); the window is shrunk to the work area where larger, then moved into it.
// Where the compositor places windows (`positions_windows` false) the monitor cannot be known:
// the size fits the smallest work area of all, and the position is left as kept, as it is never
// set there. `around` is what shows of the window beyond its kept size (WindowPlacement's
// frame_size less its size) where that is known: the header bar and border fit too. The state
// flags are kept as they are; no monitors: all unchanged.
SavedWindow fit_to_work_area(SavedWindow kept, const std::vector<Monitor>& monitors,
                             bool positions_windows, Size around = {});

// The aspects of `flags` that can be kept in a session where the application does
// (`positions_windows`) or does not place its own windows: where the compositor places them, a
// position is neither restored nor taken, so that the one kept from an X11 session survives.
unsigned keepable_state_flags(unsigned flags, bool positions_windows);

// Reads the file; a missing file is no state at all. Only a regular file is read (a FIFO, a
// device or a folder in its place is an error, found without waiting), and at most 1 MiB of it.
Result<SavedWindows> read_window_state(const std::filesystem::path& path);

// Replaces the file as a whole: a temporary file beside it, written and synced, then renamed over
// it, so that a reader never sees half a file. Creates the folder (mode 0700) when missing.
Result<void> write_window_state(const std::filesystem::path& path, const std::string& text);

}  // namespace tarn
