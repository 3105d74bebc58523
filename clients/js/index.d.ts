// Type declarations for @tarn/desktop-client.

/** JSON value as exchanged with the shell. */
export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

/** What a page-event handler receives. */
export interface BridgeEvent<T = JsonValue> {
  event: string;
  payload: T;
}

/** Stops a listener registered with `listen`, `onMenuAction` or `onDeepLink`. */
export type UnlistenFn = () => void;

/** The primitive the shell injects as `window.__TARN_BRIDGE__`. */
export interface TarnBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<JsonValue>;
  listen(event: string, handler: (payload: JsonValue) => void): number;
  unlisten(id: number): void;
  dispatch(event: string, payload: JsonValue): void;
}

declare global {
  // eslint-disable-next-line no-var
  var __TARN_BRIDGE__: TarnBridge | undefined;
}

/** Rejection text used when the page is not running inside the desktop shell. */
export const BRIDGE_UNAVAILABLE: "Tarn desktop bridge is not available";

/** True when the page runs inside the Tarn desktop shell. */
export function isDesktop(): boolean;

/**
 * Runs a shell command. Resolves with its JSON result; rejects with a string (the shell's
 * error text, or BRIDGE_UNAVAILABLE outside the shell).
 */
export function invoke<T = JsonValue>(command: string, args?: Record<string, unknown>): Promise<T>;

/** Subscribes to a page event; resolves with a function that stops listening. */
export function listen<T = JsonValue>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn>;

/** Signed-in user as reported to the shell's menus. */
export interface MenuState {
  logged_in: boolean;
  /** Permission names such as "jobs.create" or "invoices.read". */
  permissions?: string[];
}

export function windowMinimize(): Promise<void>;
/** Resolves with whether the window is maximized after the toggle. */
export function windowToggleMaximize(): Promise<boolean>;
export function windowIsMaximized(): Promise<boolean>;
/** The shell hides the main window rather than quitting. */
export function windowClose(): Promise<void>;
/** Call from a mousedown handler. */
export function windowStartDragging(): Promise<void>;
export function setMenuState(state: MenuState): Promise<void>;
export function frontendReady(): Promise<void>;
export function getPendingDeepLink(): Promise<string | null>;

/** Menu action identifiers such as "new_job". */
export function onMenuAction(handler: (action: string) => void): Promise<UnlistenFn>;
/** Deep-link URLs received while the application is running. */
export function onDeepLink(handler: (url: string) => void): Promise<UnlistenFn>;

/** The application's name, version and identifier. */
export function appInfo(): Promise<{ name: string; version: string; identifier: string }>;
/** Sends a page event to every page of the application. */
export function emit(event: string, payload?: unknown): Promise<void>;
/** Sends a page event to the page of one window. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void>;
/** Whether the calling window is on screen, and whether it has the focus. */
export function windowState(): Promise<{ visible: boolean; focused: boolean }>;
/** Brings the calling window forward and gives it the focus. */
export function windowFocus(): Promise<void>;
/** A folder of the user's or of the application's, optionally with a path inside it. */
export function resolveDirectory(
  directory:
    | "Home" | "Config" | "Data" | "LocalData" | "Cache" | "AppConfig" | "AppData"
    | "AppLocalData" | "AppCache" | "AppLog" | "Temp" | "Download" | "Document" | "Desktop"
    | "Picture" | "Video" | "Audio",
  path?: string,
): Promise<string>;

/** What `downloadAndInstall` reports while the package arrives. */
export type UpdateProgress =
  | { event: "started"; contentLength: number | null }
  | { event: "progress"; chunkLength: number }
  | { event: "finished" };

/** A newer version the release feed offers. */
export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  /** Publication time as the feed writes it (RFC 3339). */
  date: string | null;
  /**
   * Downloads the package, verifies its signature and installs it; rejects with the shell's
   * reason (no key, a signature that does not hold, an installation that cannot be updated, …).
   */
  downloadAndInstall(onProgress?: (progress: UpdateProgress) => void): Promise<void>;
}

