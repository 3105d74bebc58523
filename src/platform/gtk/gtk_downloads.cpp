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

// "finished" follows "failed" too: only a download that did not fail was saved.
void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "tarn-failed", GINT_TO_POINTER(1));
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "tarn-failed")) return;
  const gchar* destination = webkit_download_get_destination(download);
  log(Level::info, kTarget,
      std::string("saved a download to ") + (destination ? destination : "?"));
}

}  // namespace

void GtkBackend::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkBackend::on_decide_destination),
                   data);
}

gboolean GtkBackend::on_decide_destination(WebKitDownload* download, gchar* suggested_name,
                                           gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  NativeWindow* native = view ? self->find_by_view(view) : nullptr;
  SaveDialogOptions options{native ? native->label : "",
                            "Save File",
                            safe_name(suggested_name),
                            self->user_folder(UserFolder::download),
                            {}};
  // The download waits, without writing, until a destination is set or it is cancelled.
  auto pending = GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  self->save_dialog(
      options, [pending = std::shared_ptr<WebKitDownload>(pending.release(), GObjectUnref())](
                   std::optional<std::string> path) {
        if (!path) {
          webkit_download_cancel(pending.get());
          return;
        }
        webkit_download_set_allow_overwrite(pending.get(), TRUE);  // the dialog asked already
        g_signal_connect(pending.get(), "failed", G_CALLBACK(on_failed), nullptr);
        g_signal_connect(pending.get(), "finished", G_CALLBACK(on_finished), nullptr);
        webkit_download_set_destination(pending.get(), path->c_str());
      });
  return TRUE;
}

}  // namespace tarn::gtk
