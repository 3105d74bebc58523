// Menus as GTK widgets, the application's and the pages' alike: one builder for menu bars,
// submenus and context menus. Custom items report to whoever the menu belongs to, standard items
// do what Linux users expect of them. The application's menu bar shows in every decorated window.

#include <algorithm>

#include "platform/gtk/gtk_icons.hpp"
#include "platform/gtk/gtk_keys.hpp"
#include "platform/gtk/gtk_shared.hpp"
#include "platform/gtk/gtk_web_window.hpp"

namespace tarn::gtk {
namespace {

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

void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const Shortcut& shortcut) {
  const guint keyval = keysym_for_key(shortcut.key);
  if (keyval == 0) return;
  const GdkModifierType modifiers = modifiers_for(shortcut.modifiers);
  gtk_widget_add_accelerator(item, "activate", accel, keyval, modifiers, GTK_ACCEL_VISIBLE);
  for (const auto& key : kCompanionKeys) {
    if (key.keyval != keyval || key.modifiers != modifiers) continue;
    gtk_widget_add_accelerator(item, "activate", accel, key.companion, key.companion_modifiers,
                               GtkAccelFlags(0));
  }
}

// The entry's text, after its icon when it has one. GtkImageMenuItem is deprecated: the item holds
// a box instead, whose label still shows the item's accelerator and names it for assistive
// technologies.
GtkWidget* labelled(GtkWidget* item, const MenuNode& node) {
  GtkWidget* label = gtk_accel_label_new(node.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  auto pixbuf = node.icon ? icon_pixbuf(*node.icon) : nullptr;
  if (!pixbuf) {
    gtk_container_add(GTK_CONTAINER(item), label);
    return item;
  }
  // Icons may be up to 256 pixels; a menu shows them at its own icon size.
  int side = 16;
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &side, nullptr);
  const int width = gdk_pixbuf_get_width(pixbuf.get());
  const int height = gdk_pixbuf_get_height(pixbuf.get());
  if (width > side || height > side) {
    const double scale = static_cast<double>(side) / std::max(width, height);
    pixbuf = adopt(gdk_pixbuf_scale_simple(pixbuf.get(), std::max(1, int(width * scale)),
                                           std::max(1, int(height * scale)), GDK_INTERP_BILINEAR));
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  return item;
}

}  // namespace

GtkWidget* GtkWebWindow::make_menu_entry(const MenuNode& node, GtkAccelGroup* accel,
                                         const MenuOwner& owner) {
  GtkWidget* widget = nullptr;
  switch (node.kind) {
    case MenuNode::Kind::separator:
      return gtk_separator_menu_item_new();
    case MenuNode::Kind::submenu:
      widget = labelled(gtk_menu_item_new(), node);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), make_menu(node.children, accel, owner));
      gtk_widget_set_sensitive(widget, node.enabled);
      return widget;
    case MenuNode::Kind::standard:
      widget = labelled(gtk_menu_item_new(), node);
      gtk_widget_set_sensitive(widget, node.enabled);
      // The application's menus carry the usual keys; a page's only those it set itself.
      if (accel && owner.is_application()) {
        if (auto shortcut = standard_shortcut(node.standard))
          add_accelerator(widget, accel, *shortcut);
      }
      signals_.connect(widget, "activate",
                       [this, kind = node.standard](GtkMenuItem*) { perform(kind); });
      return widget;
    case MenuNode::Kind::check:
      widget = labelled(gtk_check_menu_item_new(), node);
      // Before the handler: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), node.checked);
      break;
    case MenuNode::Kind::item:
      widget = labelled(gtk_menu_item_new(), node);
      break;
  }
  gtk_widget_set_sensitive(widget, node.enabled);
  if (accel && node.accelerator) add_accelerator(widget, accel, *node.accelerator);
  if (owner.is_application()) {
    menu_items_.emplace(node.id, widget);
    signals_.connect(widget, "activate",
                     [&shared = shared_, id = node.id, window = label_](GtkMenuItem*) {
                       if (shared.host) shared.host->menu_event(id, window);
                     });
  } else {
    // The report waits for the loop: the framework may rebuild the very menu the item is in.
    signals_.connect(widget, "activate",
                     [&shared = shared_, page = owner.page, rid = node.rid](GtkMenuItem*) {
                       shared.post([&shared, page, rid] {
                         if (shared.host) shared.host->page_menu_item(page, rid);
                       });
                     });
  }
  return widget;
}

GtkWidget* GtkWebWindow::make_menu(const std::vector<MenuNode>& menu, GtkAccelGroup* accel,
                                   const MenuOwner& owner) {
  GtkWidget* widget = gtk_menu_new();
  if (accel) gtk_menu_set_accel_group(GTK_MENU(widget), accel);
  for (const auto& node : menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), make_menu_entry(node, accel, owner));
  }
  return widget;
}

GtkWidget* GtkWebWindow::make_menu_bar(const std::vector<MenuNode>& menu, GtkAccelGroup* accel,
                                       const MenuOwner& owner) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& node : menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), make_menu_entry(node, accel, owner));
  }
  gtk_box_pack_start(content_, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(content_, bar, 0);
  gtk_widget_show_all(bar);
  return bar;
}

// Only decorated windows carry a menu bar; one is added once the application has installed its.
void GtkWebWindow::add_menu_bar() {
  if (has_menu_bar_ || !decorated_ || !shared_.app_menu) return;
  auto accel_group = adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(window_, accel_group.get());
  GtkWidget* bar = make_menu_bar(*shared_.app_menu, accel_group.get(), MenuOwner{});
  // The bar keeps the theme's own background over a window that has a page colour.
  auto css = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), "menubar { background-color: @theme_bg_color; }", -1,
                                  nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  has_menu_bar_ = true;
  menu_bar_ = bar;
  if (page_menu_bar_) gtk_widget_hide(bar);  // the page's shows in its place
}

void GtkWebWindow::set_menu_item_enabled(const std::string& item_id, bool enabled) {
  auto [first, last] = menu_items_.equal_range(item_id);
  for (auto it = first; it != last; ++it) gtk_widget_set_sensitive(it->second, enabled);
}

// What the platform does for a standard item, in the window whose menu bar it belongs to.
void GtkWebWindow::perform(StandardItemKind kind) {
  if (shared_.perform_for_application(kind)) return;
  GtkWindow* window = window_;
  auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(view_, command); };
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
      gtk_window_close(window);
      break;
    case StandardItemKind::minimize:
      gtk_window_iconify(window);
      break;
    case StandardItemKind::zoom:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      break;
    case StandardItemKind::toggle_full_screen: {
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
