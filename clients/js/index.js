// Page-side client for the Tarn desktop shell.
//
// The shell injects `window.__TARN_BRIDGE__` into every top-level page it opens. This module wraps
// that primitive with promise-based helpers and typed wrappers for the shell's commands and page
// events. The bridge is looked up on every call, never cached, so the same bundle works in the
// desktop shell, in an ordinary browser (where every call rejects with BRIDGE_UNAVAILABLE) and in
// tests that install a stand-in on globalThis.

/** Rejection text used when the page is not running inside the desktop shell. */
export const BRIDGE_UNAVAILABLE = "Tarn desktop bridge is not available";

function currentBridge() {
  const bridge = globalThis.__TARN_BRIDGE__;
  if (bridge !== null && typeof bridge === "object" && typeof bridge.invoke === "function") {
    return bridge;
  }
  return undefined;
}

// The shell rejects with plain strings; anything else (an Error thrown by the primitive, a stray
// value) is reduced to a string so callers can always display `reason` directly.
function reasonText(reason) {
  if (typeof reason === "string") return reason;
  if (reason !== null && typeof reason === "object" && typeof reason.message === "string") {
    return reason.message;
  }
  return String(reason);
}

function isPlainObject(value) {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** True when the page runs inside the Tarn desktop shell. */
export function isDesktop() {
  return currentBridge() !== undefined;
}

/**
 * Runs a shell command. Resolves with the command's JSON result; rejects with a string (the
 * shell's error text, or BRIDGE_UNAVAILABLE outside the shell).
 */
export function invoke(command, args = {}) {
  const bridge = currentBridge();
  if (bridge === undefined) return Promise.reject(BRIDGE_UNAVAILABLE);
  if (typeof command !== "string" || command === "") {
    return Promise.reject("invoke: command must be a non-empty string");
  }
  if (args === undefined || args === null) args = {};
  if (!isPlainObject(args)) return Promise.reject("invoke: args must be a plain object");

  let pending;
  try {
    pending = bridge.invoke(command, args);
  } catch (error) {
    return Promise.reject(reasonText(error));
  }
  return Promise.resolve(pending).then(
    (result) => result,
    (error) => {
      throw reasonText(error);
    },
  );
}

function reportHandlerError(error) {
  if (typeof globalThis.reportError === "function") {
    globalThis.reportError(error);
  } else {
    console.error(error);
  }
}

/**
 * Subscribes to a page event. The handler receives `{ event, payload }`. Resolves with a function
 * that stops listening; calling it more than once is harmless.
 */
export function listen(event, handler) {
  const bridge = currentBridge();
  if (bridge === undefined) return Promise.reject(BRIDGE_UNAVAILABLE);
  if (typeof event !== "string" || event === "") {
    return Promise.reject("listen: event must be a non-empty string");
  }
  if (typeof handler !== "function") return Promise.reject("listen: handler must be a function");

  let active = true;
  const deliver = (payload) => {
    // A dispatch already in flight when the listener is removed must not reach the handler.
    if (!active) return;
    try {
      handler({ event, payload });
    } catch (error) {
      // One faulty handler must not keep the shell's dispatch from reaching the others.
      reportHandlerError(error);
    }
  };

  let id;
  try {
    id = bridge.listen(event, deliver);
  } catch (error) {
    return Promise.reject(reasonText(error));
  }

  return Promise.resolve(() => {
    if (!active) return;
    active = false;
    bridge.unlisten(id);
  });
}

// ---- Shell commands --------------------------------------------------------------------------

const nothing = () => undefined;

/** Minimizes the calling window. */
export function windowMinimize() {
  return invoke("window_minimize").then(nothing);
}

/** Maximizes or restores the calling window; resolves with whether it is now maximized. */
export function windowToggleMaximize() {
  return invoke("window_toggle_maximize");
}

/** Resolves with whether the calling window is maximized. */
export function windowIsMaximized() {
  return invoke("window_is_maximized");
}

/** Closes the calling window (the shell hides the main window rather than quitting). */
export function windowClose() {
  return invoke("window_close").then(nothing);
}

/** Starts a window move driven by the pointer; call it from a mousedown handler. */
export function windowStartDragging() {
  return invoke("window_start_dragging").then(nothing);
}

/**
 * Tells the shell who is signed in so it can enable the matching menu entries.
 * `permissions` is a list of permission names such as "jobs.create".
 */
export function setMenuState(state) {
  if (!isPlainObject(state)) return Promise.reject("setMenuState: state must be an object");
  const { logged_in, permissions } = state;
  if (typeof logged_in !== "boolean") {
    return Promise.reject("setMenuState: logged_in must be a boolean");
  }
  const payload = { logged_in };
  if (permissions !== undefined) {
    if (!Array.isArray(permissions) || !permissions.every((p) => typeof p === "string")) {
      return Promise.reject("setMenuState: permissions must be an array of strings");
    }
    payload.permissions = [...permissions];
  }
  return invoke("set_menu_state", { payload }).then(nothing);
}

/** Tells the shell the first render is done, so it can swap the splash screen for this window. */
export function frontendReady() {
  return invoke("frontend_ready").then(nothing);
}

/** Takes the deep link the application was started with, if any (each link is handed out once). */
export function getPendingDeepLink() {
  return invoke("get_pending_deep_link").then((url) => url ?? null);
}

// ---- Framework commands (granted to the main window's own pages) ------------------------------

/** The application's name, version and identifier. */
export function appInfo() {
  return Promise.all([
    invoke("plugin:app|name"),
    invoke("plugin:app|version"),
    invoke("plugin:app|identifier"),
  ]).then(([name, version, identifier]) => ({ name, version, identifier }));
}

/** Sends a page event to every page of the application, this one included. */
export function emit(event, payload = null) {
  return invoke("plugin:event|emit", { event: String(event), payload }).then(nothing);
}

/** Sends a page event to the page of one window ("main", "splashscreen"). */
export function emitTo(target, event, payload = null) {
  return invoke("plugin:event|emit_to", { target: String(target), event: String(event), payload })
    .then(nothing);
}

/** Resolves with whether the calling window is on screen, and whether it has the focus. */
export function windowState() {
  return Promise.all([invoke("plugin:window|is_visible"), invoke("plugin:window|is_focused")])
    .then(([visible, focused]) => ({ visible, focused }));
}

/** Brings the calling window forward and gives it the focus. */
export function windowFocus() {
  return invoke("plugin:window|show").then(() => invoke("plugin:window|set_focus")).then(nothing);
}

/**
 * A folder of the user's or of the application's ("AppData", "AppConfig", "AppLog", "Download",
 * "Document", "Home", …), optionally with a path inside it.
 */
export function resolveDirectory(directory, path) {
  const args = { directory: String(directory) };
  if (path !== undefined) args.path = String(path);
  return invoke("plugin:path|resolve_directory", args);
}

// ---- Platform services (granted to the main window's own pages) -------------------------------

function optionalString(value, what) {
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw `${what} must be a string`;
  return value;
}

// Copies the members a service takes, checking that the given ones are strings; leaves out absent
// ones so that the shell applies its defaults.
function stringOptions(options, names, where) {
  if (options === undefined || options === null) return {};
  if (!isPlainObject(options)) throw `${where}: options must be an object`;
  const out = {};
  for (const name of names) {
    const value = optionalString(options[name], `${where}: ${name}`);
    if (value !== undefined) out[name] = value;
  }
  return out;
}

// Runs `build` (which may throw a string for a bad argument) and invokes what it returns.
function invokeWith(command, build) {
  let args;
  try {
    args = build();
  } catch (reason) {
    return Promise.reject(reasonText(reason));
  }
  return invoke(command, args);
}

/** Whether the desktop shows notifications (a notification server is running). */
export function isPermissionGranted() {
  return invoke("plugin:notification|is_permission_granted");
}

/** "granted" or "denied"; nothing is asked of the user: the desktop decides. */
export function requestPermission() {
  return invoke("plugin:notification|request_permission");
}

/** "granted" or "denied", as `requestPermission`. */
export function permissionState() {
  return invoke("plugin:notification|permission_state");
}

/**
 * Shows a desktop notification: `{ title, body?, icon? }`, the icon being an icon name
 * ("mail-unread") or the resource id of an image the page made. Title and body are plain text.
 * Clicking it brings the main window forward.
 */
export function notify(notification) {
  return invokeWith("plugin:notification|notify", () => {
    if (!isPlainObject(notification) || typeof notification.title !== "string") {
      throw "notify: title must be a string";
    }
    const options = { title: notification.title };
    Object.assign(options, stringOptions({ body: notification.body }, ["body"], "notify"));
    const icon = notification.icon;
    if (icon !== undefined && icon !== null) {
      if (typeof icon !== "string" && typeof icon !== "number") {
        throw "notify: icon must be an icon name or an image resource id";
      }
      options.icon = icon;
    }
    return { options };
  }).then(nothing);
}

const MESSAGE_OPTIONS = ["title", "kind", "okLabel", "cancelLabel"];

function messageDialog(where, text, options, buttons) {
  return invokeWith("plugin:dialog|message", () => {
    if (typeof text !== "string") throw `${where}: the text must be a string`;
    return { message: text, ...stringOptions(options, MESSAGE_OPTIONS, where), buttons };
  });
}

/**
 * Shows a message with an OK button: `text`, and `{ title, kind, okLabel }` where kind is "info"
 * (the default), "warning" or "error". Resolves when the user has dismissed it.
 */
export function message(text, options) {
  return messageDialog("message", text, options, "ok").then(nothing);
}

/** Asks a yes/no question; resolves with true for Yes. Options as `message`, plus `cancelLabel`. */
export function ask(text, options) {
  return messageDialog("ask", text, options, "yesNo");
}

/** Asks to confirm; resolves with true for OK, false for Cancel or a dismissed dialog. */
export function confirm(text, options) {
  return messageDialog("confirm", text, options, "okCancel");
}

function fileDialogOptions(options, where, flags) {
  const out = stringOptions(options, ["title", "defaultPath"], where);
  if (options?.filters !== undefined) out.filters = options.filters;
  for (const flag of flags) {
    if (options?.[flag] !== undefined) {
      if (typeof options[flag] !== "boolean") throw `${where}: ${flag} must be a boolean`;
      out[flag] = options[flag];
    }
  }
  return { options: out };
}

/**
 * Lets the user choose a file: `{ title, defaultPath, filters, multiple, directory }`, a filter
 * being `{ name, extensions: ["png", "jpg"] }`. Resolves with the path (a list of paths with
 * `multiple`), or null when cancelled.
 */
export function openDialog(options) {
  return invokeWith("plugin:dialog|open", () =>
    fileDialogOptions(options, "openDialog", ["multiple", "directory"]));
}

/**
 * Lets the user choose where to save: `{ title, defaultPath, filters }`; `defaultPath` may be a
 * folder, a file in one, or only a file name. Resolves with the path, or null when cancelled.
 */
export function saveDialog(options) {
  return invokeWith("plugin:dialog|save", () => fileDialogOptions(options, "saveDialog", []));
}

/** Opens an http(s), mailto: or tel: URL with the user's default application. */
export function openUrl(url) {
  if (typeof url !== "string") return Promise.reject("openUrl: url must be a string");
  return invoke("plugin:opener|open_url", { url }).then(nothing);
}

/** Shows a file or folder (an absolute path) selected in the file manager. */
export function revealItemInDir(path) {
  if (typeof path !== "string") return Promise.reject("revealItemInDir: path must be a string");
  return invoke("plugin:opener|reveal_item_in_dir", { path }).then(nothing);
}

/** The shell service's "open": the same as `openUrl`. */
export function shellOpen(url) {
  if (typeof url !== "string") return Promise.reject("shellOpen: url must be a string");
  return invoke("plugin:shell|open", { path: url }).then(nothing);
}

/** The aspects of a window's state that `saveWindowState` and `restoreState` handle. */
export const StateFlags = Object.freeze({
  SIZE: 1,
  POSITION: 2,
  MAXIMIZED: 4,
  VISIBLE: 8,
  DECORATIONS: 16,
  FULLSCREEN: 32,
  ALL: 63,
});

function flagsArgument(flags, where) {
  if (flags === undefined) return StateFlags.ALL;
  if (!Number.isInteger(flags) || flags < 0 || flags > StateFlags.ALL) {
    throw `${where}: flags must be a combination of StateFlags`;
  }
  return flags;
}

/** Saves the state of every window now (by default all of its aspects). */
export function saveWindowState(flags) {
  return invokeWith("plugin:window-state|save_window_state", () => ({
    flags: flagsArgument(flags, "saveWindowState"),
  })).then(nothing);
}

/** Puts a window ("main") back to its saved state (by default all of its aspects). */
export function restoreState(label, flags) {
  return invokeWith("plugin:window-state|restore_state", () => {
    if (typeof label !== "string") throw "restoreState: label must be a string";
    return { label, flags: flagsArgument(flags, "restoreState") };
  }).then(nothing);
}

/** The name of the file the window state is kept in. */
export function windowStateFilename() {
  return invoke("plugin:window-state|filename");
}

// ---- Page events -----------------------------------------------------------------------------

/** Calls `handler` with the action identifier (e.g. "new_job") when a menu entry is chosen. */
export function onMenuAction(handler) {
  if (typeof handler !== "function") {
    return Promise.reject("onMenuAction: handler must be a function");
  }
  return listen("menu:action", ({ payload }) => handler(payload));
}

/** Calls `handler` with the URL when the shell receives a deep link while running. */
export function onDeepLink(handler) {
  if (typeof handler !== "function") return Promise.reject("onDeepLink: handler must be a function");
  return listen("deep-link", ({ payload }) => handler(payload));
}

// ---- Updates ---------------------------------------------------------------------------------

// The shell's progress payload in the client's terms; anything else is not passed on.
function progressEvent(payload) {
  if (payload === null || typeof payload !== "object") return undefined;
  switch (payload.event) {
    case "started":
      return { event: "started", contentLength: payload.content_length ?? null };
    case "progress":
      return { event: "progress", chunkLength: payload.chunk_length };
    case "finished":
      return { event: "finished" };
    default:
      return undefined;
  }
}

async function downloadAndInstall(onProgress) {
  if (onProgress !== undefined && typeof onProgress !== "function") {
    throw "downloadAndInstall: onProgress must be a function";
  }
  // Listening starts before the command, so the first event cannot be missed.
  const stop = onProgress
    ? await listen("updater:progress", ({ payload }) => {
        const event = progressEvent(payload);
        if (event !== undefined) onProgress(event);
      })
    : nothing;
  try {
    await invoke("plugin:updater|download_and_install");
  } finally {
    stop();
  }
}

/**
 * Asks the shell whether its release feed offers a newer version. Resolves with null, or with
 * the offer `{ version, currentVersion, notes, date, downloadAndInstall(onProgress) }`.
 * `downloadAndInstall` fetches the package, verifies its signature and installs it; `onProgress`
 * receives `{ event: "started", contentLength }` (null when the server does not say), then
 * `{ event: "progress", chunkLength }` as parts arrive, then `{ event: "finished" }`.
 */
export function checkForUpdate() {
  return invoke("plugin:updater|check").then((offer) => {
    if (offer === null || offer === undefined) return null;
    return Object.freeze({
      version: offer.version,
      currentVersion: offer.current_version,
      notes: offer.notes ?? null,
      date: offer.date ?? null,
      downloadAndInstall,
    });
  });
}

// ---- Menus and tray items built by the page ---------------------------------------------------
//
// Menus, their items and tray icons are resources of the calling window: the shell frees them
// with `close()` and when the page goes away (a reload, another document). An item's `action` is
// called with the item's id when the user chooses it; a tray icon's `action` with its events.

const PAGE_MENU_EVENT = "menu:page-item";
const PAGE_TRAY_EVENT = "tray:page-event";
const menuActions = new Map(); // item id -> action
const trayActions = new Map(); // tray id -> action
const pageListeners = new Map(); // event -> Promise of its listener

// One listener per event for all menus (or trays) of the page, started before the first command
// that could make something to choose.
function listenOnce(event, deliver) {
  if (!pageListeners.has(event)) {
    const started = listen(event, ({ payload }) => deliver(payload));
    pageListeners.set(event, started);
    started.catch(() => pageListeners.delete(event));
  }
  return pageListeners.get(event);
}

function startMenuListener() {
  return listenOnce(PAGE_MENU_EVENT, (id) => {
    const action = menuActions.get(id);
    if (action) action(id);
  });
}

function startTrayListener() {
  return listenOnce(PAGE_TRAY_EVENT, (event) => {
    const action = event && trayActions.get(event.id);
    if (action) action(event);
  });
}

let generatedIds = 0;

// An item description as the shell takes it: instances by resource id, actions kept here.
function describeItem(item) {
  if (item instanceof MenuItemBase) return item.rid;
  if (!isPlainObject(item)) throw "menu items must be objects or menu items";
  const out = {};
  for (const [key, value] of Object.entries(item)) {
    if (key === "action" || key === "items") continue;
    out[key] = value;
  }
  if (item.action !== undefined) {
    if (typeof item.action !== "function") throw "action must be a function";
    if (out.id === undefined) out.id = `tarn-item-${++generatedIds}`;
    menuActions.set(String(out.id), item.action);
  }
  if (item.items !== undefined) out.items = describeItems(item.items);
  return out;
}

function describeItems(items) {
  if (!Array.isArray(items)) throw "items must be an array";
  return items.map(describeItem);
}

function rids(items) {
  const list = Array.isArray(items) ? items : [items];
  return list.map((item) => {
    if (!(item instanceof MenuItemBase)) throw "expected menu items made with .new()";
    return item.rid;
  });
}

async function makeResource(Kind, kind, options) {
  let described;
  try {
    if (options !== undefined && !isPlainObject(options)) throw `${kind}.new: options must be an object`;
    described = describeItem(options ?? {});
  } catch (reason) {
    throw reasonText(reason);
  }
  await startMenuListener();
  const [rid, id] = await invoke("plugin:menu|new", { kind, options: described });
  return new Kind(rid, id);
}

function wrapItem(entry) {
  if (entry === null || entry === undefined) return null;
  const Kind =
    { MenuItem, Check: CheckMenuItem, Submenu, Predefined: PredefinedMenuItem }[entry.kind] ??
    MenuItem;
  return new Kind(entry.rid, entry.id);
}

/** What every menu, submenu and item has: its resource id, its id, and `close()`. */
class MenuItemBase {
  constructor(rid, id) {
    this.rid = rid;
    this.id = id;
  }
  /** Frees the resource; it leaves every menu it was in. */
  close() {
    menuActions.delete(this.id);
    return invoke("plugin:resources|close", { rid: this.rid }).then(nothing);
  }
}

class LabelledItem extends MenuItemBase {
  text() {
    return invoke("plugin:menu|text", { rid: this.rid });
  }
  setText(text) {
    return invoke("plugin:menu|set_text", { rid: this.rid, text: String(text) }).then(nothing);
  }
  isEnabled() {
    return invoke("plugin:menu|is_enabled", { rid: this.rid });
  }
  setEnabled(enabled) {
    return invoke("plugin:menu|set_enabled", { rid: this.rid, enabled: Boolean(enabled) }).then(
      nothing,
    );
  }
}

/** An item with a text, an optional accelerator ("CmdOrCtrl+Shift+K") and an action. */
export class MenuItem extends LabelledItem {
  /** `{ id?, text, enabled?, accelerator?, icon?, action? }`; `action(id)` runs when chosen. */
  static new(options) {
    return makeResource(MenuItem, "MenuItem", options);
  }
  /** A new accelerator, or null for none; an accelerator the shell cannot read is refused. */
  setAccelerator(accelerator) {
    return invoke("plugin:menu|set_accelerator", { rid: this.rid, accelerator: accelerator ?? null }).then(
      nothing,
    );
  }
  /** An image resource id (from the image commands), or null for none. */
  setIcon(icon) {
    return invoke("plugin:menu|set_icon", { rid: this.rid, icon: icon ?? null }).then(nothing);
  }
}

/** An item with a check mark that flips when the user chooses it. */
export class CheckMenuItem extends LabelledItem {
  /** `{ id?, text, checked?, enabled?, accelerator?, action? }`. */
  static new(options) {
    return makeResource(CheckMenuItem, "CheckMenuItem", options);
  }
  isChecked() {
    return invoke("plugin:menu|is_checked", { rid: this.rid });
  }
  setChecked(checked) {
    return invoke("plugin:menu|set_checked", { rid: this.rid, checked: Boolean(checked) }).then(
      nothing,
    );
  }
  setAccelerator(accelerator) {
    return invoke("plugin:menu|set_accelerator", { rid: this.rid, accelerator: accelerator ?? null }).then(
      nothing,
    );
  }
}

/** A separator or an item the platform performs ("Separator", "Copy", "Paste", "Quit", …). */
export class PredefinedMenuItem extends MenuItemBase {
  static new(item, text) {
    return makeResource(PredefinedMenuItem, "Predefined", text === undefined ? { item } : { item, text });
  }
}

// Menus and submenus hold items.
const holdsItems = (Base) =>
  class extends Base {
    append(items) {
      return invokeWith("plugin:menu|append", () => ({ rid: this.rid, items: rids(items) })).then(nothing);
    }
    prepend(items) {
      return invokeWith("plugin:menu|prepend", () => ({ rid: this.rid, items: rids(items) })).then(nothing);
    }
    insert(items, position) {
      return invokeWith("plugin:menu|insert", () => ({
        rid: this.rid,
        items: rids(items),
        position,
      })).then(nothing);
    }
    remove(item) {
      return invokeWith("plugin:menu|remove", () => ({ rid: this.rid, item: rids(item)[0] })).then(nothing);
    }
    /** Takes out the item at `position`; the item, or null when there was none. */
    removeAt(position) {
      return invoke("plugin:menu|remove_at", { rid: this.rid, position }).then(wrapItem);
    }
    items() {
      return invoke("plugin:menu|items", { rid: this.rid }).then((list) => list.map(wrapItem));
    }
    /** The item with this id directly in this menu, or null. */
    get(id) {
      return invoke("plugin:menu|get", { rid: this.rid, id: String(id) }).then(wrapItem);
    }
    /** Shows the menu as a context menu at `at` ({ x, y } in page pixels) or at the pointer. */
    popup(at) {
      const args = { rid: this.rid };
      if (at !== undefined && at !== null) args.at = { x: at.x, y: at.y };
      return invoke("plugin:menu|popup", args).then(nothing);
    }
  };

/** A menu: shown as a context menu (`popup`) or as the window's or application's menu bar. */
export class Menu extends holdsItems(MenuItemBase) {
  /**
   * `{ id?, items: [{ id, text, enabled?, accelerator?, checked?, action?, items? } | MenuItem …] }`:
   * an entry with `items` is a submenu, one with `checked` a check item, `{ item: "Separator" }`
   * a separator.
   */
  static new(options) {
    return makeResource(Menu, "Menu", options);
  }
  /** A menu with the usual File, Edit, View and Window entries. */
  static async default() {
    await startMenuListener();
    const [rid, id] = await invoke("plugin:menu|create_default");
    return new Menu(rid, id);
  }
  /** Shows this menu as the calling window's menu bar, in place of the shell's. */
  setAsWindowMenu() {
    return invoke("plugin:menu|set_as_window_menu", { rid: this.rid }).then(nothing);
  }
  /** Shows this menu as the menu bar of every window. */
  setAsAppMenu() {
    return invoke("plugin:menu|set_as_app_menu", { rid: this.rid }).then(nothing);
  }
  /** Gives the calling window the shell's menu bar back. */
  static clearWindowMenu() {
    return invoke("plugin:menu|set_as_window_menu", { rid: null }).then(nothing);
  }
  /** Gives every window the shell's menu bar back (when this page set the application menu). */
  static clearAppMenu() {
    return invoke("plugin:menu|set_as_app_menu", { rid: null }).then(nothing);
  }
}

/** A submenu: an entry of a menu that opens further items. */
export class Submenu extends holdsItems(LabelledItem) {
  /** `{ id?, text, enabled?, items }`. */
  static new(options) {
    return makeResource(Submenu, "Submenu", options);
  }
}

/** A further tray icon of the page, beside the shell's own. */
export class TrayIcon {
  constructor(rid, id) {
    this.rid = rid;
    this.id = id;
  }
  /**
   * `{ id?, icon?, tooltip?, title?, menu?, showMenuOnLeftClick?, iconAsTemplate?, action? }`:
   * `icon` is an image resource id, `menu` a Menu; `action(event)` gets
   * `{ id, type, button, buttonState }` for clicks on the icon.
   */
  static async new(options = {}) {
    if (!isPlainObject(options)) throw "TrayIcon.new: options must be an object";
    const { action, menu, ...rest } = options;
    if (action !== undefined && typeof action !== "function") throw "TrayIcon.new: action must be a function";
    if (menu !== undefined && menu !== null && !(menu instanceof Menu)) throw "TrayIcon.new: menu must be a Menu";
    await startTrayListener();
    await startMenuListener();
    const [rid, id] = await invoke("plugin:tray|new", { options: { ...rest, menu: menu ? menu.rid : null } });
    if (action) trayActions.set(id, action);
    return new TrayIcon(rid, id);
  }
  /** The page's tray icon with this id, or null. */
  static getById(id) {
    return invoke("plugin:tray|get_by_id", { id: String(id) }).then((rid) =>
      rid === null || rid === undefined ? null : new TrayIcon(rid, String(id)),
    );
  }
  /** Removes the page's tray icon with this id; whether there was one. */
  static removeById(id) {
    trayActions.delete(String(id));
    return invoke("plugin:tray|remove_by_id", { id: String(id) });
  }
  setIcon(icon) {
    return invoke("plugin:tray|set_icon", { rid: this.rid, icon: icon ?? null }).then(nothing);
  }
  setMenu(menu) {
    if (menu !== null && menu !== undefined && !(menu instanceof Menu)) {
      return Promise.reject("setMenu: menu must be a Menu or null");
    }
    return invoke("plugin:tray|set_menu", { rid: this.rid, menu: menu ? menu.rid : null }).then(nothing);
  }
  setTooltip(tooltip) {
    return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip: tooltip ?? null }).then(nothing);
  }
  setTitle(title) {
    return invoke("plugin:tray|set_title", { rid: this.rid, title: title ?? null }).then(nothing);
  }
  setVisible(visible) {
    return invoke("plugin:tray|set_visible", { rid: this.rid, visible: Boolean(visible) }).then(nothing);
  }
  setIconAsTemplate(asTemplate) {
    return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate: Boolean(asTemplate) }).then(
      nothing,
    );
  }
  /** A hint to the panel: it decides whether a left click opens the menu. */
  setShowMenuOnLeftClick(onLeft) {
    return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft: Boolean(onLeft) }).then(
      nothing,
    );
  }
  close() {
    trayActions.delete(this.id);
    return invoke("plugin:resources|close", { rid: this.rid }).then(nothing);
  }
}
