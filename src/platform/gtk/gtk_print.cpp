// Printing the page: the page's window.print() and Ctrl+P. GTK's print dialog is modal and the
// page waits for it (window.print() returns once the job is written), so the hang watch is told
// that the page waits on its user for as long as the dialog and its job last.

#include <set>

#include "platform/gtk/gtk_backend.hpp"

namespace tarn::gtk {
namespace {

// Windows whose print dialog is open (main thread only): one dialog per window at a time.
std::set<std::string>& windows_printing() {
  static std::set<std::string> labels;
  return labels;
}

}  // namespace

void GtkBackend::watch_printing(NativeWindow& native, WebKitWebView* view) {
  native.signals.connect(view, "print", this, &GtkBackend::on_print, native);
  // After WebKit's own handler: see on_key_left_by_page.
  native.signals.connect(view, "key-press-event", this, &GtkBackend::on_key_left_by_page, native,
                         SignalOrder::after_default);
}

// The engine would run the same dialog right after this signal, without saying when it closes;
// running it here does. It prints the view's top document, also when a frame asked.
gboolean GtkBackend::on_print(NativeWindow& native, WebKitWebView*,
                              WebKitPrintOperation* operation) {
  run_print_dialog(native.label, operation);
  return TRUE;
}

// Runs the dialog in a nested loop until the user answers it (the window may close meanwhile).
// Main thread.
void GtkBackend::run_print_dialog(const std::string& label, WebKitPrintOperation* operation) {
  NativeWindow* native = find(label);
  if (!native || !windows_printing().insert(label).second) return;
  report_page_health(label, {PageHealth::Kind::awaiting_user});
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, native->window);
  windows_printing().erase(label);
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    report_page_health(label, {PageHealth::Kind::user_answered});
    return;
  }
  // The page's process lays the job out and the page waits until it is written; "finished"
  // follows a failure too. The operation is kept until then.
  g_object_ref(operation);
  signals_.connect(operation, "finished", [this, label](WebKitPrintOperation* operation) {
    report_page_health(label, {PageHealth::Kind::user_answered});
    // Not released inside its own signal.
    post([operation] { g_object_unref(operation); });
  });
}

// Ctrl+P prints the page when the page leaves the key alone, as in a browser. WebKit's handler
// of key-press-event sends every key to the page first and stops the signal; a key the page did
// not handle (no preventDefault, no editing command) the engine dispatches once more, and then
// its handler lets it through. Connected after that handler, this one sees exactly the keys the
// page left alone, with no script in the page and no message from it. The dialog runs from the
// loop, not inside the engine's dispatch of the key.
gboolean GtkBackend::on_key_left_by_page(NativeWindow& native, GtkWidget*, GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_p)
    return FALSE;
  post([this, label = native.label] {
    NativeWindow* window = find(label);
    if (!window) return;
    auto operation = adopt(webkit_print_operation_new(window->view));
    run_print_dialog(label, operation.get());
  });
  return TRUE;
}

}  // namespace tarn::gtk
