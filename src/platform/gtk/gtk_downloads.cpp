// Downloads ask where to save: the native save dialog over the window, named as the server names
// the file, in the user's download folder. Cancelling writes nothing.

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
  log(Level::info, kTarget, std::string("saved a download to ") + (destination ? destination : "?"));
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
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", native ? native->window : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
      "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_folder(files, self->user_folder(UserFolder::download).c_str());
  gtk_file_chooser_set_current_name(files, safe_name(suggested_name).c_str());

  // The download waits, without writing, until a destination is set or it is cancelled.
  g_object_ref(download);
  g_signal_connect(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer owned) {
        auto* pending = static_cast<WebKitDownload*>(owned);
        GCharPtr path(response == GTK_RESPONSE_ACCEPT
                          ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                          : nullptr);
        if (path) {
          webkit_download_set_allow_overwrite(pending, TRUE);  // the dialog asked already
          g_signal_connect(pending, "failed", G_CALLBACK(on_failed), nullptr);
          g_signal_connect(pending, "finished", G_CALLBACK(on_finished), nullptr);
          webkit_download_set_destination(pending, path.get());
        } else {
          webkit_download_cancel(pending);
        }
        g_object_unref(pending);
        g_object_unref(dialog);
      }),
      download);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

}  // namespace tarn::gtk
