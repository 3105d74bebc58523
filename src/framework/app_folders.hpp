#pragma once
// The application's own folders under the user's: one rule for everything the shell keeps there
// and for the folders the page asks for by name.

#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace tarn {

enum class AppFolder { config, data, cache, log };

// The user's folder of that kind (as the backend names it) + the application's identifier; the
// log's is the user's state folder + the identifier + "logs". Any thread.
std::filesystem::path app_folder(ApplicationBackend& backend, const std::string& identifier,
                                 AppFolder kind);
// The same for the running application and its identifier. Any thread.
std::filesystem::path app_folder(const AppHandle& app, AppFolder kind);

}  // namespace tarn