/** The release feed's offer, or null when the running version is the newest. */
export function checkForUpdate(): Promise<UpdateOffer | null>;

// ---- Platform services ----

/** "granted" when the desktop shows notifications, "denied" when it has no notification server. */
export type PermissionState = "granted" | "denied";
export function isPermissionGranted(): Promise<boolean>;
export function requestPermission(): Promise<PermissionState>;
export function permissionState(): Promise<PermissionState>;

export interface Notification {
  title: string;
  body?: string;
  /** An icon name ("mail-unread") or the resource id of an image from the image commands. */
  icon?: string | number;
}
/** Shows a desktop notification; clicking it brings the main window forward. */
export function notify(notification: Notification): Promise<void>;

export interface MessageOptions {
  /** The dialog's title. */
  title?: string;
  /** The icon: "info" by default. */
  kind?: "info" | "warning" | "error";
  /** The text of the affirmative button (OK, Yes). */
  okLabel?: string;
  /** The text of the other button (Cancel, No); not used by `message`. */
  cancelLabel?: string;
}
/** A message with an OK button; resolves once dismissed. */
export function message(text: string, options?: MessageOptions): Promise<void>;
/** A yes/no question; true for Yes. */
export function ask(text: string, options?: MessageOptions): Promise<boolean>;
/** A confirmation; true for OK, false for Cancel or a dismissed dialog. */
export function confirm(text: string, options?: MessageOptions): Promise<boolean>;

