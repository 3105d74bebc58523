// Menus a page built: a context menu in its window, and a menu bar in place of the
// application's. Their entries report to the framework as the page's own (page_menu_item), never
// as the application's menu events; the application's menu bar stays as it was underneath, so
// that its item states are intact when it comes back.

#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

gboolean destroy_later(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<void> GtkWebWindow::popup_page_menu(const std::vector<MenuNode>& menu,
                                           std::optional<Point> at) {
  if (!gtk_widget_get_realized(GTK_WIDGET(window_))) return Error{"the window is not shown"};
  if (context_menu_) gtk_widget_destroy(context_menu_);  // one at a time
  GtkWidget* popup = make_menu(menu, nullptr, MenuOwner{label_});
  context_menu_ = popup;
  signals_.connect(popup, "destroy", [this](GtkWidget* widget) {
    if (context_menu_ == widget) context_menu_ = nullptr;
  });
  // Closing the menu comes before its chosen item activates: it goes once the loop is idle.
  connect_signal(popup, "deactivate",
                 [](GtkMenuShell* shell) { g_idle_add(&destroy_later, g_object_ref(shell)); });
  // Its items would answer nothing once the page that asked is gone (another document, a reload,
  // the window closing), so the menu goes with the page. Tied to the popup's life, not the page's.
  connect_signal_while(view_, "load-changed", popup,
                       [popup](WebKitWebView*, WebKitLoadEvent event) {
                         if (event == WEBKIT_LOAD_COMMITTED) gtk_widget_destroy(popup);
                       });
  connect_signal_while(window_, "destroy", popup,
                       [popup](GtkWidget*) { gtk_widget_destroy(popup); });
  // Not attached to the web view: an attached menu is reachable for assistive technologies only
  // through its attach widget, which a web view does not offer; a free one is a toplevel of its
  // own, as a context menu is.
  gtk_widget_show_all(popup);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  int x = 0, y = 0;
  if (at) {
    // The page's coordinates are the web view's; the menu is placed against the window.
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), at->x, at->y, &x, &y);
  } else {
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  }
  // The page asks from a script, not from within a click GTK still holds: the menu gets a
  // press of its own to take its grab with.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(window));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.x = x;
  trigger->button.y = y;
  gdk_event_set_device(trigger, pointer);
  const GdkRectangle rect{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(popup), window, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

Result<void> GtkWebWindow::set_page_menu_bar(const std::optional<PageMenuBar>& bar) {
  // Only windows that carry a menu bar show one, as with the application's own.
  if (bar && !decorated_) return Error{"the window " + label_ + " has no menu bar"};
  if (page_menu_bar_) {
    gtk_widget_destroy(page_menu_bar_);
    page_menu_bar_ = nullptr;
  }
  if (page_accel_) {
    gtk_window_remove_accel_group(window_, page_accel_.get());
    page_accel_.reset();
  }
  if (!bar) {
    if (menu_bar_) gtk_widget_show(menu_bar_);
    return {};
  }
  page_accel_ = adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window_, page_accel_.get());
  page_menu_bar_ = make_menu_bar(bar->menu, page_accel_.get(), MenuOwner{bar->owner});
  if (menu_bar_) gtk_widget_hide(menu_bar_);
  return {};
}

}  // namespace tarn::gtk
