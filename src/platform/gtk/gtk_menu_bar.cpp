// The application's menu bar: a GtkMenuBar with an accelerator group in every decorated window;
// custom items report their identifiers, standard items do what Linux users expect of them.

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_keys.hpp"

namespace tarn::gtk {
namespace {

// Each modifier bit is translated on its own, so the two bit layouts need not agree; Alt is GDK's
// MOD1. add_accelerator compares the resulting mask for equality with the modifiers in
// kCompanionKeys.
GdkModifierType modifiers_for(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & static_cast<unsigned>(Modifier::shift)) mask |= GDK_SHIFT_MASK;
  if (modifiers & static_cast<unsigned>(Modifier::control)) mask |= GDK_CONTROL_MASK;
  if (modifiers & static_cast<unsigned>(Modifier::alt)) mask |= GDK_MOD1_MASK;
  if (modifiers & static_cast<unsigned>(Modifier::super)) mask |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mask);
}

// The usual Linux shortcut of a standard item, if it has one.
std::optional<Shortcut> standard_shortcut(StandardItemKind kind) {
  const unsigned ctrl = static_cast<unsigned>(Modifier::control);
  const unsigned shift = static_cast<unsigned>(Modifier::shift);
  switch (kind) {
    case StandardItemKind::undo:
      // The capital letter does not imply Shift: keysym_for_key lowers "Z" to the keysym of "z",
      // so only the shift bit tells redo from undo.
      return Shortcut{ctrl, "Z"};
    case StandardItemKind::redo:
      return Shortcut{ctrl | shift, "Z"};
    case StandardItemKind::cut:
      return Shortcut{ctrl, "X"};
    case StandardItemKind::copy:
      return Shortcut{ctrl, "C"};
    case StandardItemKind::paste:
      return Shortcut{ctrl, "V"};
    case StandardItemKind::select_all:
      return Shortcut{ctrl, "A"};
    case StandardItemKind::close_window:
      return Shortcut{ctrl, "W"};
    case StandardItemKind::quit:
      return Shortcut{ctrl, "Q"};
    case StandardItemKind::minimize:
      return Shortcut{ctrl, "M"};
    case StandardItemKind::hide:
      return Shortcut{ctrl, "H"};
    case StandardItemKind::toggle_full_screen:
      return Shortcut{0, "F11"};
    default:
      return std::nullopt;
  }
}

// Keys Linux users press for the same command as a browser's, beside the one the menu shows:
// F5 beside Ctrl+R, "+" (Shift+= on most layouts, a key of its own on others) beside Ctrl+=, and
// the keypad's plus, minus and 0.
struct CompanionKey {
  guint keyval;
  GdkModifierType modifiers;
  guint companion;
  GdkModifierType companion_modifiers;
};
// A shortcut may match several rows, and each adds a key: Ctrl+= gains plus without Shift, plus
// with Shift, and the keypad's plus. The keypad's 0 has two rows because it sends KP_Insert when
// Num Lock is off.
constexpr CompanionKey kCompanionKeys[] = {
    {GDK_KEY_r, GDK_CONTROL_MASK, GDK_KEY_F5, GdkModifierType(0)},
    {GDK_KEY_r, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), GDK_KEY_F5, GDK_CONTROL_MASK},
    {GDK_KEY_equal, GDK_CONTROL_MASK, GDK_KEY_plus, GDK_CONTROL_MASK},
    {GDK_KEY_equal, GDK_CONTROL_MASK, GDK_KEY_plus,
     GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
    {GDK_KEY_equal, GDK_CONTROL_MASK, GDK_KEY_KP_Add, GDK_CONTROL_MASK},
    {GDK_KEY_minus, GDK_CONTROL_MASK, GDK_KEY_KP_Subtract, GDK_CONTROL_MASK},
    {GDK_KEY_0, GDK_CONTROL_MASK, GDK_KEY_KP_0, GDK_CONTROL_MASK},
    {GDK_KEY_0, GDK_CONTROL_MASK, GDK_KEY_KP_Insert, GDK_CONTROL_MASK},
};

