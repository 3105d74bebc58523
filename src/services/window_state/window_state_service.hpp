#pragma once
// The window-state service: keeps each window's size, position, maximized and full-screen state,
// decorations and visibility in ".window-state.json" under the application's configuration folder.
// A window is restored as it is created (all but its visibility, which the splash-to-main handover
// owns), and saved when it hides or is asked to close, a short while after it stops moving or
// resizing, and when the application quits. A file that cannot be read or makes no sense is
// ignored with one warning and replaced at the next save.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "framework/app.hpp"
#include "services/window_state/window_state_file.hpp"

namespace tarn {

struct WindowStateSettings {
  unsigned state_flags = kStateAll;  // size, position, maximized, visible, decorations, fullscreen
  std::string filename = ".window-state.json";
  // The file's folder; none: "<configuration folder>/<identifier>".
  std::optional<std::filesystem::path> folder;
  // How long a window must be still before its new geometry is saved.
  std::chrono::milliseconds settle{400};
};

class WindowStateService : public Service {
 public:
  explicit WindowStateService(WindowStateSettings settings = {});
  std::string_view name() const override { return "window-state"; }
  // On the building thread: reads the file and hooks window creation, window events and quitting.
  Result<void> start(const AppHandle& app) override;
  // "filename": the file's name. "restore_state" {label, flags}: the window's kept state applied
  // to it now. "save_window_state" {flags}: every window's state saved now. `flags` (0 to 63)
  // chooses the aspects; absent, the service's own.
  void add_commands(CommandTable& commands) override;

  // Where the state is kept; set by start().
  std::filesystem::path path() const;

 private:
  struct StateFile;

  void restore(const AppHandle& app, WindowSpec& settings) const;
  // "restore_state", on the main thread.
  Result<Json> restore_state(const AppHandle& app, const PageCall& call);
  // The aspects a call names in `flags`, or the service's own.
  Result<unsigned> flags_of(const PageCall& call) const;
  // Takes the aspects `flags` names that this session can keep (see keepable_state_flags).
  void capture(const AppHandle& app, const std::string& label, unsigned flags);
  void moved_or_resized(const AppHandle& app, const std::string& label);
  // Writes what is kept now, on the async runtime; `done` (any thread) gets the outcome.
  void save(const AppHandle& app, std::function<void(Result<void>)> done = {});
  void save_here();

  WindowStateSettings settings_;
  std::shared_ptr<StateFile> file_;
  // Main thread only.
  SavedWindows windows_;
  std::set<std::string> unsettled_;  // windows moved or resized since the last capture
  std::uint64_t settle_generation_ = 0;
};

}  // namespace tarn
