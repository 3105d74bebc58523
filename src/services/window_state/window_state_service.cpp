/*
 * Keeps a map of window states in memory and writes it out as whole snapshots. start() loads the
 * map and installs the hooks: window creation reads from the map, while window events, the settle
 * timer, quitting and the save command capture live placements into it. The map is used without a
 * lock and belongs to the main thread, so save() formats it there and passes only finished text to
 * a worker. start() has to come before any save, as it creates the StateFile that orders the
 * writes.
 */
#include "services/window_state/window_state_service.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "framework/app_folders.hpp"
#include "framework/log.hpp"

namespace tarn {
namespace {

constexpr std::string_view kLogTarget = "window-state";

void warn(const std::string& message) {
  if (log_enabled(Level::warn)) log(Level::warn, kLogTarget, message);
}

// Brings a live value into the range parse_window accepts: -40000 becomes -32768 and a width of 0
// becomes 1. A single value outside it would get the whole file refused at the next start.
int in_range(int value, int low) {
  return std::clamp(value, low, kMaxExtent);
}

}  // namespace

// The file and the order of writes to it: each snapshot gets a number on the main thread, and a
// writer that comes after a newer snapshot was written leaves the file alone.
struct WindowStateService::StateFile {
  explicit StateFile(std::filesystem::path file) : path(std::move(file)) {}

  Result<void> write(std::uint64_t sequence, const std::string& text) {
    // Held through the disk write, so that checking the number, replacing the file and recording
    // the number are one step to other writers.
    std::lock_guard lock(mutex);
    // If snapshot 5 is written before 4, then 4 finds 4 <= 5 and reports success, since the file
    // already holds newer state.
    if (sequence <= written) return {};
    auto done = write_window_state(path, text);
    if (done) {
      // The number advances only on success: if 5 fails, a late 4 may still be written.
      written = sequence;
      failing = false;
    } else if (!failing) {
      // Once per run of failures: a full disk must not flood the log.
      failing = true;
      warn("window state not saved: " + path.string() + ": " + done.error().message);
    }
    return done;
  }

