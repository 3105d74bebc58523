/*
 * Keeps the menus and tray items that pages build, and answers the page commands that make, change
 * and show them. Records sit in a table by window label and resource id, and menus name their
 * entries by id, so one submenu can appear in several places. Commands that edit an existing item
 * change the table and then call refresh, which expands the ids into plain trees for the backend.
 * Choices and clicks come back as a label and an id, are looked up again, and become events for
 * the page that built the item.
 */
#include "framework/page_menus.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "framework/app_core.hpp"

namespace tarn {

// ---- The table -----------------------------------------------------------------------------

namespace {

// A menu counts too: build gives `Menu` the submenu kind and tells it apart only by is_menu.
bool holds_entries(const PageMenuNode& node) {
  return node.kind == MenuNode::Kind::submenu;
}

}  // namespace

// The limit covers the window's nodes and trays together, since count adds both. The record goes
// in unconnected; insert links it to a parent afterwards.
Result<void> PageMenus::add(const std::string& label, std::uint64_t rid, PageMenuNode node) {
  if (count(label) >= kMaxPageMenuResources) return Error{"too many menu resources"};
  windows_[label].nodes.emplace(rid, std::move(node));
  return {};
}

// A tray has to pass two limits: the one it shares with the window's menu nodes, then the one on
// trays alone. Whether its identifier is free is not checked here; tray_new asks tray_id_taken
// first.
Result<void> PageMenus::add_tray(const std::string& label, std::uint64_t rid, PageTray tray) {
  if (count(label) >= kMaxPageMenuResources) return Error{"too many menu resources"};
  if (trays(label).size() >= kMaxPageTrays) return Error{"too many tray icons"};
  windows_[label].trays.emplace(rid, std::move(tray));
  return {};
}

// Looks only among the resources of `label`, so an id made by another window is not found. The
// pointer leads into the table: it must not be used once the node is closed or its window
// forgotten.
PageMenuNode* PageMenus::node(const std::string& label, std::uint64_t rid) {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return nullptr;
  const auto found = window->second.nodes.find(rid);
  return found == window->second.nodes.end() ? nullptr : &found->second;
}

PageTray* PageMenus::tray(const std::string& label, std::uint64_t rid) {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return nullptr;
  const auto found = window->second.trays.find(rid);
  return found == window->second.trays.end() ? nullptr : &found->second;
}

// Answers for one window and returns the first match; tray_new refuses identifiers in use, so the
// trays it makes have at most one.
std::optional<std::uint64_t> PageMenus::tray_by_id(const std::string& label,
                                                   std::string_view id) const {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return std::nullopt;
  for (const auto& [rid, tray] : window->second.trays) {
    if (tray.settings.item.id == id) return rid;
  }
  return std::nullopt;
}

// Asks across all windows, because tray_new wants an identifier to be unique among every page's
// trays, not just the caller's.
bool PageMenus::tray_id_taken(std::string_view id) const {
  for (const auto& [label, window] : windows_) {
    if (tray_by_id(label, id)) return true;
  }
  return false;
}

// Walks down from `from` through the entries with an explicit stack. `from` itself is the first id
// compared, so from == to counts as reached, which is how a submenu placed directly in itself is
// caught.
bool PageMenus::reaches(const WindowResources& window, std::uint64_t from, std::uint64_t to) const {
  // A submenu may sit in several places, so the walk keeps what it has seen: without that, a
  // chain of submenus each holding the next twice would take exponential time.
  std::set<std::uint64_t> seen;
  std::vector<std::uint64_t> pending{from};
  while (!pending.empty()) {
    const std::uint64_t rid = pending.back();
    pending.pop_back();
    if (rid == to) return true;
    if (!seen.insert(rid).second) continue;
    const auto found = window.nodes.find(rid);
    if (found == window.nodes.end()) continue;
    pending.insert(pending.end(), found->second.entries.begin(), found->second.entries.end());
  }
  return false;
}

Result<void> PageMenus::insert(const std::string& label, std::uint64_t parent, std::size_t position,
                               std::uint64_t child) {
  PageMenuNode* into = node(label, parent);
  PageMenuNode* item = node(label, child);
  if (!into || !item) return Error{"resource not found"};
  if (!holds_entries(*into)) return Error{"only a menu or a submenu holds items"};
  if (item->is_menu) return Error{"a menu cannot be an item"};
  // Asks whether the parent already lies somewhere below the child. With 5 holding 6, putting 5
  // into 6 walks from 5, meets 6 and is refused. A loop let in here would make expand recurse
  // until its budget ran out.
  if (reaches(windows_[label], child, parent)) return Error{"a submenu cannot hold itself"};
  auto& children = into->entries;
  // A position past the end means the end, so SIZE_MAX appends: with three entries, min(SIZE_MAX,
  // 3) is 3. The same child may be inserted more than once.
  children.insert(
      children.begin() + static_cast<std::ptrdiff_t>(std::min(position, children.size())), child);
  return {};
}

// Tells three outcomes apart: an error when an id is unknown or the parent cannot hold entries,
// false when the child is not in the parent, true when it was taken out. The child's own record
// stays in the table and can be placed again.
Result<bool> PageMenus::remove(const std::string& label, std::uint64_t parent,
                               std::uint64_t child) {
  PageMenuNode* from = node(label, parent);
  if (!from || !node(label, child)) return Error{"resource not found"};
  if (!holds_entries(*from)) return Error{"only a menu or a submenu holds items"};
  // Only the first occurrence goes; a child listed twice keeps its second place.
  const auto found = std::find(from->entries.begin(), from->entries.end(), child);
  if (found == from->entries.end()) return false;
  from->entries.erase(found);
  return true;
}

// Frees one resource together with the references to it: entries of other nodes, the window menu,
// the application menu and tray menus. Commands such as menu_items rely on this when they
// dereference a child without checking. The entries of a closed submenu are not closed with it;
// they stay as resources of their own.
bool PageMenus::close(const std::string& label, std::uint64_t rid) {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return false;
  auto& resources = window->second;
  // Ids come from one counter and are not reused, so an id that matched a tray cannot also be a
  // node. Nothing in the table refers to a tray by id, so there is nothing more to clear.
  if (resources.trays.erase(rid)) return true;
  if (!resources.nodes.erase(rid)) return false;
  for (auto& [_, other] : resources.nodes) std::erase(other.entries, rid);
  if (resources.window_menu == rid) resources.window_menu.reset();
  if (app_menu && app_menu->label == label && app_menu->rid == rid) app_menu.reset();
  for (auto& [_, tray] : resources.trays) {
    if (tray.menu == rid) tray.menu.reset();
  }
  return true;
}

// Drops the window's resources without going through close. References between them vanish with
// the record; only app_menu lives outside it and has to be cleared here. Taking trays and bars off
// the screen is left to page_menus_released.
void PageMenus::forget(const std::string& label) {
  windows_.erase(label);
  if (app_menu && app_menu->label == label) app_menu.reset();
}

// Copies the entries of `node`, depth first, into a tree that no longer refers to the table.
// `budget` is shared by the whole tree and counts places, not resources: a submenu with 10 items
// shown in two places costs 22.
Result<void> PageMenus::expand(const WindowResources& window, const PageMenuNode& node,
                               std::vector<MenuNode>& out, std::size_t& budget) const {
  for (const std::uint64_t rid : node.entries) {
    const auto found = window.nodes.find(rid);
    if (found == window.nodes.end()) continue;
    // Tested before an entry is taken, so exactly kMaxShownMenuEntries entries still fit. The
    // budget also bounds the work, as submenus that each hold the next one twice double the tree
    // at every level.
    if (budget == 0) return Error{"the menu is too large to show"};
    --budget;
    const PageMenuNode& child = found->second;
    MenuNode entry = child;  // its own fields; its entries follow, expanded
    entry.rid = rid;
    if (holds_entries(child)) {
      // An error from below leaves `out` partly filled; entries discards it and returns only the
      // error.
      if (auto inner = expand(window, child, entry.children, budget); !inner) return inner;
    }
    out.push_back(std::move(entry));
  }
  return {};
}

// Serves as the validity test for menu ids as well: set_as_menu_bar and tray_menu call it just to
// see whether it succeeds. It refuses an unknown id, a node that cannot hold entries and a tree
// over the limit. An empty menu succeeds with an empty list.
Result<std::vector<MenuNode>> PageMenus::entries(const std::string& label,
                                                 std::uint64_t rid) const {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return Error{"resource not found"};
  const auto found = window->second.nodes.find(rid);
  if (found == window->second.nodes.end()) return Error{"resource not found"};
  if (!holds_entries(found->second)) return Error{"only a menu or a submenu can be shown"};
  std::vector<MenuNode> out;
  std::size_t budget = kMaxShownMenuEntries;
  if (auto built = expand(window->second, found->second, out, budget); !built) return built.error();
  return out;
}

std::optional<std::uint64_t> PageMenus::window_menu(const std::string& label) const {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return std::nullopt;
  return window->second.window_menu;
}

void PageMenus::set_window_menu(const std::string& label, std::optional<std::uint64_t> rid) {
  // Indexing windows_ below would create an empty record for a window that has no resources. `rid`
  // itself is not checked here; set_as_menu_bar expands it beforehand.
  if (!rid && !windows_.count(label)) return;  // nothing to take back
  windows_[label].window_menu = rid;
}

// The window's own menu wins over the application menu. One that no longer expands, for example
// because it grew past the entry limit, falls through to the application menu. The owner returned
// is the window that built the menu, so for an application menu it can differ from `label`.
std::optional<PageMenuBar> PageMenus::menu_bar_for(const std::string& label) const {
  const auto window = windows_.find(label);
  if (window != windows_.end() && window->second.window_menu) {
    if (auto shown = entries(label, *window->second.window_menu))
      return PageMenuBar{label, shown.value()};
  }
  if (app_menu) {
    if (auto shown = entries(app_menu->label, app_menu->rid))
      return PageMenuBar{app_menu->label, shown.value()};
  }
  return std::nullopt;
}

// Returns a copy of the ids, so a caller can go on using them after the table has changed, as
// page_menus_released does after forget.
std::vector<std::uint64_t> PageMenus::trays(const std::string& label) const {
  std::vector<std::uint64_t> out;
  const auto window = windows_.find(label);
  if (window == windows_.end()) return out;
  for (const auto& [rid, _] : window->second.trays) out.push_back(rid);
  return out;
}

std::size_t PageMenus::count(const std::string& label) const {
  const auto window = windows_.find(label);
  if (window == windows_.end()) return 0;
  return window->second.nodes.size() + window->second.trays.size();
}

// ---- The commands --------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The kind name reported to the page. is_menu is tested first because a menu also has the submenu
// kind. Separators share `Predefined` with the standard items, and an `IconMenuItem`, being stored
// as a plain item, reports `MenuItem`.
std::string kind_name(const PageMenuNode& node) {
  if (node.is_menu) return "Menu";
  switch (node.kind) {
    case MenuNode::Kind::submenu:
      return "Submenu";
    case MenuNode::Kind::check:
      return "Check";
    case MenuNode::Kind::separator:
    case MenuNode::Kind::standard:
      return "Predefined";
    case MenuNode::Kind::item:
      break;
  }
  return "MenuItem";
}

// What a page's predefined name turns into: the action, and the label used unless the description
// brings its own `text`. `Maximize`, for instance, becomes the zoom action labelled `Zoom`.
struct Predefined {
  StandardItemKind kind;
  const char* text;
};

// Predefined items with a meaning here; the separator is one too.
const std::map<std::string_view, Predefined>& predefined_items() {
  // The keys are views of string literals, which live for the whole run, so the static map can
  // keep them without copies. A name that is neither listed here nor `Separator` is refused by
  // build.
  static const std::map<std::string_view, Predefined> items = {
      {"Undo", {StandardItemKind::undo, "Undo"}},
      {"Redo", {StandardItemKind::redo, "Redo"}},
      {"Cut", {StandardItemKind::cut, "Cut"}},
      {"Copy", {StandardItemKind::copy, "Copy"}},
      {"Paste", {StandardItemKind::paste, "Paste"}},
      {"SelectAll", {StandardItemKind::select_all, "Select All"}},
      {"CloseWindow", {StandardItemKind::close_window, "Close Window"}},
      {"Quit", {StandardItemKind::quit, "Quit"}},
      {"Minimize", {StandardItemKind::minimize, "Minimize"}},
      {"Maximize", {StandardItemKind::zoom, "Zoom"}},
      {"Fullscreen", {StandardItemKind::toggle_full_screen, "Toggle Full Screen"}},
      {"Hide", {StandardItemKind::hide, "Hide"}},
  };
  return items;
}

PageMenus& table(const AppHandle& app) {
  return app.core()->page_menus;
}

// Draws from the counter in the core, so an id spent on a failed build leaves a gap and is not
// handed out again.
std::uint64_t next_rid(const AppHandle& app) {
  return app.core()->resource_ids.next();
}

Result<std::uint64_t> rid_of(const Json* value) {
  if (!value) return Error{"missing"};
  if (auto rid = value->as_uint64()) return *rid;
  // Other commands hand out ids as plain numbers.
  if (value->is_number()) {
    const double number = value->as_number();
    if (number >= 0 && number <= 9007199254740992.0 && number == std::floor(number))
      return static_cast<std::uint64_t>(number);
  }
  return Error{"not a resource id"};
}

// Replaces rid_of's short error with one that names the argument, since "missing" alone would not
// tell the page which one was wrong.
Result<std::uint64_t> required_rid(const PageCall& call, std::string_view key = "rid") {
  auto rid = rid_of(call.args.find(key));
  if (!rid) return Arguments(call).invalid(key, "a resource id");
  return rid.value();
}

// Resolves the id within the calling window, so another window's id gives "resource not found".
// Nodes of every kind are accepted; a caller that needs a certain kind has to test it, as
// with_item does.
Result<PageMenuNode*> own_node(const AppHandle& app, const PageCall& call,
                               std::string_view key = "rid") {
  auto rid = required_rid(call, key);
  if (!rid) return rid.error();
  PageMenuNode* node = table(app).node(call.window_label, rid.value());
  if (!node) return Error{"resource not found"};
  return node;
}

// An image resource as an icon; null clears.
Result<std::optional<Image>> icon_arg(const AppHandle& app, const Json* value) {
  // A missing value and null both succeed with an empty icon, so the icon setters clear on either.
  if (!value || value->is_null()) return std::optional<Image>();
  auto rid = rid_of(value);
  if (!rid) return Error{"the icon must be an image resource"};
  // Starts as the error for an unknown id. `read` runs the function only when the image exists,
  // and the function then overwrites this with the image or with the size error.
  Result<std::optional<Image>> icon = Error{"image resource not found"};
  (void)app.core()->images.read(rid.value(), [&](const Image& image) {
    // Icons are copied into every menu that shows them: a page's 1024 items must not each
    // carry a photograph.
    if (image.size.width > kMaxPageIconSide || image.size.height > kMaxPageIconSide) {
      icon = Error{"an icon is at most " + std::to_string(kMaxPageIconSide) +
                   " pixels wide and high"};
      return;
    }
    // Copied while the image store holds its lock. From then on the icon no longer depends on the
    // resource, and the page may close the image.
    icon = std::optional<Image>(image);
  });
  return icon;
}

Json describe(std::uint64_t rid, const PageMenuNode& node) {
  return Json::object({{"rid", rid}, {"id", node.id}, {"kind", kind_name(node)}});
}

// Everything shown from the window's resources follows what they are now: the menu bars of
// every window (an application menu shows in all), and the window's tray items. Nobody waits
// for these: a refusal leaves the earlier state on screen.
void refresh(const AppHandle& app, const std::string& label) {
  // Reads the table and pushes the whole current state, not a difference, so callers must finish
  // their change before calling it.
  auto core = app.core();
  for (const auto& window : app.window_labels())
    (void)core->backend->set_page_menu_bar(window, core->page_menus.menu_bar_for(window));
  // Trays of other windows need no update, because tray_menu accepts only menus of the tray's own
  // window.
  for (const std::uint64_t rid : core->page_menus.trays(label)) {
    const PageTray* tray = core->page_menus.tray(label, rid);
    // The expanded menu goes into this copy; the table keeps just the menu's id, so the next
    // refresh expands it anew. A menu that no longer expands leaves the tray without one.
    PageTraySettings settings = tray->settings;
    if (tray->menu) {
      if (auto menu = core->page_menus.entries(label, *tray->menu))
        settings.item.menu = menu.value();
    }
    (void)core->backend->set_page_tray(rid, label, settings);
  }
}

// Builds one resource from the page's description, and the items it lists; the new rid. Every
// resource made is listed in `made`, so that a failure part of the way can free them all.
Result<std::uint64_t> build(const AppHandle& app, const PageCall& call, std::string_view kind,
                            const Json& options, int depth, std::vector<std::uint64_t>& made) {
  // Bounds the recursion on nested descriptions. The root is depth 0, so 17 levels, 0 to 16, are
  // allowed. Menus joined by resource id are not counted here; insert's loop test and expand's
  // budget limit those.
  if (depth > 16) return Error{"menus nest too deep"};
  // Null is accepted as a description with nothing set, which is what menu_new passes when the
  // page gives no options.
  if (!options.is_object() && !options.is_null())
    return Arguments(call).invalid("options", "an object");
  auto text_of = [&](std::string_view key) -> std::string {
    const Json* value = options.find(key);
    return value && value->is_string() ? value->as_string() : "";
  };
  PageMenuNode node;
  if (kind == "Menu") {
    node.kind = MenuNode::Kind::submenu;
    node.is_menu = true;
  } else if (kind == "Submenu") {
    node.kind = MenuNode::Kind::submenu;
  } else if (kind == "MenuItem" || kind == "IconMenuItem") {
    node.kind = MenuNode::Kind::item;
  } else if (kind == "CheckMenuItem") {
    node.kind = MenuNode::Kind::check;
  } else if (kind == "Predefined") {
    const std::string which = text_of("item");
    if (which == "Separator") {
      node.kind = MenuNode::Kind::separator;
    } else if (const auto found = predefined_items().find(which);
               found != predefined_items().end()) {
      node.kind = MenuNode::Kind::standard;
      node.standard = found->second.kind;
      node.text = found->second.text;
    } else {
      return Error{"predefined item `" + which + "` is not supported on this platform"};
    }
  } else {
    return Error{"unknown menu kind `" + std::string(kind) + "`"};
  }
  // Has to follow the choice of kind: a predefined item already has its default label, which a
  // given text replaces. A text, enabled, checked or accelerator value of the wrong type is
  // skipped, not reported.
  if (const Json* text = options.find("text"); text && text->is_string())
    node.text = text->as_string();
  if (const Json* enabled = options.find("enabled"); enabled && enabled->is_bool())
    node.enabled = enabled->as_bool();
  // The mark is kept on check items only; on another kind `checked: true` is stored as false.
  if (const Json* checked = options.find("checked"); checked && checked->is_bool())
    node.checked = checked->as_bool() && node.kind == MenuNode::Kind::check;
  if (const Json* accelerator = options.find("accelerator");
      accelerator && accelerator->is_string() && !accelerator->as_string().empty()) {
    // An accelerator that does not parse fails the build, whereas a missing or empty one just
    // leaves the item without a shortcut.
    auto parsed = parse_accelerator(accelerator->as_string());
    if (!parsed) return parsed.error();
    node.accelerator = parsed.value();
  }
  auto icon = icon_arg(app, options.find("icon"));
  if (!icon) return icon.error();
  node.icon = icon.value();

  // Drawn before the identifier because the default is made from it: resource 7 without an `id` is
  // named `item-7`. Identifiers given by the page are not checked for duplicates.
  const std::uint64_t rid = next_rid(app);
  const Json* id = options.find("id");
  node.id = id && id->is_string() && !id->as_string().empty() ? id->as_string()
                                                              : "item-" + std::to_string(rid);
  const std::string& label = call.window_label;
  // Added before the children, since insert looks the parent up in the table. From here on an
  // error leaves records behind, and `made` is how build_all finds them.
  if (auto added = table(app).add(label, rid, std::move(node)); !added) return added.error();
  made.push_back(rid);

  // Listed items: existing resources by rid, or descriptions built here.
  const Json* items = options.find("items");
  if (items && !items->is_null()) {
    if (!items->is_array()) return Arguments(call).invalid("items", "a sequence");
    for (const Json& item : items->as_array()) {
      Result<std::uint64_t> child = Error{""};
      // A number places a resource the page already has. It is not listed in `made`, so a failed
      // build undoes the placement but leaves that resource alive.
      if (item.is_number()) {
        child = rid_of(&item);
      } else {
        const Json* item_kind = item.find("kind");
        // True for a description with an `item` key whatever it names, not just for separators;
        // the nested build reads the key again to pick the predefined item.
        const bool separator = item.find("item") != nullptr;
        // An explicit kind wins; otherwise the keys present decide, in this order. `{item:
        // "Copy"}` is predefined, `{text: "More", items: []}` is a submenu, and `{text: "Wrap",
        // checked: false}` is a check item, because the key's presence counts and not its value.
        const std::string child_kind = item_kind && item_kind->is_string() ? item_kind->as_string()
                                       : separator                         ? "Predefined"
                                       : item.find("items")                ? "Submenu"
                                       : item.find("checked")              ? "CheckMenuItem"
                                                                           : "MenuItem";
        child = build(app, call, child_kind, item, depth + 1, made);
      }
      if (child) {
        // SIZE_MAX appends, so entries keep the order of the list. A `Menu` among them is refused
        // by insert, and that fails the whole description.
        if (auto placed = table(app).insert(label, rid, SIZE_MAX, child.value()); !placed)
          child = placed.error();
      }
      if (!child) return child.error();
    }
  }
  return rid;
}

// A whole description, or nothing of it.
Result<std::uint64_t> build_all(const AppHandle& app, const PageCall& call, std::string_view kind,
                                const Json& options) {
  std::vector<std::uint64_t> made;
  auto rid = build(app, call, kind, options, 0, made);
  // `made` lists a parent before its children, but the order of closing does not matter: close
  // takes an id out of whatever still refers to it.
  if (!rid) {
    for (const std::uint64_t resource : made) table(app).close(call.window_label, resource);
  }
  return rid;
}

// Answers `[rid, id]`, so the page also learns the identifier when build had to make one up.
Result<Json> menu_new(const AppHandle& app, const PageCall& call) {
  auto kind = Arguments(call).string("kind");
  if (!kind) return kind.error();
  const Json* options = call.args.find("options");
  auto rid = build_all(app, call, kind.value(), options ? *options : Json());
  if (!rid) return rid.error();
  const PageMenuNode* node = table(app).node(call.window_label, rid.value());
  return Json::array({Json(rid.value()), Json(node->id)});
}

// Writes the default menu in the form a page would use and sends it through build_all, so it meets
// the same limits: one menu, four submenus and twelve items take 17 of the window's resources. The
// items have no `kind`; their `item` key makes them predefined.
Result<Json> menu_create_default(const AppHandle& app, const PageCall& call) {
  auto item = [](const char* which) { return Json::object({{"item", which}}); };
  auto submenu = [](const char* text, Json::Array items) {
    return Json::object({{"kind", "Submenu"}, {"text", text}, {"items", Json(std::move(items))}});
  };
  const Json options = Json::object(
      {{"items",
        Json::array({submenu("File", {item("CloseWindow"), item("Quit")}),
                     submenu("Edit", {item("Undo"), item("Redo"), item("Separator"), item("Cut"),
                                      item("Copy"), item("Paste"), item("SelectAll")}),
                     submenu("View", {item("Fullscreen")}),
                     submenu("Window", {item("Minimize"), item("Maximize")})})}});
  auto rid = build_all(app, call, "Menu", options);
  if (!rid) return rid.error();
  return Json::array(
      {Json(rid.value()), Json(table(app).node(call.window_label, rid.value())->id)});
}

// The rids listed under "items" (one number or a sequence), each the window's own.
Result<std::vector<std::uint64_t>> item_rids(const PageCall& call) {
  // Checks only the form of the ids; whether the window owns them is left to insert. One malformed
  // element refuses the whole list before anything is placed.
  const Json* items = call.args.find("items");
  std::vector<std::uint64_t> out;
  if (items && items->is_number()) {
    if (auto rid = rid_of(items))
      out.push_back(rid.value());
    else
      return Arguments(call).invalid("items", "resource ids");
    return out;
  }
  if (!items || !items->is_array()) return Arguments(call).invalid("items", "resource ids");
  for (const Json& item : items->as_array()) {
    auto rid = rid_of(&item);
    if (!rid) return Arguments(call).invalid("items", "resource ids");
    out.push_back(rid.value());
  }
  return out;
}

Result<Json> place_items(const AppHandle& app, const PageCall& call, std::size_t position) {
  auto parent = required_rid(call);
  auto items = item_rids(call);
  if (!parent) return parent.error();
  if (!items) return items.error();
  // Each item goes behind the one before it: placing 7 and 8 at position 1 of [1, 2] gives [1, 7,
  // 8, 2]. With a fixed position they would end up in reverse order.
  for (const std::uint64_t child : items.value()) {
    if (auto placed = table(app).insert(call.window_label, parent.value(), position, child);
        !placed)
      return placed.error();
    // SIZE_MAX has to stay as it is: adding one would wrap it to 0 and put the next item at the
    // front.
    if (position != SIZE_MAX) ++position;
  }
  refresh(app, call.window_label);
  return Json();
}

Result<Json> menu_insert(const AppHandle& app, const PageCall& call) {
  const Json* position = call.args.find("position");
  const auto at = position ? position->as_uint64() : std::nullopt;
  // A missing or unusable position is an error, but a value beyond the end is not, because insert
  // limits it to the end.
  if (!at) return Arguments(call).invalid("position", "a position");
  return place_items(app, call, static_cast<std::size_t>(*at));
}

Result<Json> menu_remove(const AppHandle& app, const PageCall& call) {
  auto parent = required_rid(call);
  auto item = required_rid(call, "item");
  if (!parent) return parent.error();
  if (!item) return item.error();
  // An item that is not in this menu gives false, which is answered like a removal; unknown ids
  // and a parent that cannot hold entries are the errors. The item stays a resource after it is
  // taken out.
  auto removed = table(app).remove(call.window_label, parent.value(), item.value());
  if (!removed) return removed.error();
  refresh(app, call.window_label);
  return Json();
}

Result<Json> menu_remove_at(const AppHandle& app, const PageCall& call) {
  auto parent = own_node(app, call);
  if (!parent) return parent.error();
  const Json* position = call.args.find("position");
  const auto at = position ? position->as_uint64() : std::nullopt;
  if (!at) return Arguments(call).invalid("position", "a position");
  auto& children = parent.value()->entries;
  // Beyond the end there is nothing to remove, so the answer is null and the screen needs no
  // refresh. A plain item has no entries and ends here too.
  if (*at >= children.size()) return Json();
  // Read before the erase, which shifts the list. The node itself stays in the table, so it can
  // still be described afterwards.
  const std::uint64_t child = children[*at];
  children.erase(children.begin() + static_cast<std::ptrdiff_t>(*at));
  refresh(app, call.window_label);
  return describe(child, *table(app).node(call.window_label, child));
}

Result<Json> menu_items(const AppHandle& app, const PageCall& call) {
  auto parent = own_node(app, call);
  if (!parent) return parent.error();
  Json::Array out;
  // Lists the direct entries in menu order; a child placed twice appears twice. The lookup finds a
  // node because insert admits only existing ones and close removes an id from the lists that hold
  // it.
  for (const std::uint64_t child : parent.value()->entries)
    out.push_back(describe(child, *table(app).node(call.window_label, child)));
  return Json(std::move(out));
}

Result<Json> menu_get(const AppHandle& app, const PageCall& call) {
  auto parent = own_node(app, call);
  auto id = Arguments(call).string("id");
  if (!parent) return parent.error();
  if (!id) return id.error();
  // Searches the direct entries only, not those of submenus, and returns the first match, as
  // identifiers may repeat.
  for (const std::uint64_t child : parent.value()->entries) {
    const PageMenuNode* node = table(app).node(call.window_label, child);
    if (node->id == id.value()) return describe(child, *node);
  }
  return Json();
}

// Reads or changes one property of an item; refuses kinds that do not have it.
template <class F>
Result<Json> with_item(const AppHandle& app, const PageCall& call,
                       std::initializer_list<MenuNode::Kind> kinds, F f) {
  auto node = own_node(app, call);
  if (!node) return node.error();
  // A menu is refused separately because its kind is submenu, so it would otherwise pass a list
  // that names submenus.
  if (node.value()->is_menu ||
      std::find(kinds.begin(), kinds.end(), node.value()->kind) == kinds.end())
    return Error{"a " + kind_name(*node.value()) + " has no such property"};
  // The function gets the live record, so a setter writes straight into the table. Refreshing is
  // left to the caller, which keeps the getters free of backend calls.
  return f(*node.value());
}

using K = MenuNode::Kind;
// Separators are in neither list, so their text and state are refused. Standard items can be
// relabelled, but a page cannot ask for or change their enabled state.
constexpr std::initializer_list<K> kLabelled = {K::submenu, K::item, K::check, K::standard};
constexpr std::initializer_list<K> kChoosable = {K::submenu, K::item, K::check};

Result<Json> menu_text(const AppHandle& app, const PageCall& call) {
  return with_item(app, call, kLabelled,
                   [](PageMenuNode& n) -> Result<Json> { return Json(n.text); });
}

Result<Json> menu_set_text(const AppHandle& app, const PageCall& call) {
  auto text = Arguments(call).string("text");
  if (!text) return text.error();
  auto done = with_item(app, call, kLabelled, [&](PageMenuNode& n) -> Result<Json> {
    n.text = text.value();
    return Json();
  });
  // A refused call has changed nothing, so only a successful one is pushed to the screen.
  if (done) refresh(app, call.window_label);
  return done;
}

Result<Json> menu_is_enabled(const AppHandle& app, const PageCall& call) {
  return with_item(app, call, kChoosable,
                   [](PageMenuNode& n) -> Result<Json> { return Json(n.enabled); });
}

Result<Json> menu_set_enabled(const AppHandle& app, const PageCall& call) {
  auto enabled = Arguments(call).boolean("enabled");
  if (!enabled) return enabled.error();
  auto done = with_item(app, call, kChoosable, [&](PageMenuNode& n) -> Result<Json> {
    n.enabled = enabled.value();
    return Json();
  });
  if (done) refresh(app, call.window_label);
  return done;
}

Result<Json> menu_is_checked(const AppHandle& app, const PageCall& call) {
  return with_item(app, call, {K::check},
                   [](PageMenuNode& n) -> Result<Json> { return Json(n.checked); });
}

Result<Json> menu_set_checked(const AppHandle& app, const PageCall& call) {
  auto checked = Arguments(call).boolean("checked");
  if (!checked) return checked.error();
  // Sets the mark without sending an event; events come from page_menu_item_chosen, when an entry
  // is picked.
  auto done = with_item(app, call, {K::check}, [&](PageMenuNode& n) -> Result<Json> {
    n.checked = checked.value();
    return Json();
  });
  if (done) refresh(app, call.window_label);
  return done;
}

Result<Json> menu_set_accelerator(const AppHandle& app, const PageCall& call) {
  const Json* accelerator = call.args.find("accelerator");
  // The argument must be present: null or an empty string removes the shortcut, while leaving it
  // out is an error.
  if (!accelerator || !(accelerator->is_null() || accelerator->is_string()))
    return Arguments(call).invalid("accelerator", "a string or null");
  std::optional<Shortcut> shortcut;
  const std::string text = accelerator->is_string() ? accelerator->as_string() : "";
  if (!text.empty()) {
    // Parsed before the item is touched, so a bad accelerator leaves the old one in place.
    auto parsed = parse_accelerator(text);
    if (!parsed) return parsed.error();
    shortcut = parsed.value();
  }
  auto done = with_item(app, call, {K::item, K::check}, [&](PageMenuNode& n) -> Result<Json> {
    n.accelerator = shortcut;
    return Json();
  });
  if (done) refresh(app, call.window_label);
  return done;
}

Result<Json> menu_set_icon(const AppHandle& app, const PageCall& call) {
  auto icon = icon_arg(app, call.args.find("icon"));
  if (!icon) return icon.error();
  // Only plain items pass, which includes those made as `IconMenuItem`. The icon has been resolved
  // by now, so a bad image id never disturbs the current one.
  auto done = with_item(app, call, {K::item}, [&](PageMenuNode& n) -> Result<Json> {
    n.icon = icon.value();
    return Json();
  });
  if (done) refresh(app, call.window_label);
  return done;
}

Result<Json> menu_popup(const AppHandle& app, const PageCall& call) {
  auto rid = required_rid(call);
  if (!rid) return rid.error();
  // The popup gets a snapshot of the tree. Later changes do not reach it, because refresh updates
  // only menu bars and trays.
  auto shown = table(app).entries(call.window_label, rid.value());
  if (!shown) return shown.error();
  std::optional<Point> at;
  if (const Json* position = call.args.find("at"); position && !position->is_null()) {
    const Json* x = position->find("x");
    const Json* y = position->find("y");
    if (!x || !y || !x->is_number() || !y->is_number())
      return Arguments(call).invalid("at", "{x, y}");
    const double px = x->as_number(), py = y->as_number();
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. Within the bounds the fraction is cut off toward zero, so 10.7 becomes 10.
    if (px < -1e6 || px > 1e6 || py < -1e6 || py > 1e6)
      return Arguments(call).invalid("at", "{x, y}");
    at = Point{static_cast<int>(px), static_cast<int>(py)};
  }
  if (auto done = app.core()->backend->popup_page_menu(call.window_label, shown.value(), at); !done)
    return done.error();
  return Json();
}

// Shows a menu as a menu bar, or (null) gives the shell's back; the menu shown before, if any.
Result<Json> set_as_menu_bar(const AppHandle& app, const PageCall& call, bool every_window) {
  const Json* value = call.args.find("rid");
  std::optional<std::uint64_t> rid;
  if (value && !value->is_null()) {
    auto parsed = required_rid(call);
    if (!parsed) return parsed.error();
    // Expanded once as a test, so an id that is no menu, or one too large to show, is refused
    // before any state changes.
    if (auto shown = table(app).entries(call.window_label, parsed.value()); !shown)
      return shown.error();
    rid = parsed.value();
  }
  PageMenus& menus = table(app);
  // Both menus are saved, whichever one is being set, so the rollback below can restore them
  // without telling the cases apart.
  const auto app_menu_before = menus.app_menu;
  const auto window_menu_before = menus.window_menu(call.window_label);
  std::optional<std::uint64_t> before;
  if (every_window) {
    // Only a menu of the calling window is reported as the previous one; another window's id would
    // not resolve for this page.
    if (app_menu_before && app_menu_before->label == call.window_label)
      before = app_menu_before->rid;
    // A new application menu replaces the current one whichever window set it. Null removes it
    // only if it belongs to the caller's window; otherwise the menu stays.
    if (rid) {
      menus.app_menu = PageMenus::AppMenu{call.window_label, *rid};
    } else if (before) {
      menus.app_menu.reset();
    }
  } else {
    before = window_menu_before;
    menus.set_window_menu(call.window_label, rid);
  }
  // The caller's own window must take it (other windows take it where they have a menu bar).
  if (rid) {
    // menu_bar_for reads the table, so the new menu has to be stored before the backend is asked.
    // When an application menu is being set and the caller has a window menu of its own, that
    // window menu is what gets sent here.
    if (auto done = app.core()->backend->set_page_menu_bar(call.window_label,
                                                           menus.menu_bar_for(call.window_label));
        !done) {
      // The backend refused: the table goes back to both saved menus, and refresh sends the
      // earlier state to the windows again.
      menus.app_menu = app_menu_before;
      menus.set_window_menu(call.window_label, window_menu_before);
      refresh(app, call.window_label);
      return done.error();
    }
  }
  refresh(app, call.window_label);
  return before ? Json(*before) : Json();
}

Result<Json> macos_only(const AppHandle&, const PageCall& call) {
  return Error{call.command + " is not supported on this platform"};
}

// Append, prepend and insert are one operation with different positions: SIZE_MAX, 0 or the page's
// own. The window and application menu commands likewise differ only in the flag they pass.
void add_menu_commands(CommandTable& table) {
  table.add_group(
      "menu",
      {
          {"new", &menu_new},
          {"create_default", &menu_create_default},
          {"append",
           [](const AppHandle& a, const PageCall& c) { return place_items(a, c, SIZE_MAX); }},
          {"prepend", [](const AppHandle& a, const PageCall& c) { return place_items(a, c, 0); }},
          {"insert", &menu_insert},
          {"remove", &menu_remove},
          {"remove_at", &menu_remove_at},
          {"items", &menu_items},
          {"get", &menu_get},
          {"text", &menu_text},
          {"set_text", &menu_set_text},
          {"is_enabled", &menu_is_enabled},
          {"set_enabled", &menu_set_enabled},
          {"is_checked", &menu_is_checked},
          {"set_checked", &menu_set_checked},
          {"set_accelerator", &menu_set_accelerator},
          {"set_icon", &menu_set_icon},
          {"popup", &menu_popup},
          {"set_as_window_menu",
           [](const AppHandle& a, const PageCall& c) { return set_as_menu_bar(a, c, false); }},
          {"set_as_app_menu",
           [](const AppHandle& a, const PageCall& c) { return set_as_menu_bar(a, c, true); }},
          {"set_as_help_menu_for_nsapp", &macos_only},
          {"set_as_windows_menu_for_nsapp", &macos_only},
      });
}

// ---- tray ----

Result<PageTray*> own_tray(const AppHandle& app, const PageCall& call) {
  // Trays and menu nodes are looked up separately, so the id of a menu gives "resource not found"
  // here even when the window owns it.
  auto rid = required_rid(call);
  if (!rid) return rid.error();
  PageTray* tray = table(app).tray(call.window_label, rid.value());
  if (!tray) return Error{"resource not found"};
  return tray;
}

// A menu resource of the window for a tray, or null for none.
Result<std::optional<std::uint64_t>> tray_menu(const AppHandle& app, const PageCall& call,
                                               const Json* value) {
  if (!value || value->is_null()) return std::optional<std::uint64_t>();
  auto rid = rid_of(value);
  if (!rid) return Arguments(call).invalid("menu", "a menu resource");
  // Requires a menu or submenu of the calling window that can be shown now. Only its id is
  // returned for keeping, so later changes to the menu reach the tray through refresh.
  if (auto shown = table(app).entries(call.window_label, rid.value()); !shown) return shown.error();
  return std::optional<std::uint64_t>(rid.value());
}

Result<Json> tray_new(const AppHandle& app, const PageCall& call) {
  const Json* options = call.args.find("options");
  const Json none;
  const Json& o = options ? *options : none;
  const Json* id = o.find("id");
  PageTray tray;
  // Drawn early because the default identifier is built from it, such as `tray-12` for resource
  // 12. When a check below fails, the number is simply spent.
  const std::uint64_t rid = next_rid(app);
  tray.settings.item.id = id && id->is_string() && !id->as_string().empty()
                              ? id->as_string()
                              : "tray-" + std::to_string(rid);
  // The shell's own tray items keep their identifiers: a page cannot speak for them.
  auto core = app.core();
  // The identifier has to be free in three places: the shell's trays already made, the tray named
  // in the configuration, and the page trays of all windows.
  if (core->trays.made(tray.settings.item.id) ||
      (core->config.tray && core->config.tray->id == tray.settings.item.id) ||
      table(app).tray_id_taken(tray.settings.item.id))
    return Error{"a tray icon with the identifier `" + tray.settings.item.id + "` exists"};
  auto icon = icon_arg(app, o.find("icon"));
  if (!icon) return icon.error();
  tray.settings.item.icon = icon.value();
  // From here to the click setting, a value of the wrong type is skipped and the default stays. An
  // unusable icon or menu, by contrast, refuses the tray.
  if (const Json* v = o.find("tooltip"); v && v->is_string())
    tray.settings.item.tooltip = v->as_string();
  if (const Json* v = o.find("title"); v && v->is_string())
    tray.settings.item.title = v->as_string();
  if (const Json* v = o.find("iconAsTemplate"); v && v->is_bool())
    tray.settings.item.icon_as_template = v->as_bool();
  if (const Json* v = o.find("showMenuOnLeftClick"); v && v->is_bool())
    tray.settings.item.menu_on_left_click = v->as_bool();
  auto menu = tray_menu(app, call, o.find("menu"));
  if (!menu) return menu.error();
  tray.menu = menu.value();

  // The expanded menu goes only into the copy sent to the backend; the table stores `tray`, which
  // refers to its menu by id.
  PageTraySettings shown = tray.settings;
  // The result needs no check: tray_menu has just expanded the same menu, and the table has not
  // changed since.
  if (tray.menu) shown.item.menu = table(app).entries(call.window_label, *tray.menu).value();
  // The table comes first because it enforces the limits. If the backend then refuses, the record
  // is closed again, so its identifier and its share of the limits become free.
  if (auto added = table(app).add_tray(call.window_label, rid, tray); !added) return added.error();
  if (auto done = core->backend->set_page_tray(rid, call.window_label, shown); !done) {
    table(app).close(call.window_label, rid);
    return done.error();
  }
  return Json::array({Json(rid), Json(tray.settings.item.id)});
}

Result<Json> tray_get_by_id(const AppHandle& app, const PageCall& call) {
  auto id = Arguments(call).string("id");
  if (!id) return id.error();
  // Searches the caller's window only. A tray of another window gives null here, although tray_new
  // still treats its identifier as taken.
  auto rid = table(app).tray_by_id(call.window_label, id.value());
  return rid ? Json(*rid) : Json();
}

Result<Json> tray_remove_by_id(const AppHandle& app, const PageCall& call) {
  auto id = Arguments(call).string("id");
  if (!id) return id.error();
  auto rid = table(app).tray_by_id(call.window_label, id.value());
  if (!rid) return Json(false);
  // Uses the common closing path, so the item leaves the screen as well as the table.
  close_page_menu_resource(app, call.window_label, *rid);
  return Json(true);
}

// The common frame of the tray setters: find the tray, apply the change, push the result. `change`
// works on the live record, so it must check its argument before it writes; an error returns at
// once, with nothing undone or refreshed.
template <class F>
Result<Json> change_tray(const AppHandle& app, const PageCall& call, F change) {
  auto tray = own_tray(app, call);
  if (!tray) return tray.error();
  if (auto changed = change(*tray.value()); !changed) return changed.error();
  refresh(app, call.window_label);
  return Json();
}

Result<Json> tray_set_temp_dir_path(const AppHandle& app, const PageCall& call) {
  const Json* path = call.args.find("path");
  if (!path || !(path->is_string() || path->is_null()))
    return Arguments(call).invalid("path", "a path");
  // Icons travel over the bus as pixels: no file is written. The folder is still confined to
  // the user's cache, so that a later change that writes files cannot be pointed elsewhere.
  if (path->is_string()) {
    const fs::path cache = fs::path(app.user_folder(UserFolder::cache)).lexically_normal();
    const fs::path wanted = fs::path(path->as_string()).lexically_normal();
    // Compared name by name, with `.` and `..` already folded away. For a cache at /c, the path
    // /c/icons matches to the end of the cache path and passes; /c2 differs in its last name, and
    // /c/../x has become /x, so both are refused. The cache folder itself passes.
    const auto [end, _] = std::mismatch(cache.begin(), cache.end(), wanted.begin(), wanted.end());
    if (!wanted.is_absolute() || end != cache.end())
      return Error{"the folder for tray icons must be inside " + cache.string()};
  }
  return Json();
}

void add_tray_commands(CommandTable& table) {
  table.add_group("tray",
                  {
                      {"new", &tray_new},
                      {"get_by_id", &tray_get_by_id},
                      {"remove_by_id", &tray_remove_by_id},
                      {"set_icon",
                       [](const AppHandle& a, const PageCall& c) {
                         // Capturing the parameters by reference works because change_tray runs
                         // the function before it returns.
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           auto icon = icon_arg(a, c.args.find("icon"));
                           if (!icon) return icon.error();
                           t.settings.item.icon = icon.value();
                           return {};
                         });
                       }},
                      {"set_menu",
                       [](const AppHandle& a, const PageCall& c) {
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           auto menu = tray_menu(a, c, c.args.find("menu"));
                           if (!menu) return menu.error();
                           // Stores the id only; change_tray's refresh then expands the menu for
                           // the backend. Null detaches the menu from the tray but does not close
                           // it.
                           t.menu = menu.value();
                           return {};
                         });
                       }},
                      {"set_tooltip",
                       [](const AppHandle& a, const PageCall& c) {
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           // Unlike the boolean setters, this one reports no bad argument: a
                           // missing or non-string tooltip becomes empty text.
                           const Json* v = c.args.find("tooltip");
                           t.settings.item.tooltip = v && v->is_string() ? v->as_string() : "";
                           return {};
                         });
                       }},
                      {"set_title",
                       [](const AppHandle& a, const PageCall& c) {
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           const Json* v = c.args.find("title");
                           t.settings.item.title = v && v->is_string() ? v->as_string() : "";
                           return {};
                         });
                       }},
                      {"set_visible",
                       [](const AppHandle& a, const PageCall& c) {
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           auto visible = Arguments(c).boolean("visible");
                           if (!visible) return visible.error();
                           // A hidden tray stays in the table, so it keeps its identifier and its
                           // menu and still counts toward the limits.
                           t.settings.visible = visible.value();
                           return {};
                         });
                       }},
                      {"set_icon_as_template",
                       [](const AppHandle& a, const PageCall& c) {
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           auto as_template = Arguments(c).boolean("asTemplate");
                           if (!as_template) return as_template.error();
                           t.settings.item.icon_as_template = as_template.value();
                           return {};
                         });
                       }},
                      // The status item protocol only lets the item ask the panel to open its menu
                      // on a left click (ItemIsMenu); the panel decides.
                      {"set_show_menu_on_left_click",
                       [](const AppHandle& a, const PageCall& c) {
                         return change_tray(a, c, [&](PageTray& t) -> Result<void> {
                           auto on_left = Arguments(c).boolean("onLeft");
                           if (!on_left) return on_left.error();
                           t.settings.item.menu_on_left_click = on_left.value();
                           return {};
                         });
                       }},
                      {"set_temp_dir_path", &tray_set_temp_dir_path},
                  });
}

}  // namespace

