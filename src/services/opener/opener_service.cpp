/*
 * Handles two page commands: one opens a URL, the other shows files in the file manager. A URL
 * must pass the call's scope before the desktop is asked to open it. Paths are checked first, then
 * turned into file URIs and handed to the service's show_items_ callback, whose result arrives
 * later and settles the page's call. If showing fails, the first path's parent folder is opened
 * instead, and that result becomes the answer.
 */
#include "services/opener/opener_service.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "framework/acl.hpp"
#include "services/common/session_bus.hpp"

namespace tarn {
namespace {

// Gives "" when GLib cannot convert the path, for instance a relative one; g_free accepts the null
// that is left then.
std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Absolute paths of things that exist (a dangling link counts: it is shown as it is).
Result<std::vector<std::string>> items_to_reveal(const PageCall& call) {
  const Arguments args(call);
  std::vector<std::string> paths;
  // A string "path" wins and "paths" is then ignored; a "path" of another type falls through to
  // "paths".
  if (const Json* path = call.args.find("path"); path && path->is_string()) {
    paths.push_back(path->as_string());
  } else if (const Json* list = call.args.find("paths"); list && list->is_array()) {
    for (const auto& item : list->as_array()) {
      if (!item.is_string()) return args.invalid("paths", "strings");
      paths.push_back(item.as_string());
    }
  }
  if (paths.empty()) return args.invalid("path", "a path");
  for (const auto& path : paths) {
    struct stat info {};
    // A NUL inside the string would end it early at c_str(), so lstat would check a shorter path
    // than the one returned.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
      return Error{"not an absolute path: " + path};
    }
    if (::lstat(path.c_str(), &info) != 0) return Error{"no such file or folder: " + path};
  }
  return paths;
}

}  // namespace

void file_manager_show_items(const std::vector<std::string>& uris,
                             std::function<void(Result<void>)> done) {
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
  const BusCall show{"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                     "org.freedesktop.FileManager1", "ShowItems"};
  // The format reads as an array of strings followed by one string; g_variant_new consumes the
  // builder, so it needs no clearing here.
  call_session_bus(show, g_variant_new("(ass)", &items, ""),
                   [done = std::move(done)](Result<VariantPtr> reply) {
                     if (reply) {
                       done({});
                     } else {
                       done(reply.error());
                     }
                   });
}

Result<void> open_url_in_scope(const AppHandle& app, const Scope& scope, const std::string& url) {
  // This check must stay ahead of the dereference below, which needs scoped_url to hold a value.
  if (!url_in_scope(scope, url)) return Error{"URL not allowed by the opener scope"};
  return app.open_external(*scoped_url(url));
}

void OpenerService::add_commands(CommandTable& commands) {
  commands.add("plugin:opener|open_url",
               [](const AppHandle& app, const PageCall& call) -> Result<Json> {
                 auto url = Arguments(call).string("url");
                 if (!url) return url.error();
                 // Naming the program to run would bypass the user's choice of default
                 // application.
                 if (const Json* with = call.args.find("with"); with && !with->is_null())
                   return Error{"opening with a named application is not supported"};
                 if (auto opened = open_url_in_scope(app, call.scope, url.value()); !opened)
                   return opened.error();
                 return Json();
               });
  commands.add_async(
      "plugin:opener|reveal_item_in_dir", [this](const AppHandle& app, PageCall& call) {
        auto paths = items_to_reveal(call);
        if (!paths) {
          call.responder.reject(paths.error().message);
          return;
        }
        std::vector<std::string> uris;
        for (const auto& path : paths.value()) uris.push_back(file_uri(path));
        // Without a file manager that shows items, the first item's folder is the next best thing.
        const std::string folder =
            file_uri(std::filesystem::path(paths.value().front()).parent_path().string());
        // Shared because std::function needs a copyable callback; rejections through
        // call.responder must come before this move.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        show_items_(uris, [app, folder, responder](Result<void> shown) {
          responder->answer_done(shown ? shown : app.open_external(folder));
        });
      });
}

}  // namespace tarn
