// Bridge playground: exercises every desktop command and shows shell events as they arrive.
import {
  BRIDGE_UNAVAILABLE,
  Menu,
  TrayIcon,
  appInfo,
  checkForUpdate,
  frontendReady,
  getPendingDeepLink,
  invoke,
  isDesktop,
  onDeepLink,
  onMenuAction,
  setMenuState,
  windowClose,
  windowIsMaximized,
  windowMinimize,
  windowStartDragging,
  windowToggleMaximize,
} from "/clients/js/index.js";

const PERMISSIONS = [
  "jobs.create",
  "jobs.read",
  "customers.create",
  "customers.read",
  "estimates.create",
  "invoices.create",
  "invoices.read",
  "scheduling.read",
];
const DEFAULT_PERMISSIONS = new Set(["jobs.create", "jobs.read", "customers.read", "scheduling.read"]);
const LOG_LIMIT = 200;

const $ = (id) => document.getElementById(id);

// ---- Event log -------------------------------------------------------------------------------

function clock(date = new Date()) {
  const pad = (n, width = 2) => String(n).padStart(width, "0");
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

function describe(value) {
  if (value === undefined) return "";
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

const KIND_LABELS = { event: "event", ok: "ok", error: "error", info: "info" };

function log(kind, title, detail) {
  const entry = document.createElement("li");
  entry.className = `log-entry log-entry--${kind}`;

  const time = document.createElement("time");
  time.className = "log-entry__time";
  time.dateTime = new Date().toISOString();
  time.textContent = clock();

  const badge = document.createElement("span");
  badge.className = "log-entry__kind";
  badge.textContent = KIND_LABELS[kind];

  const name = document.createElement("span");
  name.className = "log-entry__title";
  name.textContent = title;

  entry.append(time, badge, name);
  const text = describe(detail);
  if (text !== "") {
    const body = document.createElement("code");
    body.className = "log-entry__detail";
    body.textContent = text;
    entry.append(body);
  }

  const list = $("log");
  list.prepend(entry);
  while (list.childElementCount > LOG_LIMIT) list.lastElementChild.remove();
  $("log-empty").hidden = true;
}

function clearLog() {
  $("log").replaceChildren();
  $("log-empty").hidden = false;
}

/**
 * Runs one bridge call, logging its result or rejection text. Resolves with
 * `{ ok: true, value }` or `{ ok: false, error }` so callers can update their own widgets.
 */
async function run(command, call) {
  try {
    const value = await call();
    log("ok", command, value === undefined ? "done" : value);
    return { ok: true, value };
  } catch (error) {
    const text = typeof error === "string" ? error : String(error?.message ?? error);
    log("error", command, text);
    return { ok: false, error: text };
  }
}

function setValue(id, text, { empty = false } = {}) {
  const el = $(id);
  el.textContent = text;
  el.classList.toggle("value--empty", empty);
}

function showResult(id, outcome, okText) {
  const el = $(id);
  el.classList.toggle("result--error", !outcome.ok);
  el.textContent = outcome.ok ? `${okText} · ${clock().slice(0, 8)}` : outcome.error;
}

// ---- Window ----------------------------------------------------------------------------------

function showMaximized(outcome) {
  if (outcome.ok) setValue("maximized-state", String(outcome.value));
}

function wireWindowControls() {
  $("btn-minimize").addEventListener("click", () => run("window_minimize", windowMinimize));
  $("btn-toggle-maximize").addEventListener("click", async () => {
    showMaximized(await run("window_toggle_maximize", windowToggleMaximize));
  });
  $("btn-is-maximized").addEventListener("click", async () => {
    showMaximized(await run("window_is_maximized", windowIsMaximized));
  });
  $("btn-close").addEventListener("click", () => run("window_close", windowClose));

  // The move has to start while the button is still held, so this listens for mousedown, not click.
  $("drag-handle").addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    run("window_start_dragging", windowStartDragging);
  });
}

// ---- Updates ---------------------------------------------------------------------------------

let updateOffer = null;