// Binds the shortcut and then its companions to the item's "activate" signal, so a key press runs
// the same handler as a click. For Ctrl+R the keysym is that of "r" with the control mask, which
// matches the first row and adds plain F5; Ctrl+Shift+R matches the second and adds Ctrl+F5.
void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const Shortcut& shortcut) {
  const guint keyval = keysym_for_key(shortcut.key);
  // A key name without a keysym leaves the item without an accelerator; it can still be clicked.
  if (keyval == 0) return;
  const GdkModifierType modifiers = modifiers_for(shortcut.modifiers);
  gtk_widget_add_accelerator(item, "activate", accel, keyval, modifiers, GTK_ACCEL_VISIBLE);
  for (const auto& key : kCompanionKeys) {
    if (key.keyval != keyval || key.modifiers != modifiers) continue;
    // Without GTK_ACCEL_VISIBLE the companion key works, but the menu goes on showing only the
    // main shortcut.
    gtk_widget_add_accelerator(item, "activate", accel, key.companion, key.companion_modifiers,
                               GtkAccelFlags(0));
  }
}

}  // namespace

// Gives callers outside this file the file-local helper, so their items get the same companion
// keys.
void add_menu_accelerator(GtkWidget* item, GtkAccelGroup* accel, const Shortcut& shortcut) {
  add_accelerator(item, accel, shortcut);
}

// Works once: a second call returns an error and leaves the first menu in place. Decorated windows
// already in windows_ get their bar here.
Result<void> GtkBackend::install_app_menu(const Menu& menu) {
  if (app_menu_) return Error{"the application menu is already installed"};
  app_menu_ = menu;
  // Must come before any bar is built, because make_menu reads each item's enabled state from
  // item_enabled_.
  record_enabled(menu);
  for (auto& [label, native] : windows_) {
    if (native->decorated) add_menu_bar(*native);
  }
  return {};
}

// The state is stored first and then applied to the item's widgets in every window, so bars built
// later start with it too. An identifier that record_enabled never saw is an error.
Result<void> GtkBackend::set_menu_item_enabled(const std::string& item_id, bool enabled) {
  const auto found = item_enabled_.find(item_id);
  if (found == item_enabled_.end()) return Error{"no menu item " + item_id};
  found->second = enabled;
  for (auto& [label, native] : windows_) {
    // One identifier may stand for several widgets in a window, when the menu lists it more than
    // once; all of them change together.
    auto [first, last] = native->menu_items.equal_range(item_id);
    for (auto it = first; it != last; ++it) gtk_widget_set_sensitive(it->second, enabled);
  }
  return {};
}

// Collects the starting state of the custom items at every depth; standard items and separators
// have none to record. If an identifier occurs twice, the later entry's state wins.
void GtkBackend::record_enabled(const Menu& menu) {
  // The lambda has a std::function type so that it can call itself for nested submenus.
  std::function<void(const std::vector<MenuEntry>&)> walk = [&](const auto& entries) {
    for (const auto& entry : entries) {
      if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
        item_enabled_[(*item)->id()] = (*item)->is_enabled();
      } else if (const auto* submenu = std::get_if<Submenu>(&entry)) {
        walk(submenu->entries);
      }
    }
  };
  for (const auto& submenu : menu.submenus) walk(submenu.entries);
}

