// Leaving a page, as a browser leaves a tab: the engine runs the page's beforeunload
// (webkit_web_view_try_close) and, when the page asks to keep its user, shows its leave-page
// dialog; it emits "close" only when the page lets go. The application's quit asks each page in
// turn and waits for the answer; a window a page opened closes the same way when its user closes
// it. Nothing here closes a window of the set: the quit ends the loop once every page let go.

#include "platform/gtk/gtk_backend.hpp"

namespace tarn::gtk {
namespace {

// How long a page that neither lets go nor asks its user may hold the quit: its process is stuck,
// and a stuck page must not keep the application from quitting. A page whose dialog is up waits
// for its user however long that takes.
constexpr auto kLeavePatience = std::chrono::seconds(5);

}  // namespace

void GtkBackend::ask_page_to_leave(const std::string& label, std::function<void(bool)> answer) {
  NativeWindow* native = find(label);
  if (!native) return answer(true);
  native->leave_answer = std::move(answer);
  const std::uint64_t round = ++native->leave_round;
  post_after(kLeavePatience, [this, label, round] {
    NativeWindow* window = find(label);
    if (window && window->leave_round == round && window->leave_answer &&
        !window->leave_dialog_shown) {
      answer_leave_check(*window, true);
    }
  });
  // Its user may be answering the page's dialog already (its window's close asked): that answer
  // is this check's too. Otherwise a page without a leave check (or without a process) lets go
  // before this returns.
  if (!native->leave_dialog_shown) webkit_web_view_try_close(native->view);
}

// Main thread. The answer may ask the next page at once, or end the loop; `native` stays.
void GtkBackend::answer_leave_check(NativeWindow& native, bool leave) {
  auto answer = std::move(native.leave_answer);
  native.leave_answer = nullptr;
  if (answer) answer(leave);
}

// The page let go: the quit asking it goes on (the window stays until the loop ends), a window a
// page opened goes (its user or its page closed it).
void GtkBackend::on_view_close(NativeWindow& native, WebKitWebView*) {
  native.leave_dialog_shown = false;
  if (native.leave_answer) {
    answer_leave_check(native, true);
  } else if (native.closes_through_page) {
    gtk_widget_destroy(GTK_WIDGET(native.window));
  }
}

// A page the quit asks may be in a hidden window ("main" closed to the tray): its dialog comes
// forward with it, or the user could never answer it.
void GtkBackend::leave_dialog_opened(NativeWindow& native) {
  native.leave_dialog_shown = true;
  if (!native.leave_answer) return;
  gtk_widget_show(GTK_WIDGET(native.window));
  gtk_window_present(native.window);
}

// The engine says nothing when the user stays; it emits "close" when the user leaves, before the
// page's process answers anything evaluated after the dialog opened. So once that answer is in,
// a check still waiting was answered "Stay".
void GtkBackend::leave_dialog_answered(const std::string& label) {
  post([this, label] {
    NativeWindow* native = find(label);
    if (!native || !native->leave_dialog_shown) return;
    native->leave_dialog_shown = false;
    if (native->leave_answer) answer_leave_check(*native, false);
  });
}

}  // namespace tarn::gtk
