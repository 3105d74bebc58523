#pragma once
// Message and file dialogs (gtk_dialogs.cpp), mixed into the backend. Each is modal to its
// window, found by label in GtkShared.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "platform/gtk/gtk_signal.hpp"

namespace tarn::gtk {

class GtkShared;
class GtkWebWindow;

class GtkDialogs : public virtual DialogBackend {
 public:
  explicit GtkDialogs(GtkShared& shared) : shared_(shared) {}

  void message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) override;
  void close_message_dialog(const std::string& tag) override;
  void open_dialog(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save_dialog(const SaveDialogOptions& options,
                   std::function<void(std::optional<std::string>)> done) override;

 private:
  GtkWebWindow* parent_window(const std::string& label);
  // Shows a chooser that answers `done` once; one with a `parent` window is that window's.
  void show_chooser(GtkFileChooserNative* chooser, GtkWebWindow* parent,
                    std::function<void(std::optional<std::vector<std::string>>)> done);

  GtkShared& shared_;
  // Open message dialogs shown with a tag, by tag, and the handlers that keep the list.
  std::multimap<std::string, GtkWidget*> tagged_dialogs_;
  SignalScope signals_;
};

}  // namespace tarn::gtk