// Builds one level of the menu and calls itself for submenus, so every level shares the window's
// accelerator group. Custom items are also entered in native.menu_items, where
// set_menu_item_enabled finds them.
GtkWidget* GtkBackend::make_menu(const std::vector<MenuEntry>& entries, GtkAccelGroup* accel,
                                 NativeWindow& native) {
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    if (const auto* item = std::get_if<std::shared_ptr<MenuItem>>(&entry)) {
      const std::string& id = (*item)->id();
      widget = gtk_menu_item_new_with_label((*item)->label().c_str());
      // Read from item_enabled_ rather than from the item, so a bar built after
      // set_menu_item_enabled shows the changed state.
      gtk_widget_set_sensitive(widget, item_enabled_[id]);
      if ((*item)->accelerator()) add_accelerator(widget, accel, *(*item)->accelerator());
      // The identifier is captured by value, because the handler runs long after this loop is
      // over. Without a host the activation is ignored.
      native.signals.connect(widget, "activate", [this, id](GtkMenuItem*) {
        if (host_) host_->menu_event(id);
      });
      native.menu_items.emplace(id, widget);
    } else if (const auto* standard = std::get_if<StandardItem>(&entry)) {
      widget = gtk_menu_item_new_with_label(standard->label.c_str());
      if (auto shortcut = standard_shortcut(standard->kind))
        add_accelerator(widget, accel, *shortcut);
      // The handler keeps a plain pointer to the window's record, so that record must live as long
      // as the connection.
      native.signals.connect(
          widget, "activate",
          [this, window = &native, kind = standard->kind](GtkMenuItem*) { perform(kind, window); });
    } else if (std::holds_alternative<Separator>(entry)) {
      widget = gtk_separator_menu_item_new();
    } else {
      const auto& submenu = std::get<Submenu>(entry);
      widget = gtk_menu_item_new_with_label(submenu.title.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), make_menu(submenu.entries, accel, native));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  return menu;
}

// Needs app_menu_ to be set, since it is dereferenced unchecked; a window that has its bar already
// is left alone.
void GtkBackend::add_menu_bar(NativeWindow& native) {
  if (native.has_menu_bar) return;
  auto accel_group = adopt(gtk_accel_group_new());
  GtkAccelGroup* accel = accel_group.get();
  // The window takes its own reference to the group, so the local one may go when this method
  // returns.
  gtk_window_add_accel_group(native.window, accel);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : app_menu_->submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), make_menu(submenu.entries, accel, native));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // The bar keeps the theme's own background over a window that has a page colour.
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "menubar { background-color: @theme_bg_color; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_box_pack_start(native.content, bar, FALSE, FALSE, 0);
  // Packing puts the bar after the widgets already in the box; position 0 moves it to the top.
  gtk_box_reorder_child(native.content, bar, 0);
  gtk_widget_show_all(bar);
  native.has_menu_bar = true;
  native.menu_bar = bar;
  if (native.page_menu_bar) gtk_widget_hide(bar);  // the page's shows in its place
}

// What the platform does for a standard item, in the window whose menu bar it belongs to.
void GtkBackend::perform(StandardItemKind kind, NativeWindow* native) {
  // Quit and hide concern the whole application, so they are handled before the null check and
  // work without a window.
  if (kind == StandardItemKind::quit) {
    g_application_quit(G_APPLICATION(application_.get()));
    return;
  }
  if (kind == StandardItemKind::hide) {
    // The windows are only hidden: they stay in windows_ and keep their state.
    for (auto& [_, each] : windows_) gtk_widget_hide(GTK_WIDGET(each->window));
    return;
  }
  if (!native) return;
  GtkWindow* window = native->window;
  auto edit = [&](const char* command) {
    // Editing commands go to the web view, which applies them to the page's current focus and
    // selection.
    webkit_web_view_execute_editing_command(native->view, command);
  };
  switch (kind) {
    case StandardItemKind::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItemKind::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItemKind::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItemKind::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItemKind::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItemKind::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItemKind::close_window:
      // Closes as the title bar's button does, through the window's delete-event, so a handler
      // there can still refuse.
      gtk_window_close(window);
      break;
    case StandardItemKind::minimize:
      gtk_window_iconify(window);
      break;
    case StandardItemKind::zoom:
      // Zoom is a toggle: a maximized window goes back to its former size.
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case StandardItemKind::toggle_full_screen: {
      // The full-screen state is read from the GDK window, which is null until the window is
      // realized; it then counts as not full screen, and the request is to enter it.
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
      const bool full =
          gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN);
      if (full)
        gtk_window_unfullscreen(window);
      else
        gtk_window_fullscreen(window);
      break;
    }
    default:
      break;  // no counterpart here
  }
}

}  // namespace tarn::gtk
