// Message and file dialogs. Each is modal to its window and answers from its "response" signal:
// no nested main loop, so the other windows, the page bridge and posted tasks keep running while a
// dialog waits for the user.

#include "platform/gtk/gtk_dialogs.hpp"

#include "framework/ascii.hpp"
#include "framework/markup.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

// GTK's own button texts, in the user's language.
const char* gtk_text(const char* text) {
  return g_dgettext("gtk30", text);
}

// GTK reads button labels with mnemonics; a page's label is shown as written.
std::string button_label(const std::string& wanted, const char* standard) {
  return wanted.empty() ? gtk_text(standard) : literal_mnemonic_label(wanted);
}

GtkMessageType message_type(MessageLevel level) {
  switch (level) {
    case MessageLevel::info:
      return GTK_MESSAGE_INFO;
    case MessageLevel::warning:
      return GTK_MESSAGE_WARNING;
    case MessageLevel::error:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

// "png" shown as any case of it: GTK 3's patterns are case-sensitive, user's files are not.
std::string extension_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = ascii_lower(c);
    if (ascii_is_alpha(c)) {
      pattern += '[';
      pattern += lower;
      pattern += static_cast<char>(lower - 'a' + 'A');
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& wanted : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, wanted.name.c_str());
    for (const auto& extension : wanted.extensions) {
      gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The local paths chosen; files without one (remote locations) are left out.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item; item = item->next) {
    GCharPtr path(g_file_get_path(G_FILE(item->data)));
    if (path) paths.emplace_back(path.get());
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

GtkFileChooserNative* new_chooser(const std::string& title, GtkWindow* parent,
                                  GtkFileChooserAction action) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return chooser;
}

}  // namespace

GtkWebWindow* GtkDialogs::parent_window(const std::string& label) {
  return label.empty() ? nullptr : shared_.find(label);
}

void GtkWebWindow::keep_file_chooser(GtkNativeDialog* chooser) {
  file_choosers_.push_back(chooser);
  signals_.connect(chooser, "response", [this](GtkNativeDialog* answered, int) {
    std::erase(file_choosers_, answered);
  });
}

void GtkDialogs::show_chooser(GtkFileChooserNative* chooser, GtkWebWindow* parent,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto* dialog = GTK_NATIVE_DIALOG(chooser);
  // First, so that the window's list is right before anyone hears the answer.
  if (parent) parent->keep_file_chooser(dialog);
  // The handler holds the dialog until it has answered.
  connect_signal(dialog, "response",
                 [owned = adopt(chooser), done = std::move(done)](GtkNativeDialog* dialog,
                                                                  int response) mutable {
                   if (!owned) return;
                   std::optional<std::vector<std::string>> answer;
                   if (response == GTK_RESPONSE_ACCEPT) {
                     auto paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
                     if (!paths.empty()) answer = std::move(paths);
                   }
                   auto answered = std::move(done);
                   owned.reset();  // GTK holds the dialog for the rest of this signal
                   answered(std::move(answer));
                 });
  gtk_native_dialog_show(dialog);
}

// A chooser would otherwise stay on screen over nothing and answer a page that is gone.
void GtkWebWindow::cancel_file_choosers(std::vector<GtkNativeDialog*> choosers) {
  for (GtkNativeDialog* chooser : choosers) {
    gtk_native_dialog_hide(chooser);
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
  }
}

void GtkDialogs::message_dialog(const MessageDialogOptions& options,
                                std::function<void(bool)> done) {
  GtkWebWindow* owner = parent_window(options.parent_label);
  GtkWindow* parent = owner ? owner->gtk_window() : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(options.level), GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  GtkDialog* box = GTK_DIALOG(dialog);
  switch (options.buttons) {
    case MessageButtons::ok:
      gtk_dialog_add_button(box, button_label(options.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
      break;
    case MessageButtons::ok_cancel:
      gtk_dialog_add_button(box, button_label(options.cancel_label, "_Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(box, button_label(options.ok_label, "_OK").c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(box, GTK_RESPONSE_OK);
      break;
    case MessageButtons::yes_no:
      gtk_dialog_add_button(box, button_label(options.cancel_label, "_No").c_str(),
                            GTK_RESPONSE_NO);
      gtk_dialog_add_button(box, button_label(options.ok_label, "_Yes").c_str(), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(box, GTK_RESPONSE_YES);
      break;
  }
  if (!options.tag.empty()) {
    tagged_dialogs_.emplace(options.tag, dialog);
    signals_.connect(dialog, "destroy", [this, tag = options.tag](GtkWidget* gone) {
      auto [first, last] = tagged_dialogs_.equal_range(tag);
      for (auto it = first; it != last; ++it) {
        if (it->second == gone) {
          tagged_dialogs_.erase(it);
          break;
        }
      }
    });
  }
  // Answered once: by a button, or as "not affirmed" when the dialog goes away otherwise (Escape,
  // its close control, its window destroyed).
  auto pending = std::make_shared<std::function<void(bool)>>(std::move(done));
  connect_signal(dialog, "response", [pending](GtkDialog* dialog, int response) {
    auto answered = std::exchange(*pending, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answered) answered(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  });
  connect_signal(dialog, "destroy", [pending](GtkWidget*) {
    if (auto answered = std::exchange(*pending, nullptr)) answered(false);
  });
  gtk_window_present(GTK_WINDOW(dialog));
}

// Destroying a dialog answers it as not affirmed (its "destroy" handler).
void GtkDialogs::close_message_dialog(const std::string& tag) {
  std::vector<GtkWidget*> tagged;
  auto [first, last] = tagged_dialogs_.equal_range(tag);
  for (auto it = first; it != last; ++it) tagged.push_back(it->second);
  for (GtkWidget* dialog : tagged) gtk_widget_destroy(dialog);
}

void GtkDialogs::open_dialog(const OpenDialogOptions& options,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkWebWindow* parent = parent_window(options.parent_label);
  GtkFileChooserNative* chooser = new_chooser(
      options.title, parent ? parent->gtk_window() : nullptr,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, options.multiple);
  gtk_file_chooser_set_local_only(files, TRUE);
  if (!options.folder.empty()) gtk_file_chooser_set_current_folder(files, options.folder.c_str());
  if (!options.directory) add_filters(files, options.filters);
  show_chooser(chooser, parent, std::move(done));
}

void GtkDialogs::save_dialog(const SaveDialogOptions& options,
                             std::function<void(std::optional<std::string>)> done) {
  GtkWebWindow* parent = parent_window(options.parent_label);
  GtkFileChooserNative* chooser = new_chooser(
      options.title, parent ? parent->gtk_window() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  if (!options.folder.empty()) gtk_file_chooser_set_current_folder(files, options.folder.c_str());
  if (!options.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(files, options.suggested_name.c_str());
  }
  add_filters(files, options.filters);
  show_chooser(chooser, parent,
               [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
                 if (paths && paths->size() == 1) {
                   done(std::move(paths->front()));
                 } else {
                   done(std::nullopt);
                 }
               });
}

}  // namespace tarn::gtk
