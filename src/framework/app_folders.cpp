/*
 * Builds each path by appending the application's identifier to a folder the backend names; the
 * overload for a running application takes both from its handle.
 */
#include "framework/app_folders.hpp"

#include "framework/app_core.hpp"

namespace tarn {

std::filesystem::path app_folder(ApplicationBackend& backend, const std::string& identifier,
                                 AppFolder kind) {
  switch (kind) {
    case AppFolder::config:
      // Appending an absolute path would replace the user's folder, so the identifier must be a
      // relative name.
      return std::filesystem::path(backend.user_folder(UserFolder::config)) / identifier;
    case AppFolder::data:
      return std::filesystem::path(backend.user_folder(UserFolder::data)) / identifier;
    case AppFolder::cache:
      return std::filesystem::path(backend.user_folder(UserFolder::cache)) / identifier;
    case AppFolder::log:
      return std::filesystem::path(backend.user_folder(UserFolder::state)) / identifier / "logs";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::filesystem::path app_folder(const AppHandle& app, AppFolder kind) {
  return app_folder(*app.core()->backend, app.config().identifier, kind);
}

}  // namespace tarn