  const std::filesystem::path path;
  // Raised before use, so the first snapshot is 1; a 0 would count as already written.
  std::uint64_t next = 0;  // main thread
  std::mutex mutex;
  std::uint64_t written = 0;  // guarded by mutex
  bool failing = false;       // guarded by mutex
};

WindowStateService::WindowStateService(WindowStateSettings settings)
    : settings_(std::move(settings)) {}

std::filesystem::path WindowStateService::path() const {
  return file_ ? file_->path : "";
}

Result<void> WindowStateService::start(const AppHandle& app) {
  const std::filesystem::path folder =
      settings_.folder ? *settings_.folder : app_folder(app, AppFolder::config);
  file_ = std::make_shared<StateFile>(folder / settings_.filename);
  // Read before the hooks go in, so the first window created finds its kept state. A failed read
  // leaves the map empty and start() still succeeds.
  if (auto kept = read_window_state(file_->path)) {
    windows_ = std::move(kept.value());
  } else {
    warn("window state ignored: " + file_->path.string() + ": " + kept.error().message);
  }

  // The hooks hold a plain `this`, so the service must live as long as they can be called.
  app.on_window_create(
      [this](const AppHandle& app, WindowSpec& settings) { restore(app, settings); });
  app.on_window_event([this](const Window& window, WindowEvent& event) {
    switch (event.kind) {
      case WindowEvent::Kind::resized:
      case WindowEvent::Kind::moved:
        moved_or_resized(window.app(), window.label());
        break;
      case WindowEvent::Kind::hidden:
      case WindowEvent::Kind::close_requested:
        // Captured at once rather than after the settle delay, because a closing window may have
        // no placement left by then.
        capture(window.app(), window.label(), settings_.state_flags);
        save(window.app());
        break;
      default:
        break;
    }
  });
  app.on_exit([this](const AppHandle& app) {
    for (const auto& label : app.window_labels()) capture(app, label, settings_.state_flags);
    // Written on this thread, as work handed to a worker might not finish before the process ends.
    // Its number is the highest so far, so a worker that comes later leaves the file alone.
    save_here();
  });
  return {};
}

void WindowStateService::restore(const AppHandle& app, WindowSpec& settings) const {
  const auto found = windows_.find(settings.label);
  if (found == windows_.end()) return;
  const SavedWindow& saved = found->second;
  const bool positions_windows = app.positions_windows();
  const unsigned flags = keepable_state_flags(settings_.state_flags, positions_windows);
  // Monitors come and go and scale factors change between runs.
  const SavedWindow placed = fit_to_work_area(saved, app.monitors(), positions_windows);
  if (flags & kStateSize) {
    settings.width = placed.width;
    settings.height = placed.height;
  }
  if (flags & kStatePosition) {
    settings.x = placed.x;
    settings.y = placed.y;
    // A request to centre the window would compete with the kept position.
    settings.center = false;
  }
  if (flags & kStateMaximized) settings.maximized = saved.maximized;
  if (flags & kStateFullscreen) settings.fullscreen = saved.fullscreen;
  if (flags & kStateDecorations) settings.decorations = saved.decorated;
  // Visibility is not restored here: the handover decides when each window shows.
}

void WindowStateService::capture(const AppHandle& app, const std::string& label, unsigned asked) {
  const unsigned flags = keepable_state_flags(asked, app.positions_windows());
  const auto placement = app.window_placement(label);
  // Returning before try_emplace means a window without a placement gets no entry, and an existing
  // entry stays as it was.
  if (!placement) return;
  const WindowPlacement& now = placement.value();
  const auto [entry, fresh] = windows_.try_emplace(label);
  SavedWindow& saved = entry->second;
  // A new entry takes every aspect, whatever the flags and even while hidden, because a default
  // SavedWindow has sizes of 0, which parse_window refuses.
  if (fresh) {
    saved = SavedWindow{in_range(now.position.x, kMinCoordinate),
                        in_range(now.position.y, kMinCoordinate),
                        in_range(now.size.width, 1),
                        in_range(now.size.height, 1),
                        now.maximized,
                        now.fullscreen,
                        now.decorated,
                        now.visible};
  }
  // Taken before the return below, or hiding a window would never be recorded.
  if (flags & kStateVisible) saved.visible = now.visible;
  // A hidden or minimized window is not where the user left it.
  if (!now.visible || now.minimized) return;
  // These come before the size for a reason: an 800 x 600 window that is maximized gets
  // `maximized` set and keeps 800 x 600 to return to.
  if (flags & kStateMaximized) saved.maximized = now.maximized;
  if (flags & kStateFullscreen) saved.fullscreen = now.fullscreen;
  if (flags & kStateDecorations) saved.decorated = now.decorated;
  // Maximized or full screen, it keeps the size and position it returns to.
  if (now.maximized || now.fullscreen) return;
  if (flags & kStateSize) {
    saved.width = in_range(now.size.width, 1);
    saved.height = in_range(now.size.height, 1);
  }
  if (flags & kStatePosition) {
    saved.x = in_range(now.position.x, kMinCoordinate);
    saved.y = in_range(now.position.y, kMinCoordinate);
  }
}

// A drag or a resize reports many steps; the state is taken once the window has settled, when
// the window manager has also reported whether it is maximized.
void WindowStateService::moved_or_resized(const AppHandle& app, const std::string& label) {
  unsettled_.insert(label);
  // Each step makes the earlier timers stale. With a delay of 400 ms, steps at 0, 100 and 200 ms
  // start three timers; those at 400 and 500 find a newer generation, and the one at 600 captures.
  // All windows share the count, so moving one also delays another, which waits in `unsettled_`.
  const std::uint64_t generation = ++settle_generation_;
  app.run_on_main_thread_after(settings_.settle,
                               [this, app, generation] {
                                 // alive() is tested first, so that nothing of the service is read
                                 // once the application is gone.
                                 if (!app.alive() || generation != settle_generation_) return;
                                 for (const auto& label : std::exchange(unsettled_, {})) {
                                   capture(app, label, settings_.state_flags);
                                 }
                                 save(app);
                               });
}

void WindowStateService::save(const AppHandle& app, std::function<void(Result<void>)> done) {
  // The worker holds its own share of the StateFile and never touches the service.
  auto file = file_;
  const std::uint64_t sequence = ++file->next;
  // The text is made here, in the capture list, right after its number is taken, so a higher
  // number always means newer state.
  app.spawn([file, sequence, text = format_window_state(windows_), done = std::move(done)] {
    auto written = file->write(sequence, text);
    if (done) done(std::move(written));
  });
}

void WindowStateService::save_here() {
  (void)file_->write(++file_->next, format_window_state(windows_));
}

Result<unsigned> WindowStateService::flags_of(const PageCall& call) const {
  const Json* given = call.args.find("flags");
  // Absent and null both mean the service's own flags, while 0 is a valid choice of no aspects.
  if (!given || given->is_null()) return settings_.state_flags;
  const auto value = given->as_int64();
  if (!value || *value < 0 || *value > kStateAll)
    return Arguments(call).invalid("flags", "an integer from 0 to 63");
  return static_cast<unsigned>(*value);
}

void WindowStateService::add_commands(CommandTable& commands) {
  commands.add("plugin:window-state|filename", [this](const AppHandle&, const PageCall&) {
    return Result<Json>(Json(settings_.filename));
  });
  commands.add_async(
      "plugin:window-state|save_window_state", [this](const AppHandle& app, PageCall& call) {
        auto flags = flags_of(call);
        if (!flags) {
          call.responder.reject(flags.error().message);
          return;
        }
        // The flags limit what is refreshed, not what is written: the snapshot holds the whole
        // map, with the other aspects as last kept.
        for (const auto& label : app.window_labels()) capture(app, label, flags.value());
        // std::function needs a callable that can be copied, so the responder is moved behind a
        // shared pointer. The answer goes out after the write and carries its outcome.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        save(app, [responder](Result<void> written) { responder->answer_done(written); });
      });
  commands.add(
      "plugin:window-state|restore_state",
      [this](const AppHandle& app, const PageCall& call) { return restore_state(app, call); });
}

Result<Json> WindowStateService::restore_state(const AppHandle& app, const PageCall& call) {
  // The flags, the label and the window are all checked before anything is changed.
  auto flags = flags_of(call);
  if (!flags) return flags.error();
  auto label = Arguments(call).string("label");
  if (!label) return label.error();
  if (!app.get_window(label.value())) return Error{"window not found: " + label.value()};
  const auto found = windows_.find(label.value());
  if (found == windows_.end()) return Json();  // nothing kept for it yet
  const SavedWindow& saved = found->second;
  const bool positions_windows = app.positions_windows();
  // A window on screen tells what its header bar and border add; one being created cannot yet,
  // and is left to the window manager's placement for those few pixels.
  Size around;
  // A frame width of 0 counts as unknown and leaves `around` at zero. A frame of 852 x 678 about a
  // size of 800 x 600 gives 52 x 78.
  if (const auto now = app.window_placement(label.value()); now && now.value().frame_size.width) {
    around = {now.value().frame_size.width - now.value().size.width,
              now.value().frame_size.height - now.value().size.height};
  }
  const SavedWindow placed = fit_to_work_area(saved, app.monitors(), positions_windows, around);
  const unsigned kept = keepable_state_flags(flags.value(), positions_windows);
  PlacementChange change;
  // Size and position come from the fitted copy, the rest from the kept entry, which fitting does
  // not alter.
  if (kept & kStateSize) change.size = Size{placed.width, placed.height};
  if (kept & kStatePosition) change.position = Point{placed.x, placed.y};
  if (kept & kStateMaximized) change.maximized = saved.maximized;
  if (kept & kStateFullscreen) change.fullscreen = saved.fullscreen;
  if (kept & kStateDecorations) change.decorated = saved.decorated;
  // Unlike restore() at creation, this does apply visibility, because the page asked for it.
  if (kept & kStateVisible) change.visible = saved.visible;
  if (auto changed = app.change_placement(label.value(), change); !changed) return changed.error();
  return Json();
}

}  // namespace tarn
