// Leaving a page, as a browser leaves a tab: the engine runs the page's beforeunload
// (webkit_web_view_try_close) and, when the page asks to keep its user, shows its leave-page
// dialog; it emits "close" only when the page lets go. The application's quit asks each page in
// turn and waits for the answer; a page-opened window closes the same way when its user closes
// it. Nothing here closes a window of the set: the quit ends the loop once every page let go.

#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

// How long a page that neither lets go nor asks its user may hold the quit: its process is stuck,
// and a stuck page must not keep the application from quitting. A page whose dialog is up waits
// for its user however long that takes.
constexpr auto kLeavePatience = std::chrono::seconds(5);

}  // namespace

void GtkWebWindow::ask_to_leave(std::function<void(bool)> answer) {
  leave_answer_ = std::move(answer);
  const std::uint64_t round = ++leave_round_;
  shared_.loop.post_after(kLeavePatience, [&shared = shared_, label = label_, round] {
    GtkWebWindow* window = shared.find(label);
    if (window && window->leave_round_ == round && window->leave_answer_ &&
        !window->leave_dialog_shown_) {
      window->answer_leave_check(true);
    }
  });
  // Its user may be answering the page's dialog already (its window's close asked): that answer
  // is this check's too. Otherwise a page without a leave check (or without a process) lets go
  // before this returns.
  if (!leave_dialog_shown_) webkit_web_view_try_close(view_);
}

// Main thread. The answer may ask the next page at once, or end the loop; the window stays.
void GtkWebWindow::answer_leave_check(bool leave) {
  auto answer = std::move(leave_answer_);
  leave_answer_ = nullptr;
  if (answer) answer(leave);
}

// The page let go: the quit asking it goes on (the window stays until the loop ends), a
// page-opened window goes (its user or its page closed it).
void GtkWebWindow::on_view_close(WebKitWebView*) {
  leave_dialog_shown_ = false;
  if (leave_answer_) {
    answer_leave_check(true);
  } else if (opened_by_page_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// A page the quit asks may be in a hidden window ("main" closed to the tray): its dialog comes
// forward with it, or the user could never answer it.
void GtkWebWindow::leave_dialog_opened() {
  leave_dialog_shown_ = true;
  if (!leave_answer_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

// The engine says nothing when the user stays; it emits "close" when the user leaves, before the
// page's process answers anything evaluated after the dialog opened. So once that answer is in,
// a check still waiting was answered "Stay".
void GtkWebWindow::leave_dialog_answered(GtkShared& shared, const std::string& label) {
  shared.post([&shared, label] {
    GtkWebWindow* window = shared.find(label);
    if (!window || !window->leave_dialog_shown_) return;
    window->leave_dialog_shown_ = false;
    if (window->leave_answer_) window->answer_leave_check(false);
  });
}

}  // namespace tarn::gtk
