#pragma once
// The user's folders, as the desktop names them: the one place the shell asks GLib for them.

#include <string>

#include "framework/backend.hpp"

namespace tarn::gtk {

// The user's folder of that kind, as an absolute path. A relative XDG_*_HOME is ignored, as the
// base-directory rules say (GLib takes it as given); localised names of the special folders come
// from the user's user-dirs settings. Any thread.
std::string user_folder_path(UserFolder folder);

}  // namespace tarn::gtk