// Asked from the button, the menus' "Check for Updates…" and the tray's: the same check.
async function checkUpdates() {
  $("update-progress").hidden = true;
  const outcome = await run("plugin:updater|check", checkForUpdate);
  updateOffer = outcome.ok ? outcome.value : null;
  $("btn-install-update").hidden = updateOffer === null;
  $("update-notes").hidden = !updateOffer?.notes;
  $("update-notes").textContent = updateOffer?.notes ?? "";
  if (!outcome.ok) {
    showResult("update-result", outcome, "");
    return;
  }
  if (updateOffer === null) {
    setValue("update-offered", "none: this is the newest version", { empty: true });
    showResult("update-result", outcome, "Up to date");
  } else {
    setValue("update-current", updateOffer.currentVersion);
    const date = updateOffer.date ? ` (${updateOffer.date})` : "";
    setValue("update-offered", `${updateOffer.version}${date}`);
    showResult("update-result", outcome, `Version ${updateOffer.version} is available`);
  }
}

async function installUpdate() {
  if (updateOffer === null) return;
  const bar = $("update-progress");
  let total = 0;
  let received = 0;
  bar.hidden = false;
  bar.removeAttribute("value"); // indeterminate until the length is known
  const outcome = await run("plugin:updater|download_and_install", () =>
    updateOffer.downloadAndInstall((progress) => {
      if (progress.event === "started" && progress.contentLength) {
        total = progress.contentLength;
        bar.max = total;
        bar.value = 0;
      } else if (progress.event === "progress" && total > 0) {
        received += progress.chunkLength;
        bar.value = received;
      }
    }));
  bar.hidden = outcome.ok;
  showResult("update-result", outcome, `Installed ${updateOffer.version}; restart Tarn to use it`);
  if (outcome.ok) {
    updateOffer = null;
    $("btn-install-update").hidden = true;
  }
}

async function showRunningVersion() {
  const outcome = await run("appInfo", appInfo);
  if (outcome.ok) setValue("update-current", outcome.value.version);
}

function wireUpdates() {
  $("btn-check-updates").addEventListener("click", checkUpdates);
  $("btn-install-update").addEventListener("click", installUpdate);
}

// ---- Signed-in user --------------------------------------------------------------------------

function permissionBoxes() {
  return [...$("permission-list").querySelectorAll("input[type=checkbox]")];
}

function currentMenuState() {
  return {
    logged_in: $("logged-in").checked,
    permissions: permissionBoxes().filter((box) => box.checked).map((box) => box.value),
  };
}

function updatePreview() {
  const state = currentMenuState();
  $("menu-preview").textContent = JSON.stringify({ payload: state }, null, 2);
  $("permission-list").classList.toggle("permission-list--inactive", !state.logged_in);
}

function renderPermissions() {
  const list = $("permission-list");
  for (const permission of PERMISSIONS) {
    const label = document.createElement("label");
    label.className = "check";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.value = permission;
    box.checked = DEFAULT_PERMISSIONS.has(permission);
    const text = document.createElement("code");
    text.textContent = permission;
    label.append(box, text);
    list.append(label);
  }
}

function wireMenuForm() {
  const form = $("menu-form");
  form.addEventListener("change", updatePreview);
  $("perm-all").addEventListener("click", () => {
    for (const box of permissionBoxes()) box.checked = true;
    updatePreview();
  });
  $("perm-none").addEventListener("click", () => {
    for (const box of permissionBoxes()) box.checked = false;
    updatePreview();
  });
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const state = currentMenuState();
    const outcome = await run("set_menu_state", () => setMenuState(state));
    const summary = state.logged_in ? `${state.permissions.length} permission(s)` : "signed out";
    showResult("menu-result", outcome, `Applied, ${summary}`);
  });
  updatePreview();
}

// ---- Free-form invoke ------------------------------------------------------------------------

function wireInvokeForm() {
  $("invoke-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const command = $("invoke-command").value.trim();
    const source = $("invoke-args").value.trim();
    let args = {};
    if (source !== "") {
      try {
        args = JSON.parse(source);
      } catch (error) {
        showResult("invoke-result", { ok: false, error: `Args are not valid JSON: ${error.message}` });
        return;
      }
    }
    const outcome = await run(command, () => invoke(command, args));
    showResult("invoke-result", outcome, outcome.ok ? `→ ${describe(outcome.value)}` : "");
  });
}

// ---- Start-up --------------------------------------------------------------------------------

function showBridgeStatus(desktop) {
  const pill = $("bridge-status");
  pill.classList.remove("pill--pending");
  pill.classList.add(desktop ? "pill--ok" : "pill--warn");
  pill.textContent = desktop ? "Desktop bridge connected" : "Browser mode";
  $("browser-notice-text").textContent = BRIDGE_UNAVAILABLE;
  $("browser-notice").hidden = desktop;
}

