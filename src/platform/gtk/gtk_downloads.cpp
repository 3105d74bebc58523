// Downloads ask where to save: the save dialog over the window, named as the server names the
// file, in the user's download folder. Cancelling writes nothing.

#include "framework/log.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace tarn::gtk {
namespace {

constexpr std::string_view kTarget = "download";

// The server's name for the file, without any folder it may try to smuggle in.
std::string safe_name(const char* suggested) {
  GCharPtr base(g_path_get_basename(suggested && *suggested ? suggested : "download"));
  std::string name = base.get();
  if (name == "." || name == ".." || name == "/" || name.empty()) name = "download";
  return name;
}

}  // namespace

void GtkBackend::on_download_started(WebKitDownload* download) {
  signals_.connect(download, "decide-destination",
                   [this](WebKitDownload* download, gchar* suggested_name) {
                     return on_decide_destination(download, suggested_name);
                   });
}

gboolean GtkBackend::on_decide_destination(WebKitDownload* download, const char* suggested_name) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  NativeWindow* native = view ? find_by_view(view) : nullptr;
  SaveDialogOptions options{native ? native->label : "",
                            "Save File",
                            safe_name(suggested_name),
                            user_folder(UserFolder::download),
                            {}};
  // The download waits, without writing, until a destination is set or it is cancelled.
  auto pending = GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  save_dialog(options, [pending = std::shared_ptr<WebKitDownload>(
                            pending.release(), GObjectUnref())](std::optional<std::string> path) {
    if (!path) {
      webkit_download_cancel(pending.get());
      return;
    }
    webkit_download_set_allow_overwrite(pending.get(), TRUE);  // the dialog asked already
    // "finished" follows "failed" too: only a download that did not fail was saved.
    auto failed = std::make_shared<bool>(false);
    connect_signal(pending.get(), "failed", [failed](WebKitDownload*, GError*) { *failed = true; });
    connect_signal(pending.get(), "finished", [failed](WebKitDownload* download) {
      if (*failed) return;
      const gchar* destination = webkit_download_get_destination(download);
      log(Level::info, kTarget,
          std::string("saved a download to ") + (destination ? destination : "?"));
    });
    webkit_download_set_destination(pending.get(), path->c_str());
  });
  return TRUE;
}

}  // namespace tarn::gtk