void add_page_menu_commands(CommandTable& commands) {
  add_menu_commands(commands);
  add_tray_commands(commands);
}

bool close_page_menu_resource(const AppHandle& app, const std::string& label, std::uint64_t rid) {
  auto core = app.core();
  // Asked before close, which removes the record that tells a tray from a menu node.
  const bool was_tray = core->page_menus.tray(label, rid) != nullptr;
  if (!core->page_menus.close(label, rid)) return false;
  // refresh visits only trays still in the table, so the one just closed has to be taken off the
  // screen here.
  if (was_tray) (void)core->backend->set_page_tray(rid, label, std::nullopt);
  refresh(app, label);
  return true;
}

void page_menu_item_chosen(const AppHandle& app, const std::string& label, std::uint64_t rid) {
  PageMenuNode* node = app.core()->page_menus.node(label, rid);
  if (!node || !node->enabled) return;  // freed, or changed since it was shown
  if (node->kind == MenuNode::Kind::check) {
    // Toggled before the event goes out, so a page that asks `is_checked` on hearing of the choice
    // gets the new state.
    node->checked = !node->checked;
    refresh(app, label);
    // Looked up afresh because refresh has called into the backend in between; the event does not
    // rest on the earlier pointer.
    node = app.core()->page_menus.node(label, rid);
  }
  // The page hears its own identifier, not the resource id, so items that share an identifier look
  // the same to it.
  app.emit_to(label, kPageMenuEvent, Json(node->id));
}

