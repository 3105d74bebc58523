#include "framework/private_files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>

#include "framework/app_core.hpp"
#include "framework/app_folders.hpp"

namespace tarn {
namespace {

constexpr mode_t kPrivateMask = 077;
constexpr mode_t kPrivateFolderMode = 0700;

// Written once before any thread starts; lock-free, so a child about to exec may read it.
std::atomic<bool> g_mask_kept{false};
std::atomic<mode_t> g_user_mask{0};
static_assert(std::atomic<mode_t>::is_always_lock_free);

void make_folder_private(const std::filesystem::path& folder) {
  struct stat status {};
  // A link to the folder counts as the folder: its mode is what guards what is in it.
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  if ((status.st_mode & 07777) != kPrivateFolderMode) ::chmod(folder.c_str(), kPrivateFolderMode);
}

}  // namespace

void make_new_files_private() {
  const mode_t previous = ::umask(kPrivateMask);
  if (g_mask_kept.exchange(true)) return;
  g_user_mask.store(previous);
}

mode_t user_file_mask() {
  if (g_mask_kept.load()) return g_user_mask.load();
  // Not made private (yet): the current mask is the user's. Read where the kernel shows it, never
  // by setting it, which would leave other threads a mask of nothing for a moment.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

void make_app_folders_private(ApplicationBackend& backend, const std::string& identifier) {
  const auto log = app_folder(backend, identifier, AppFolder::log);
  for (const auto& folder : {app_folder(backend, identifier, AppFolder::config),
                             app_folder(backend, identifier, AppFolder::data),
                             app_folder(backend, identifier, AppFolder::cache),
                             log.parent_path(), log}) {
    make_folder_private(folder);
  }
}

void make_app_folders_private(const AppHandle& app) {
  make_app_folders_private(*app.core()->backend, app.config().identifier);
}

}  // namespace tarn
