/*
 * Turns a UserFolder into a path by asking GLib, with a fixed name under the home folder as the
 * fallback when GLib's answer is missing or relative. Nothing is created or looked up on disk
 * here, so callers must expect a path that does not exist yet.
 */
#include "platform/gtk/gtk_user_folders.hpp"

#include <glib.h>

namespace tarn::gtk {
namespace {

std::string home_folder() {
  // HOME, or the account's home from the user database when the environment has none.
  return g_get_home_dir();
}

// An XDG base folder GLib has resolved, or `fallback` under home when its value was relative.
std::string base_folder(const gchar* resolved, const char* fallback) {
  // With a resolved cache path of `tmp`, the result is `.cache` under home, not a folder relative
  // to the working directory.
  if (resolved && g_path_is_absolute(resolved)) return resolved;
  return home_folder() + "/" + fallback;
}

std::string special_folder(GUserDirectory directory, const char* fallback) {
  const char* path = g_get_user_special_dir(directory);
  // GLib returns null for a folder that is not configured, and keeps ownership of the string,
  // hence the copy.
  return path ? std::string(path) : home_folder() + "/" + fallback;
}

}  // namespace

std::string user_folder_path(UserFolder folder) {
  switch (folder) {
    case UserFolder::home:
      return home_folder();
    case UserFolder::config:
      return base_folder(g_get_user_config_dir(), ".config");
    case UserFolder::data:
      return base_folder(g_get_user_data_dir(), ".local/share");
    case UserFolder::cache:
      return base_folder(g_get_user_cache_dir(), ".cache");
    case UserFolder::state:
      return base_folder(g_get_user_state_dir(), ".local/state");
    case UserFolder::temp:
      return g_get_tmp_dir();
    case UserFolder::download:
      return special_folder(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
    case UserFolder::document:
      return special_folder(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    case UserFolder::desktop:
      return special_folder(G_USER_DIRECTORY_DESKTOP, "Desktop");
    case UserFolder::picture:
      return special_folder(G_USER_DIRECTORY_PICTURES, "Pictures");
    case UserFolder::video:
      return special_folder(G_USER_DIRECTORY_VIDEOS, "Videos");
    case UserFolder::audio:
      return special_folder(G_USER_DIRECTORY_MUSIC, "Music");
  }
  // Reached only by a value outside the listed cases.
  return home_folder();
}

}  // namespace tarn::gtk
