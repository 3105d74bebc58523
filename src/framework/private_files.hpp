#pragma once
// What the shell keeps on disk is its user's alone, as a browser keeps its profile: folders 0700,
// files 0600, so that another account on a shared machine reads no cookie, cache or log. The
// engine's own processes write most of it (cookies, storage, caches) and take the file-creation
// mask from this process, so the mask is made private for the whole process; what is made for the
// user to keep (a download, a program started for a file or a link) gets the user's mask back.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace tarn {

// Makes every file and folder this process and the processes it starts create private (mask 077)
// and keeps the mask it replaces for user_file_mask(). Before any thread starts; a second call
// keeps the first mask.
void make_new_files_private();

// The file-creation mask the user started the shell with (the current one before
// make_new_files_private). Any thread; once make_new_files_private has run, async-signal-safe, so
// a child process about to exec may ask too.
mode_t user_file_mask();

// The mode a file made for the user to keep gets: what the user's mask leaves of 0666.
inline mode_t user_file_mode() {
  return 0666 & ~user_file_mask();
}

// Makes the application's own folders that exist (config, data, cache, state, and the log folder
// inside state) private: one an older version made under the user's mask keeps everything in it
// from other accounts as well. Missing ones are left to be made private when they are made.
void make_app_folders_private(ApplicationBackend& backend, const std::string& identifier);
// The same for the running application. Any thread.
void make_app_folders_private(const AppHandle& app);

}  // namespace tarn
