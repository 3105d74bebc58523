// Printing the page: the page's window.print() and Ctrl+P. GTK's print dialog is modal and the
// page waits for it (window.print() returns once the job is written), so the hang watch is told
// that the page waits on its user for as long as the dialog and its job last.

#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {

void GtkWebWindow::watch_printing() {
  signals_.connect(view_, "print", this, &GtkWebWindow::on_print);
  // After WebKit's own handler: see on_key_left_by_page.
  signals_.connect(view_, "key-press-event", this, &GtkWebWindow::on_key_left_by_page,
                   SignalOrder::after_default);
}

// The engine would run the same dialog right after this signal, without saying when it closes;
// running it here does. It prints the view's top document, also when a frame asked.
gboolean GtkWebWindow::on_print(WebKitWebView*, WebKitPrintOperation* operation) {
  run_print_dialog(operation);
  return TRUE;
}

// Runs the dialog in a nested loop until the user answers it; the window may close meanwhile,
// so nothing of it is read after that but through its label. One dialog per window at a time.
void GtkWebWindow::run_print_dialog(WebKitPrintOperation* operation) {
  if (printing_) return;
  printing_ = true;
  GtkShared& shared = shared_;
  const std::string label = label_;
  auto wait = std::make_shared<UserWait>(shared, label);
  const WebKitPrintOperationResponse response =
      webkit_print_operation_run_dialog(operation, window_);
  if (GtkWebWindow* window = shared.find(label)) window->printing_ = false;
  if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
  // The page's process lays the job out and the page waits until it is written; "finished"
  // follows a failure too. The operation is kept until then.
  g_object_ref(operation);
  shared.signals.connect(operation, "finished", [&shared, wait](WebKitPrintOperation* operation) {
    wait->end();
    // Not released inside its own signal.
    shared.post([operation] { g_object_unref(operation); });
  });
}

// Ctrl+P prints the page when the page leaves the key alone, as in a browser. WebKit's handler
// of key-press-event sends every key to the page first and stops the signal; a key the page did
// not handle (no preventDefault, no editing command) the engine dispatches once more, and then
// its handler lets it through. Connected after that handler, this one sees exactly the keys the
// page left alone, with no script in the page and no message from it. The dialog runs from the
// loop, not inside the engine's dispatch of the key.
gboolean GtkWebWindow::on_key_left_by_page(GtkWidget*, GdkEventKey* event) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_p)
    return FALSE;
  shared_.post([&shared = shared_, label = label_] {
    GtkWebWindow* window = shared.find(label);
    if (!window) return;
    auto operation = adopt(webkit_print_operation_new(window->view_));
    window->run_print_dialog(operation.get());
  });
  return TRUE;
}

}  // namespace tarn::gtk
