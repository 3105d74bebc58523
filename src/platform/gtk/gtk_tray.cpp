// The tray icon as a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem), with its
// menu exported as com.canonical.dbusmenu: the panel that draws the icon and the menu is another
// process, so this is GIO only. The item registers with org.kde.StatusNotifierWatcher whenever
// one appears on the bus (before us, later, or again after a restart); while there is none the
// item waits and the application runs on.

#include "platform/gtk/gtk_tray.hpp"

#include <unistd.h>

#include <set>

#include "framework/markup.hpp"
#include "platform/gtk/gtk_icons.hpp"

namespace tarn::gtk {
namespace {

// Both paths are the same for every item, which is why two items cannot share one connection: the
// second export at the same path would be refused.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Hosts do not recolour a pixmap to suit the panel as macOS does with a template image; a mid
// grey stays readable on light and dark panels alike.
constexpr guint8 kTemplateGrey = 0x88;

// GIO checks an incoming call against this description before it reaches item_call or menu_call,
// so the handlers can unpack their parameters with fixed format strings. A type changed here must
// change in the matching g_variant_get or g_variant_new too.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/><arg name="guide" type="s"/>
    </signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/><arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)XML";

// Parsed once; lives as long as the process.
GDBusInterfaceInfo* interface_info(const char* name) {
  // The returned interface belongs to this node, so callers must not release it. The interface
  // names in the XML have to equal kItemInterface and kMenuInterface, since publish looks them up
  // by those constants.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(node, name);
}

// One entry of the exported menu; its dbusmenu identifier is its index, the root is 0.
struct ExportedEntry {
  MenuNode node;  // its entries are `children`, by index
  bool root = false;
  std::vector<int> children;
  std::vector<std::uint8_t> icon_png;  // encoded once, sent with every layout that asks
};

// Flattens the tree depth first, giving each node the next free index before its children. A menu
// of Open, Recent (A, B) and Quit becomes 1 Open, 2 Recent, 3 A, 4 B, 5 Quit; the root then lists
// 1, 2, 5 and entry 2 lists 3, 4.
void add_entries(const std::vector<MenuNode>& menu, int parent,
                 std::vector<ExportedEntry>& entries) {
  for (const auto& node : menu) {
    ExportedEntry entry;
    entry.node = node;
    // The recursion below walks the original `node`, so the copy can drop its subtree; otherwise
    // every level would carry a second copy of everything under it.
    entry.node.children.clear();
    if (node.icon && node.kind != MenuNode::Kind::separator) entry.icon_png = icon_png(*node.icon);
    entry.node.icon.reset();
    // Taken before the push, the size is exactly the index the new entry will get.
    const int id = static_cast<int>(entries.size());
    entries.push_back(std::move(entry));
    // The parent is looked up by index after the push because push_back may move the whole vector;
    // a reference to the parent kept from before would dangle.
    entries[static_cast<std::size_t>(parent)].children.push_back(id);
    add_entries(node.children, id, entries);
  }
}

std::vector<ExportedEntry> exported_menu(const std::vector<MenuNode>& menu) {
  // The root entry exists even for an empty menu, so index 0 is valid whenever a host asks for the
  // layout.
  std::vector<ExportedEntry> entries(1);
  entries[0].root = true;
  add_entries(menu, 0, entries);
  return entries;
}

// The node's dbusmenu properties, all of them or only the `wanted` ones.
GVariant* node_properties(const ExportedEntry& entry, const std::set<std::string>& wanted) {
  // An empty `wanted` means no filter. The result is a floating variant, which the caller has to
  // sink or hand to a container that does.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (wanted.empty() || wanted.count(name)) {
      g_variant_builder_add(&builder, "{sv}", name, value);
    } else {
      // A value that is filtered out is still floating and belongs to nobody; sinking it and
      // dropping that reference frees it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  // dbusmenu reads "_" as the mark of a mnemonic; a label is shown as written.
  const MenuNode& node = entry.node;
  // The root is tested by its flag because its node is default-built and its kind carries no
  // meaning. It gets no label, only the mark that it has children.
  if (entry.root || node.kind == MenuNode::Kind::submenu) {
    if (!entry.root) add("label", g_variant_new_string(literal_mnemonic_label(node.text).c_str()));
    add("children-display", g_variant_new_string("submenu"));
  } else if (node.kind == MenuNode::Kind::separator) {
    add("type", g_variant_new_string("separator"));
  } else {
    add("label", g_variant_new_string(literal_mnemonic_label(node.text).c_str()));
    add("enabled", g_variant_new_boolean(node.enabled));
    if (node.kind == MenuNode::Kind::check) {
      add("toggle-type", g_variant_new_string("checkmark"));
      add("toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
    }
  }
  if (!entry.icon_png.empty()) {
    // The bytes are copied into the variant, so the reply stays valid when a later update replaces
    // the entries.
    add("icon-data", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.icon_png.data(),
                                               entry.icon_png.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

// (ia{sv}av): the node and its children down to `depth` levels (-1: all).
GVariant* node_layout(const std::vector<ExportedEntry>& nodes, int id, int depth,
                      const std::set<std::string>& wanted) {
  const ExportedEntry& node = nodes[static_cast<std::size_t>(id)];
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 still describes the node itself but leaves its child list empty. With depth 1 from the
  // root, the top entries appear with their properties while a submenu among them shows no
  // children yet; -1 is passed on unchanged and so never runs out.
  if (depth != 0) {
    for (const int child : node.children) {
      g_variant_builder_add(&children, "v",
                            node_layout(nodes, child, depth < 0 ? -1 : depth - 1, wanted));
    }
  }
  // g_variant_new ends the `children` builder itself, while the property dictionary is already a
  // finished variant and is taken over through the @ in the format.
  return g_variant_new("(i@a{sv}av)", id, node_properties(node, wanted), &children);
}

// A null or empty list gives an empty set, which node_properties takes as a request for all
// properties.
std::set<std::string> name_set(const gchar* const* names) {
  std::set<std::string> out;
  for (; names && *names; ++names) out.insert(*names);
  return out;
}

// Status item hosts read ARGB32 in network byte order. A template image keeps only its alpha.
GVariant* icon_pixmaps(const std::optional<Image>& icon, bool as_template) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  // Without an icon, or with one of no pixels, the result is an empty array of the right type
  // rather than null, so the property can still be answered.
  const std::size_t pixels = icon ? pixel_count(*icon) : 0;
  if (pixels > 0) {
    std::vector<guint8> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
      const guint8* rgba = &icon->rgba[i * 4];
      // Alpha moves from last to first. The RGBA bytes 10 20 30 80 (hex) become 80 10 20 30, or 80
      // 88 88 88 for a template image.
      argb[i * 4] = rgba[3];
      for (int c = 0; c < 3; ++c) argb[i * 4 + 1 + c] = as_template ? kTemplateGrey : rgba[c];
    }
    g_variant_builder_add(
        &builder, "(ii@ay)", static_cast<gint32>(icon->size.width),
        static_cast<gint32>(icon->size.height),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() {
  // An array with no elements has nothing to infer its type from, so the element type is spelled
  // out.
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// One icon on the bus, either the application's or a page's; page_rid tells which. GIO holds the
// address of this object as callback data from publish until the destructor, so it lives on the
// heap and must not be copied or moved.
struct Tray::StatusItem {
  const TrayHost* owner = nullptr;
  GObjectPtr<GDBusConnection> connection;
  bool own_connection = false;  // a page's item: its own connection, closed with it
  std::string window;           // a page's item: the window whose page made it
  std::uint64_t page_rid = 0;   // a page's item: its resource id; 0 for the application's
  bool visible = true;
  TraySettings settings;
  std::vector<ExportedEntry> nodes;
  // Grows with every announce and goes out with each layout, so a host can tell whether the layout
  // it holds is older than the one last announced.
  guint32 revision = 1;
  std::string bus_name;
  // Zero means not registered. The destructor relies on that to undo an item whose publish stopped
  // halfway.
  guint item_object = 0, menu_object = 0, name_owner = 0, watcher_watch = 0;
  bool name_acquired = false, watcher_present = false;

  // The callbacks are withdrawn first, since they hold a pointer to this object, and the
  // connection is closed last because the steps before it still use it. Only a page item's
  // connection is closed; the application's is shared with other users and merely loses a
  // reference.
  ~StatusItem() {
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (name_owner) g_bus_unown_name(name_owner);
    if (menu_object) g_dbus_connection_unregister_object(connection.get(), menu_object);
    if (item_object) g_dbus_connection_unregister_object(connection.get(), item_object);
    if (own_connection) g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
  }

  void emit(const char* path, const char* interface, const char* signal,
            GVariant* parameters = nullptr) {
    // With no destination the signal goes to whoever listens on the bus. Floating `parameters` are
    // consumed by the call, so callers build them inline and do not free them.
    g_dbus_connection_emit_signal(connection.get(), nullptr, path, interface, signal, parameters,
                                  nullptr);
  }

  void update(const TraySettings& tray) {
    settings = tray;
    nodes = exported_menu(settings.menu);
    announce();
  }

  void update(const PageTraySettings& tray) {
    // Read before the new settings overwrite it, so that NewStatus goes out only when the
    // visibility really changed.
    const bool was_visible = visible;
    settings = tray.item;
    visible = tray.visible;
    nodes = exported_menu(settings.menu);
    announce();
    if (visible != was_visible)
      emit(kItemPath, kItemInterface, "NewStatus",
           g_variant_new("(s)", visible ? "Active" : "Passive"));
  }

  // Call it after `settings` and `nodes` are replaced: the label signal carries the title itself,
  // and the others make hosts read the properties and the layout back. The revision rises first,
  // so the number in LayoutUpdated is the one GetLayout will return; the first update announces 2.
  // Parent 0 declares the whole menu changed.
  void announce() {
    ++revision;
    emit(kItemPath, kItemInterface, "NewTitle");
    emit(kItemPath, kItemInterface, "NewIcon");
    emit(kItemPath, kItemInterface, "NewToolTip");
    emit(kItemPath, kItemInterface, "XAyatanaNewLabel",
         g_variant_new("(ss)", settings.title.value_or("").c_str(), ""));
    emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
  }

  // Needs both our name and a watcher; whichever comes second asks.
  void register_with_watcher() {
    // Both on_name_acquired and on_watcher_appeared come through here, and the earlier one stops
    // at this test. When the watcher restarts, the name is still held, so its reappearance alone
    // is enough to register again.
    if (!name_acquired || !watcher_present) return;
    // A watcher that refuses or vanishes meanwhile is not retried: the next one to appear is
    // asked again.
    g_dbus_connection_call(
        connection.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          // No item pointer is passed to this callback, so the item may be destroyed while the
          // call is under way. The reply has no use beyond being freed, and an error is dropped.
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (reply) g_variant_unref(reply);
        },
        nullptr);
  }

  void report(TrayIconEvent event) {
    // The host is fetched for each event since it is null until the loop runs; a click before that
    // is dropped.
    BackendHost* host = owner->host();
    if (!host) return;
    if (page_rid) {
      host->page_tray_event(window, page_rid, event);
      return;
    }
    const std::string id = settings.id;  // a listener may give the item new settings
    host->tray_icon_event(id, event);
  }

  // The root does not count as known because it cannot be clicked. Requests that may name the root
  // test for 0 separately; a negative id is rejected before the cast to an unsigned size.
  bool known(int id) const { return id > 0 && static_cast<std::size_t>(id) < nodes.size(); }

  // A click on a menu entry, after the caller has had its answer.
  void activate(int id) {
    // Checked again although the callers have done so: in an EventGroup with two clicks, the first
    // may have led to a shorter menu before the second gets here.
    if (!known(id)) return;
    const MenuNode& node = nodes[static_cast<std::size_t>(id)].node;
    BackendHost* host = owner->host();
    // The host may be drawing an older layout, so a click can arrive for an entry that has been
    // disabled since.
    if (!node.enabled || !host) return;
    switch (node.kind) {
      case MenuNode::Kind::item:
      case MenuNode::Kind::check:
        // A page's entries report to that page only. Either report may change this very menu.
        if (page_rid) {
          // The string is copied because the receiver may change the item while it runs. `node`
          // refers into `nodes`, which an update replaces, so it must not be read after either
          // report.
          host->page_menu_item(std::string(window), node.rid);
        } else {
          host->menu_event(std::string(node.id), "");
        }
        break;
      case MenuNode::Kind::standard:
        // Quit may end the process: the answer to the click goes out first.
        g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
        owner->perform(node.standard);
        break;
      // Separators and submenus have no action of their own.
      default:
        break;
    }
  }

  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError** error, gpointer data) {
    const auto* self = static_cast<StatusItem*>(data);
    // Answers come from the current settings at the time of the request, so an update needs no
    // cached replies to be refreshed, only the signals from announce.
    const TraySettings& tray = self->settings;
    const std::string_view property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(tray.id.c_str());
    // The title property carries the application's name; the text set as the tray's title is shown
    // beside the icon and goes out as XAyatanaLabel below.
    if (property == "Title") {
      const char* application = g_get_application_name();
      return g_variant_new_string(application ? application : "");
    }
    if (property == "Status") return g_variant_new_string(self->visible ? "Active" : "Passive");
    if (property == "WindowId") return g_variant_new_int32(0);
    // The icon is sent as pixels through IconPixmap, so the properties that would name a themed
    // icon stay empty.
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName" ||
        property == "XAyatanaLabelGuide") {
      return g_variant_new_string("");
    }
    if (property == "IconPixmap") return icon_pixmaps(tray.icon, tray.icon_as_template);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
    if (property == "ToolTip") {
      // The four fields are icon name, icon pixels, title and description. The tooltip text takes
      // the title field and the rest stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tray.tooltip.value_or("").c_str(),
                           "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(tray.menu_on_left_click);
    if (property == "Menu") return g_variant_new_object_path(kMenuPath);
    if (property == "XAyatanaLabel") return g_variant_new_string(tray.title.value_or("").c_str());
    // GIO expects the error to be set whenever a getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Hosts show the menu themselves on a secondary click; what reaches the application is the
  // click, as an icon event.
  static void item_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    // None of the item's methods has an out argument, so one empty reply suits them all. It goes
    // out before the event is reported, so the panel does not wait for the application's
    // listeners; the invocation is used up here and must not be touched afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string_view name = method;
    TrayIconEvent event;
    if (name == "Activate") {
      event.button = MouseButton::left;
    } else if (name == "SecondaryActivate") {
      event.button = MouseButton::middle;
    } else if (name == "ContextMenu") {
      event.button = MouseButton::right;
    } else {
      return;  // scrolling over the icon means nothing here
    }
    self->report(event);
  }

  static GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* name, GError** error, gpointer) {
    const std::string_view property = name;
    if (property == "Version") return g_variant_new_uint32(3);
    if (property == "TextDirection") return g_variant_new_string("ltr");
    if (property == "Status") return g_variant_new_string("normal");
    if (property == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void menu_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    const std::string_view name = method;
    // Answers the call with an error. The invocation is used up by that, so each caller returns at
    // once; every path through menu_call has to answer exactly once.
    auto unknown = [&](int id) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu entry %d", id);
    };
    if (name == "GetLayout") {
      gint32 parent = 0, depth = 0;
      const gchar** names = nullptr;
      // This format allocates the array but borrows the strings from `parameters`, hence the plain
      // g_free once name_set has copied them.
      g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
      const auto wanted = name_set(names);
      g_free(names);
      if (parent != 0 && !self->known(parent)) return unknown(parent);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", self->revision,
                                    node_layout(self->nodes, parent, depth, wanted)));
    } else if (name == "GetGroupProperties") {
      GVariant* ids = nullptr;
      const gchar** names = nullptr;
      g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
      const auto wanted = name_set(names);
      g_free(names);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gsize count = 0;
      const auto* asked =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      // No identifiers asks for every entry.
      std::vector<int> entries(asked, asked + count);
      // `count` does not change in the loop, so it either adds every entry, the root included, or
      // does nothing when the host named some.
      for (std::size_t id = 0; count == 0 && id < self->nodes.size(); ++id) {
        entries.push_back(static_cast<int>(id));
      }
      // `asked` points into `ids`, so this release has to wait until the identifiers are copied
      // into `entries`.
      g_variant_unref(ids);
      for (const int id : entries) {
        // An identifier from an outdated layout is left out of the answer rather than failing the
        // whole group.
        if (id != 0 && !self->known(id)) continue;
        g_variant_builder_add(&out, "(i@a{sv})", id,
                              node_properties(self->nodes[static_cast<std::size_t>(id)], wanted));
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const gchar* property = nullptr;
      g_variant_get(parameters, "(i&s)", &id, &property);
      if (id != 0 && !self->known(id)) return unknown(id);
      // Building the dictionary with a single wanted name reuses the rules of node_properties, so
      // a property that does not apply to this entry is simply absent. Asking a plain item for
      // toggle-state therefore ends in the error below.
      GVariant* properties = g_variant_ref_sink(
          node_properties(self->nodes[static_cast<std::size_t>(id)], {property}));
      // The lookup returns a reference of its own, which keeps the value alive after the
      // dictionary is released.
      GVariant* value = g_variant_lookup_value(properties, property, nullptr);
      g_variant_unref(properties);
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "menu entry %d has no property %s", id, property);
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@v)", g_variant_new_variant(value)));
      g_variant_unref(value);
    } else if (name == "Event") {
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* event_data = nullptr;
      guint32 timestamp = 0;
      g_variant_get(parameters, "(i&svu)", &id, &event, &event_data, &timestamp);
      g_variant_unref(event_data);
      if (!self->known(id)) return unknown(id);
      // Compared before the reply because `event` is borrowed from `parameters`, which must not be
      // relied on once the invocation has been answered.
      const bool clicked = std::string_view(event) == "clicked";
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (clicked) self->activate(id);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(parameters, "(a(isvu))", &events);
      std::vector<int> clicked;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const gchar* event = nullptr;
      GVariant* event_data = nullptr;
      guint32 timestamp = 0;
      // g_variant_iter_loop releases event_data on each turn, so it is not unreferenced here, and
      // leaving the loop early would leak it. With five entries (0 to 4), clicks on 2 and 9 and a
      // hover on 3 give `clicked` {2} and `errors` [9]; the hover is ignored.
      while (g_variant_iter_loop(events, "(i&svu)", &id, &event, &event_data, &timestamp)) {
        if (!self->known(id)) {
          g_variant_builder_add(&errors, "i", id);
        } else if (std::string_view(event) == "clicked") {
          clicked.push_back(id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      for (const int entry : clicked) self->activate(entry);
    } else if (name == "AboutToShow") {
      // The exported menu is always up to date, as update announces every change through
      // LayoutUpdated, so no entry needs a refresh before it is shown.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      GVariant* ids = nullptr;
      g_variant_get(parameters, "(@ai)", &ids);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gsize count = 0;
      const auto* asked =
          static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
      // Only unknown identifiers are collected, with the root accepted. The list of needed updates
      // in the reply stays empty for the same reason as in AboutToShow.
      for (gsize i = 0; i < count; ++i) {
        if (asked[i] != 0 && !self->known(asked[i])) g_variant_builder_add(&errors, "i", asked[i]);
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                        g_variant_builder_end(&errors)));
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
    }
  }

  static void on_name_acquired(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    self->name_acquired = true;
    self->register_with_watcher();
  }

  static void on_name_lost(GDBusConnection*, const char*, gpointer data) {
    // GIO also calls this when the name could not be taken at all. With the flag down, a watcher
    // that appears is not given a name this item does not own.
    static_cast<StatusItem*>(data)->name_acquired = false;
  }

  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* self = static_cast<StatusItem*>(data);
    self->watcher_present = true;
    self->register_with_watcher();
  }

  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    // Keeps a name acquired later from being sent to a watcher that has gone; the next one to
    // appear raises the flag again.
    static_cast<StatusItem*>(data)->watcher_present = false;
  }
};

// Defined here because StatusItem is complete only in this file, while the header's unique_ptr
// members need a deleter that can be named without it.
void Tray::StatusItemDelete::operator()(StatusItem* item) const {
  delete item;
}

Tray::Tray(TrayHost owner) : owner_(std::move(owner)) {}

// Members go in reverse order of declaration, so the items are destroyed before owner_, to which
// each of them holds a pointer.
Tray::~Tray() = default;

Result<void> Tray::set(const TraySettings& tray, GDBusConnection* bus) {
  if (status_item_) {
    // One item per process: a host finds an item by its bus name at one fixed object path.
    if (status_item_->settings.id != tray.id) {
      return Error{"a tray icon is shown already (`" + status_item_->settings.id +
                   "`); there is one per application here"};
    }
    status_item_->update(tray);
    return {};
  }
  // The bus matters only for the first call; later updates go through the connection the item
  // already holds.
  if (!bus) return Error{"no session bus"};

  Item item(new StatusItem);
  item->owner = &owner_;
  // GObjectPtr gives up one reference when the item goes, so one is added for it here and the
  // caller keeps its own.
  item->connection.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  item->settings = tray;
  item->nodes = exported_menu(tray.menu);
  // For process 4242 the name is org.kde.StatusNotifierItem-4242-1; page items count on from 2, so
  // the names do not collide.
  item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // On failure `item` is destroyed on the way out, which undoes whatever publish had registered,
  // and status_item_ stays empty so that a later call can try again.
  if (auto published = publish(*item); !published) return published;
  status_item_ = std::move(item);
  return {};
}

// Hosts find an item by its bus name at the fixed object paths, so a page's item gets a
// connection of its own (a name of its own) rather than other paths on the application's.
Result<void> Tray::set_page(std::uint64_t rid, const std::string& label,
                            const std::optional<PageTraySettings>& tray, GDBusConnection* bus) {
  const auto found = page_items_.find(rid);
  if (!tray) {
    // Removing the item closes its connection too. A rid that has no item is no error.
    if (found != page_items_.end()) page_items_.erase(found);
    return {};
  }
  if (found != page_items_.end()) {
    found->second->update(*tray);
    return {};
  }
  // `bus` only shows that a session bus exists; the item does not use this connection but opens
  // another one below.
  if (!bus) return Error{"no session bus"};
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return Error{"no session bus"};
  ErrorSlot error;
  GDBusConnection* own = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  if (!own) return Error{error.message("the session bus could not be reached")};

  Item item(new StatusItem);
  item->owner = &owner_;
  // The new connection already comes with one reference, which is handed over here, so unlike in
  // set none is added. own_connection is raised before publish, so a failure there closes the
  // connection as well.
  item->connection.reset(own);
  item->own_connection = true;
  item->window = label;
  item->page_rid = rid;
  item->settings = tray->item;
  item->visible = tray->visible;
  item->nodes = exported_menu(tray->item.menu);
  // The counter moves on even when publish fails, so a number is not used twice by this Tray.
  item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                   std::to_string(next_page_item_++);
  if (auto published = publish(*item); !published) return published;
  page_items_.emplace(rid, std::move(item));
  return {};
}

// Exports the item and its menu, takes its bus name and looks out for a watcher.
Result<void> Tray::publish(StatusItem& published) {
  StatusItem* item = &published;
  GDBusConnection* bus = item->connection.get();

  // The empty third slot is the property setter; the properties are declared read-only.
  static const GDBusInterfaceVTable item_vtable = {
      &StatusItem::item_call, &StatusItem::item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {
      &StatusItem::menu_call, &StatusItem::menu_property, nullptr, {}};
  ErrorSlot error;
  // Both objects are exported before the name is requested, so a host that hears of the name finds
  // the paths answering. The id is 0 on failure, which the destructor skips.
  item->item_object = g_dbus_connection_register_object(
      bus, kItemPath, interface_info(kItemInterface), &item_vtable, item, nullptr, error.out());
  if (!item->item_object) return Error{error.message("the status item could not be exported")};
  item->menu_object = g_dbus_connection_register_object(
      bus, kMenuPath, interface_info(kMenuInterface), &menu_vtable, item, nullptr, error.out());
  if (!item->menu_object) return Error{error.message("the tray menu could not be exported")};

  // If another connection owns the name, the request fails at once through on_name_lost instead of
  // waiting in line. That outcome arrives later from the main loop, so publish succeeds even then,
  // and the item stays unregistered.
  item->name_owner = g_bus_own_name_on_connection(
      bus, item->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      &StatusItem::on_name_acquired, &StatusItem::on_name_lost, item, nullptr);
  // The watch reports the present state first, so a watcher that was running before us is found
  // the same way as one that starts later.
  item->watcher_watch = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &StatusItem::on_watcher_appeared,
      &StatusItem::on_watcher_vanished, item, nullptr);
  return {};
}

}  // namespace tarn::gtk
