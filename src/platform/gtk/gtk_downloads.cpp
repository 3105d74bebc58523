// Downloads ask where to save: the save dialog over the window, named as the server names the
// file, in the user's download folder. Cancelling the dialog writes nothing and is not reported.
// The engine's PDF viewer saves through the same dialog (see watch_pdf_viewer).
// Once a place is chosen, the window that started the download shows it in a bar at its bottom
// (one row per download: the file's name, its progress and a Cancel button) until it ends, and
// the framework hears how it ended. A saved file gets the mode the user's file-creation mask
// gives. All of it on the main thread.

#include <sys/stat.h>

#include "framework/log.hpp"
#include "framework/private_files.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_user_folders.hpp"
#include "platform/gtk/gtk_web_window.hpp"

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

// The engine's PDF viewer runs pdf.js in a frame of its own scheme; its Save button (and Ctrl+S)
// saves the document as a blob of that origin through a download link aimed at the frame's
// parent. The application's content security policy, which the engine applies to every document
// the view shows, allows no blob: in frame-src, so the engine drops that navigation before the
// shell hears of it. A script in a world of its own, only in the viewer's frames, takes the
// link's click instead and hands its URL and name to the shell, which downloads it from outside
// the page. Only blobs of the viewer's own origin pass: no page can mint one.
constexpr const char* kPdfViewerWorld = "tarn-pdf-viewer";
constexpr const char* kPdfSaveHandler = "tarnPdfSave";
constexpr std::string_view kPdfViewerBlob = "blob:webkit-pdfjs-viewer://pdfjs/";
constexpr const char* kPdfViewerFrames = "webkit-pdfjs-viewer://pdfjs/*";
constexpr const char* kPdfViewerScript = R"js(
addEventListener('click', function (event) {
  var link = event.target;
  if (!link || link.tagName !== 'A' || !link.hasAttribute('download')) return;
  if (String(link.href).indexOf('blob:webkit-pdfjs-viewer://pdfjs/') !== 0) return;
  event.preventDefault();
  window.webkit.messageHandlers.tarnPdfSave.postMessage(link.href + '\n' + link.download);
}, true);
)js";
// The name the viewer gave a document it saves, kept on its download.
constexpr const char* kSuggestedName = "tarn-suggested-name";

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

// The handlers reach the shared parts by the scope of the shared objects; the download's own
// handlers hold the record, never the download itself (it is their instance).
void track_download(GtkShared& shared, const std::string& label, const std::string& path,
                    const std::shared_ptr<WebKitDownload>& download) {
  auto tracked = std::make_shared<TrackedDownload>();
  tracked->label = label;
  tracked->path = path;
  if (GtkWebWindow* window = shared.find(label)) window->add_download_row(*tracked, download);

  shared.signals.connect(
      download.get(), "notify::estimated-progress",
      [tracked](WebKitDownload* download, GParamSpec*) { show_progress(*tracked, download); });
  shared.signals.connect(download.get(), "failed", [tracked](WebKitDownload*, GError* error) {
    tracked->failed = true;
    tracked->cancelled =
        g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    tracked->reason = error && error->message ? error->message : "the download failed";
  });
  // "finished" follows "failed" too. The row goes from the loop: its Cancel button may hold the
  // download's last reference, which must not go inside the download's own signal.
  shared.signals.connect(download.get(), "finished", [&shared, tracked](WebKitDownload*) {
    tracked->progress.reset();
    shared.post([&shared, label = tracked->label,
                 row = std::shared_ptr<GtkWidget>(tracked->row.release(), GObjectUnref())] {
      if (!row) return;
      if (GtkWebWindow* window = shared.find(label)) {
        window->remove_download_row(row.get());
      } else {
        gtk_widget_destroy(row.get());
      }
    });
    DownloadOutcome outcome{DownloadOutcome::Kind::finished, tracked->label, tracked->path, {}};
    if (tracked->cancelled) {
      outcome.kind = DownloadOutcome::Kind::cancelled;
      log(Level::info, kTarget, "cancelled the download to " + tracked->path);
    } else if (tracked->failed) {
      outcome.kind = DownloadOutcome::Kind::failed;
      outcome.reason = tracked->reason;
      log(Level::warn, kTarget, "a download to " + tracked->path + " failed: " + tracked->reason);
    } else {
      // The shell's own files are private; a saved file is the user's, made as the user's other
      // programs make theirs (the engine wrote it under the shell's private mask).
      (void)::chmod(tracked->path.c_str(), user_file_mode());
      log(Level::info, kTarget, "saved a download to " + tracked->path);
    }
    if (shared.host) shared.host->download_ended(outcome);
  });
}