export interface FileFilter {
  name: string;
  /** Without the dot: ["png", "jpg"]; "*" for any file. */
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  /** A folder to start in, or a file whose folder to start in. */
  defaultPath?: string;
  filters?: FileFilter[];
  multiple?: boolean;
  /** Choose folders instead of files. */
  directory?: boolean;
}
export interface SaveDialogOptions {
  title?: string;
  /** A folder, a file in a folder, or only a file name to suggest. */
  defaultPath?: string;
  filters?: FileFilter[];
}
/** The chosen path, or null when cancelled. */
export function openDialog(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
/** The chosen paths, or null when cancelled. */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
/** The chosen path, or null when cancelled. */
export function saveDialog(options?: SaveDialogOptions): Promise<string | null>;

/** Opens an http(s), mailto: or tel: URL with the user's default application. */
export function openUrl(url: string): Promise<void>;
/** Shows a file or folder (an absolute path) selected in the file manager. */
export function revealItemInDir(path: string): Promise<void>;
/** The same as `openUrl`, through the shell service. */
export function shellOpen(url: string): Promise<void>;

export const StateFlags: Readonly<{
  SIZE: 1;
  POSITION: 2;
  MAXIMIZED: 4;
  VISIBLE: 8;
  DECORATIONS: 16;
  FULLSCREEN: 32;
  ALL: 63;
}>;
/** Saves every window's state now; `flags` combines StateFlags (default ALL). */
export function saveWindowState(flags?: number): Promise<void>;
/** Puts a window back to its saved state; `flags` combines StateFlags (default ALL). */
export function restoreState(label: string, flags?: number): Promise<void>;
/** The name of the file the window state is kept in. */
export function windowStateFilename(): Promise<string>;

// ---- Menus and tray items built by the page ----

/** An entry of a menu description; one with `items` is a submenu, one with `checked` a check item. */
export interface MenuItemOptions {
  id?: string;
  text?: string;
  enabled?: boolean;
  /** "CmdOrCtrl+Shift+K", "Alt+F4", …; one the shell cannot read is refused. */
  accelerator?: string;
  checked?: boolean;
  /** An image resource id from the image commands. */
  icon?: number;
  /** Called with the item's id when the user chooses it. */
  action?: (id: string) => void;
  items?: MenuEntry[];
}
/** A separator or an item the platform performs: "Separator", "Copy", "Paste", "Quit", … */
export interface PredefinedItemOptions {
  item: string;
  text?: string;
}
export type MenuEntry = MenuItemOptions | PredefinedItemOptions | MenuItemBase;

export interface MenuOptions {
  id?: string;
  items?: MenuEntry[];
}

declare class MenuItemBase {
  readonly rid: number;
  readonly id: string;
  /** Frees the resource; it leaves every menu it was in. */
  close(): Promise<void>;
}
declare class LabelledItem extends MenuItemBase {
  text(): Promise<string>;
  setText(text: string): Promise<void>;
  isEnabled(): Promise<boolean>;
  setEnabled(enabled: boolean): Promise<void>;
}
export class MenuItem extends LabelledItem {
  static new(options?: MenuItemOptions): Promise<MenuItem>;
  setAccelerator(accelerator: string | null): Promise<void>;
  setIcon(icon: number | null): Promise<void>;
}
export class CheckMenuItem extends LabelledItem {
  static new(options?: MenuItemOptions): Promise<CheckMenuItem>;
  isChecked(): Promise<boolean>;
  setChecked(checked: boolean): Promise<void>;
  setAccelerator(accelerator: string | null): Promise<void>;
}
export class PredefinedMenuItem extends MenuItemBase {
  static new(item: string, text?: string): Promise<PredefinedMenuItem>;
}
export type AnyMenuItem = MenuItem | CheckMenuItem | Submenu | PredefinedMenuItem;
interface HoldsItems {
  append(items: MenuItemBase | MenuItemBase[]): Promise<void>;
  prepend(items: MenuItemBase | MenuItemBase[]): Promise<void>;
  insert(items: MenuItemBase | MenuItemBase[], position: number): Promise<void>;
  remove(item: MenuItemBase): Promise<void>;
  removeAt(position: number): Promise<AnyMenuItem | null>;
  items(): Promise<AnyMenuItem[]>;
  get(id: string): Promise<AnyMenuItem | null>;
  /** A context menu at `at` (page pixels) or at the pointer. */
  popup(at?: { x: number; y: number }): Promise<void>;
}
export interface Menu extends HoldsItems {}
export class Menu extends MenuItemBase {
  static new(options?: MenuOptions): Promise<Menu>;
  static default(): Promise<Menu>;
  setAsWindowMenu(): Promise<void>;
  setAsAppMenu(): Promise<void>;
  static clearWindowMenu(): Promise<void>;
  static clearAppMenu(): Promise<void>;
}
export interface Submenu extends HoldsItems {}
export class Submenu extends LabelledItem {
  static new(options?: MenuItemOptions): Promise<Submenu>;
}

export interface TrayIconEvent {
  id: string;
  type: "Click" | "DoubleClick" | "Enter" | "Move" | "Leave";
  button: "Left" | "Right" | "Middle";
  buttonState: "Up" | "Down";
}
export interface TrayIconOptions {
  id?: string;
  /** An image resource id from the image commands. */
  icon?: number;
  tooltip?: string;
  title?: string;
  menu?: Menu | null;
  showMenuOnLeftClick?: boolean;
  iconAsTemplate?: boolean;
  action?: (event: TrayIconEvent) => void;
}
export class TrayIcon {
  readonly rid: number;
  readonly id: string;
  static new(options?: TrayIconOptions): Promise<TrayIcon>;
  static getById(id: string): Promise<TrayIcon | null>;
  static removeById(id: string): Promise<boolean>;
  setIcon(icon: number | null): Promise<void>;
  setMenu(menu: Menu | null): Promise<void>;
  setTooltip(tooltip: string | null): Promise<void>;
  setTitle(title: string | null): Promise<void>;
  setVisible(visible: boolean): Promise<void>;
  setIconAsTemplate(asTemplate: boolean): Promise<void>;
  /** A hint to the panel, which decides. */
  setShowMenuOnLeftClick(onLeft: boolean): Promise<void>;
  close(): Promise<void>;
}