// ---- Jobs: a context menu and a tray item built by the page --------------------------------

let jobMenu = null;
let selectedJob = null;
let dispatchTray = null;

function jobAction(what) {
  return (id) => {
    log("event", "job menu", `${id} on ${selectedJob}`);
    $("jobs-result").textContent = `${what} ${selectedJob}`;
  };
}

async function showJobMenu(event) {
  const row = event.target.closest("li[data-job]");
  if (!row) return;
  event.preventDefault();
  for (const other of $("job-list").children) other.classList.toggle("is-selected", other === row);
  selectedJob = row.dataset.job;
  try {
    // Built once per page; it lives until the page goes away.
    jobMenu ??= await Menu.new({
      items: [
        { id: "job-open", text: "Open Job", action: jobAction("Opened") },
        { id: "job-assign", text: "Assign Technician…", action: jobAction("Assigning") },
        { id: "job-pin", text: "Pinned", checked: false, action: jobAction("Pinned or unpinned") },
        { item: "Separator" },
        { id: "job-archive", text: "Archive", action: jobAction("Archived") },
      ],
    });
    await jobMenu.popup({ x: event.clientX, y: event.clientY });
  } catch (error) {
    log("error", "job menu", error);
  }
}

async function toggleDispatchTray() {
  const button = $("btn-dispatch-tray");
  try {
    if (dispatchTray) {
      await dispatchTray.close();
      dispatchTray = null;
      button.textContent = "Add dispatch tray item";
      log("result", "tray", "dispatch item removed");
      return;
    }
    const menu = await Menu.new({
      items: [
        { id: "tray-next-visit", text: "Next Visit", action: (id) => log("event", "dispatch tray", id) },
        { id: "tray-on-call", text: "On Call", checked: true, action: (id) => log("event", "dispatch tray", id) },
      ],
    });
    dispatchTray = await TrayIcon.new({
      id: "dispatch",
      tooltip: "Tarn dispatch board",
      menu,
      action: (event) => log("event", "dispatch tray", `${event.type} ${event.button}`),
    });
    button.textContent = "Remove dispatch tray item";
    log("result", "tray", "dispatch item added");
  } catch (error) {
    log("error", "tray", error);
  }
}

function wireJobs() {
  $("job-list").addEventListener("contextmenu", showJobMenu);
  $("btn-dispatch-tray").addEventListener("click", toggleDispatchTray);
}

function subscribeToShell() {
  // Registration happens synchronously inside these calls, so nothing sent after
  // frontend_ready can be missed.
  onMenuAction((action) => {
    setValue("last-action", describe(action));
    log("event", "menu:action", action);
    if (action === "check_updates") checkUpdates();
  }).catch((error) => log("error", "listen menu:action", error));

  onDeepLink((url) => {
    setValue("last-link", describe(url));
    log("event", "deep-link", url);
  }).catch((error) => log("error", "listen deep-link", error));
}

async function takePendingDeepLink() {
  const outcome = await run("get_pending_deep_link", getPendingDeepLink);
  if (!outcome.ok) setValue("pending-link", "unavailable", { empty: true });
  else if (outcome.value === null) setValue("pending-link", "none", { empty: true });
  else setValue("pending-link", outcome.value);
}

async function announceReady() {
  const outcome = await run("frontend_ready", frontendReady);
  if (outcome.ok) {
    setValue("ready-state", `sent ${Math.round(performance.now())} ms after navigation`);
  } else {
    setValue("ready-state", outcome.error, { empty: true });
  }
}

function start() {
  renderPermissions();
  wireWindowControls();
  wireMenuForm();
  wireInvokeForm();
  wireUpdates();
  wireJobs();
  $("log-clear").addEventListener("click", clearLog);

  const desktop = isDesktop();
  showBridgeStatus(desktop);
  if (!desktop) {
    log("info", "browser mode", "no desktop bridge; commands will reject");
    setValue("pending-link", "n/a in a browser", { empty: true });
    return;
  }

  subscribeToShell();
  takePendingDeepLink();
  showRunningVersion();
  // The first render is in the DOM now. Report readiness from a task rather than an animation
  // frame: a window the shell keeps hidden until this call never gets frames.
  setTimeout(announceReady, 0);
}

// Module scripts run after the document is parsed, but guard anyway for other ways of loading.
if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", start, { once: true });
} else {
  start();
}
