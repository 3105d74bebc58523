// The web context and the browser profile: where the pages' data and cookies are kept, how much
// memory a page may take, the cache model and spell checking. Every web view of the shell uses
// this one context.

#include "platform/gtk/gtk_web_context.hpp"

#include <unistd.h>

#include "framework/load_recovery.hpp"
#include "platform/gtk/gtk_spelling.hpp"
#include "platform/gtk/gtk_user_folders.hpp"

namespace tarn::gtk {
namespace {

// The application's browser profile: its web data and cache under the application's identifier
// (not the program's name, which two flavours share and a rename loses), and cookies kept on disk
// as a browser keeps them, so that a user signed in stays signed in after a restart.
GObjectPtr<WebKitWebsiteDataManager> make_website_data(const std::string& identifier) {
  const std::string data_folder = user_folder_path(UserFolder::data);
  const std::string cache_folder = user_folder_path(UserFolder::cache);
  GCharPtr data(g_build_filename(data_folder.c_str(), identifier.c_str(), nullptr));
  GCharPtr cache(g_build_filename(cache_folder.c_str(), identifier.c_str(), nullptr));
  auto manager = adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.get(),
                   "base-cache-directory", cache.get(), nullptr)));
  GCharPtr cookies(g_build_filename(data.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

// One web application on one origin: the engine's document-browser cache model keeps the HTTP
// disk cache that a hosted application's bundle needs from launch to launch, but not the
// browser-sized memory caches of the default model.
void tune_web_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

}  // namespace

// Past the limit the engine ends the page's web process and says why (the memory limit): the
// framework warns and reloads the page, instead of a leaking page taking the machine down. The
// engine frees its caches from half the limit on. Every web view of the shell uses this context,
// and its text fields are spell-checked.
GObjectPtr<WebKitWebContext> make_web_context(const RecoverySettings& settings,
                                              const std::string& identifier) {
  std::uint32_t limit = settings.page_memory_limit_mb;
  if (!limit) {
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t physical_mb =
        pages > 0 && page_size > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) >> 20
            : 0;
    limit = page_memory_limit_mb(physical_mb);
  }
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, limit);
  // Each threshold must stay between its neighbours as it is set: the strict one first.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 1.0);
  if (settings.memory_check_interval.count() > 0) {
    webkit_memory_pressure_settings_set_poll_interval(
        pressure, static_cast<double>(settings.memory_check_interval.count()) / 1000.0);
  }
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  make_website_data(identifier).get(),
                                                  "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  enable_spell_checking(context);
  tune_web_context(context);
  return adopt(context);
}

}  // namespace tarn::gtk