gboolean decide_destination(GtkShared& shared, WebKitDownload* download,
                            const char* suggested_name) {
  if (const auto* named =
          static_cast<const char*>(g_object_get_data(G_OBJECT(download), kSuggestedName)))
    suggested_name = named;
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWebWindow* window = view ? shared.find_by_view(view) : nullptr;
  SaveDialogOptions options{window ? window->label() : "",
                            "Save File",
                            safe_name(suggested_name),
                            user_folder_path(UserFolder::download),
                            {}};
  // The download waits, without writing, until a destination is set or it is cancelled.
  auto pending = GObjectPtr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)));
  shared.dialogs.save_dialog(
      options, [&shared, label = options.parent_label,
                pending = std::shared_ptr<WebKitDownload>(pending.release(), GObjectUnref())](
                   std::optional<std::string> path) {
        if (!path) {
          webkit_download_cancel(pending.get());
          return;
        }
        webkit_download_set_allow_overwrite(pending.get(), TRUE);  // the dialog asked already
        track_download(shared, label, *path, pending);
        webkit_download_set_destination(pending.get(), path->c_str());
      });
  return TRUE;
}

}  // namespace

void watch_downloads(GtkShared& shared) {
  shared.signals.connect(shared.web_context.get(), "download-started",
                         [&shared](WebKitWebContext*, WebKitDownload* download) {
                           shared.signals.connect(
                               download, "decide-destination",
                               [&shared](WebKitDownload* download, gchar* suggested_name) {
                                 return decide_destination(shared, download, suggested_name);
                               });
                         });
}

void GtkWebWindow::watch_pdf_viewer(WebKitUserContentManager* content) {
  const char* allow_list[] = {kPdfViewerFrames, nullptr};
  add_world_script(content, kPdfViewerScript, kPdfViewerWorld, allow_list, kPdfSaveHandler);
  signals_.connect(content, "script-message-received::tarnPdfSave", this,
                   &GtkWebWindow::on_pdf_viewer_save);
}

// "<blob URL>\n<file name>" from the viewer's frame.
void GtkWebWindow::on_pdf_viewer_save(WebKitUserContentManager*, WebKitJavascriptResult* message) {
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  const std::string_view said = text.get();
  const auto split = said.find('\n');
  const std::string url(said.substr(0, split));
  if (split == std::string_view::npos || !url.starts_with(kPdfViewerBlob) ||
      url.find_first_of(" \t\r") != std::string::npos)
    return;
  auto download = adopt(webkit_web_view_download_uri(view_, url.c_str()));
  if (!download) return;
  const std::string name = safe_name(std::string(said.substr(split + 1)).c_str());
  g_object_set_data_full(G_OBJECT(download.get()), kSuggestedName, g_strdup(name.c_str()), g_free);
}

// A row in the window's download bar, which is made at the first download and sits below the
// page. Its widgets carry accessible names that say which file they are about.
void GtkWebWindow::add_download_row(TrackedDownload& tracked,
                                    const std::shared_ptr<WebKitDownload>& download) {
  if (!downloads_) {
    downloads_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    set_accessible_name(downloads_, "Downloads");
    // In the theme's colours, not the window's background under the page.
    gtk_style_context_add_class(gtk_widget_get_style_context(downloads_), "background");
    // Packed at the end like the view, and first in the list: below it.
    gtk_box_pack_end(content_, downloads_, FALSE, FALSE, 0);
    gtk_box_reorder_child(content_, downloads_, 0);
  }
  GCharPtr base(g_path_get_basename(tracked.path.c_str()));
  const std::string name = base.get();

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(row), 4);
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
  gtk_box_pack_start(GTK_BOX(downloads_), row, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_widget_show(downloads_);

  tracked.row = GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(row)));
  tracked.progress = GObjectPtr<GtkProgressBar>(GTK_PROGRESS_BAR(g_object_ref(progress)));
  show_progress(tracked, download.get());
}

void GtkWebWindow::remove_download_row(GtkWidget* row) {
  gtk_widget_destroy(row);
  if (!downloads_) return;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(downloads_));
  if (!rows) gtk_widget_hide(downloads_);
  g_list_free(rows);
}

}  // namespace tarn::gtk