void page_tray_clicked(const AppHandle& app, const std::string& label, std::uint64_t rid,
                       const TrayIconEvent& event) {
  const PageTray* tray = app.core()->page_menus.tray(label, rid);
  if (!tray) return;
  // Both arrays are indexed by the numeric value of the event's enums, so the names must stay in
  // the enums' order, and a value added there needs a name here.
  static const char* const kTypes[] = {"Click", "DoubleClick", "Enter", "Move", "Leave"};
  static const char* const kButtons[] = {"Left", "Right", "Middle"};
  app.emit_to(label, kPageTrayEvent,
              Json::object({{"id", tray->settings.item.id},
                            {"type", kTypes[static_cast<int>(event.kind)]},
                            {"button", kButtons[static_cast<int>(event.button)]},
                            {"buttonState",
                             event.button_state == MouseButtonState::released ? "Up" : "Down"}}));
}

void page_menus_released(const AppHandle& app, const std::string& label) {
  auto core = app.core();
  // The tray ids, and below them whether a menu of this window served as a bar, are read before
  // forget erases the records they come from.
  const auto trays = core->page_menus.trays(label);
  const bool showed_bar = core->page_menus.window_menu(label).has_value() ||
                          (core->page_menus.app_menu && core->page_menus.app_menu->label == label);
  core->page_menus.forget(label);
  for (const std::uint64_t rid : trays)
    (void)core->backend->set_page_tray(rid, label, std::nullopt);
  // Other windows can be affected too: if the application menu belonged to this one, each of them
  // goes back to its own menu or to none. When neither kind was set from this window, no bar has
  // changed and the push is skipped.
  if (showed_bar) {
    for (const auto& window : app.window_labels())
      (void)core->backend->set_page_menu_bar(window, core->page_menus.menu_bar_for(window));
  }
}

}  // namespace tarn
