// Downloads ask where to save: the save dialog over the window, named as the server names the
// file, in the user's download folder. Cancelling the dialog writes nothing and is not reported.
// Once a place is chosen, the window that started the download shows it in a bar at its bottom
// (one row per download: the file's name, its progress and a Cancel button) until it ends, and
// the framework hears how it ended. All of it on the main thread.

#include "framework/log.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace tarn::gtk {

// A download with a destination, from the choice of its place to its end. Its row is the one in
// its window's bar; the window may go first and destroy the row's widgets, which the references
// keep from being freed under the download's handlers.
struct TrackedDownload {
  std::string label;  // the window whose page started it
  std::string path;
  GObjectPtr<GtkWidget> row;
  GObjectPtr<GtkProgressBar> progress;
  bool failed = false;
  bool cancelled = false;
  std::string reason;
};

namespace {

constexpr std::string_view kTarget = "download";

// The server's name for the file, without any folder it may try to smuggle in.
std::string safe_name(const char* suggested) {
  GCharPtr base(g_path_get_basename(suggested && *suggested ? suggested : "download"));
  std::string name = base.get();
  if (name == "." || name == ".." || name == "/" || name.empty()) name = "download";
  return name;
}

void set_accessible_name(GtkWidget* widget, const std::string& name) {
  if (AtkObject* accessible = gtk_widget_get_accessible(widget))
    atk_object_set_name(accessible, name.c_str());
}

// The engine's progress, or (without a length from the server) the bytes received so far.
void show_progress(TrackedDownload& tracked, WebKitDownload* download) {
  if (!tracked.progress) return;
  GtkProgressBar* bar = tracked.progress.get();
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response && webkit_uri_response_get_content_length(response) > 0) {
    gtk_progress_bar_set_fraction(bar, webkit_download_get_estimated_progress(download));
    gtk_progress_bar_set_text(bar, nullptr);  // the percentage
    return;
  }
  gtk_progress_bar_pulse(bar);
  GCharPtr received(g_format_size(webkit_download_get_received_data_length(download)));
  gtk_progress_bar_set_text(bar, received.get());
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
  save_dialog(options, [this, label = options.parent_label,
                        pending = std::shared_ptr<WebKitDownload>(
                            pending.release(), GObjectUnref())](std::optional<std::string> path) {
    if (!path) {
      webkit_download_cancel(pending.get());
      return;
    }
    webkit_download_set_allow_overwrite(pending.get(), TRUE);  // the dialog asked already
    track_download(label, *path, pending);
    webkit_download_set_destination(pending.get(), path->c_str());
  });
  return TRUE;
}

// The handlers reach the backend by the scope of its shared objects; the download's own
// handlers hold the record, never the download itself (it is their instance).
void GtkBackend::track_download(const std::string& label, const std::string& path,
                                const std::shared_ptr<WebKitDownload>& download) {
  auto tracked = std::make_shared<TrackedDownload>();
  tracked->label = label;
  tracked->path = path;
  if (NativeWindow* native = find(label)) add_download_row(*native, *tracked, download);

  signals_.connect(
      download.get(), "notify::estimated-progress",
      [tracked](WebKitDownload* download, GParamSpec*) { show_progress(*tracked, download); });
  signals_.connect(download.get(), "failed", [tracked](WebKitDownload*, GError* error) {
    tracked->failed = true;
    tracked->cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    tracked->reason = error && error->message ? error->message : "the download failed";
  });
  // "finished" follows "failed" too.
  signals_.connect(download.get(), "finished", [this, tracked](WebKitDownload*) {
    remove_download_row(tracked->label, tracked->row.get());
    tracked->row.reset();
    tracked->progress.reset();
    DownloadOutcome outcome{DownloadOutcome::Kind::finished, tracked->label, tracked->path, {}};
    if (tracked->cancelled) {
      outcome.kind = DownloadOutcome::Kind::cancelled;
      log(Level::info, kTarget, "cancelled the download to " + tracked->path);
    } else if (tracked->failed) {
      outcome.kind = DownloadOutcome::Kind::failed;
      outcome.reason = tracked->reason;
      log(Level::warn, kTarget, "a download to " + tracked->path + " failed: " + tracked->reason);
    } else {
      log(Level::info, kTarget, "saved a download to " + tracked->path);
    }
    if (host_) host_->download_ended(outcome);
  });
}

// A row in the window's download bar, which is made at the first download and sits below the
// page. Its widgets carry accessible names that say which file they are about.
void GtkBackend::add_download_row(NativeWindow& native, TrackedDownload& tracked,
                                  const std::shared_ptr<WebKitDownload>& download) {
  if (!native.downloads) {
    native.downloads = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_set_border_width(GTK_CONTAINER(native.downloads), 6);
    set_accessible_name(native.downloads, "Downloads");
    // Packed at the end like the view, and first in the list: below it.
    gtk_box_pack_end(native.content, native.downloads, FALSE, FALSE, 0);
    gtk_box_reorder_child(native.content, native.downloads, 0);
  }
  GCharPtr base(g_path_get_basename(tracked.path.c_str()));
  const std::string name = base.get();

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* title = gtk_label_new(name.c_str());
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(title), 40);
  GtkWidget* progress = gtk_progress_bar_new();
  gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(progress), TRUE);
  gtk_widget_set_hexpand(progress, TRUE);
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  set_accessible_name(progress, "Downloading " + name);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  set_accessible_name(cancel, "Cancel download of " + name);
  // The button holds the download while it lives; the row goes when the download ends.
  connect_signal(cancel, "clicked",
                 [download](GtkButton*) { webkit_download_cancel(download.get()); });
  gtk_box_pack_start(GTK_BOX(row), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), progress, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), cancel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(native.downloads), row, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_widget_show(native.downloads);

  tracked.row = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(row)));
  tracked.progress = GObjectPtr<GtkProgressBar>(GTK_PROGRESS_BAR(g_object_ref(progress)));
  show_progress(tracked, download.get());
}

void GtkBackend::remove_download_row(const std::string& label, GtkWidget* row) {
  if (!row) return;
  gtk_widget_destroy(row);
  NativeWindow* native = find(label);
  if (!native || !native->downloads) return;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(native->downloads));
  if (!rows) gtk_widget_hide(native->downloads);
  g_list_free(rows);
}

}  // namespace tarn::gtk
