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
