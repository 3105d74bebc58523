// A small stand-in for what the shell's page scripts run in: one top document shared by the
// page's script world and the shell's own world (kBridgeWorld), each a `vm` context with globals
// of its own, and the shell's message handlers, which exist in the shell's world only. DOM events
// cross between the worlds as in the engine; nothing else does.
import vm from "node:vm";
import { readFileSync } from "node:fs";

const resources = new URL("../../src/platform/gtk/resources/", import.meta.url);

/**
 * A script of the shell as the program runs it: without the comment lines it opens with, each
 * marker replaced as the shell does.
 */
export function pageScript(file, values = {}) {
  let text = readFileSync(new URL(file, resources), "utf8").replace(/^(\/\/.*\n|\n)*/, "");
  for (const [marker, value] of Object.entries(values)) {
    if (!text.includes(marker)) throw new Error(`${file} has no ${marker}`);
    text = text.replace(marker, () => value);
  }
  return text;
}

class MouseEvent extends Event {
  constructor(type, init = {}) {
    super(type, init);
    this.relatedTarget = init.relatedTarget ?? null;
  }
}

class PageTransitionEvent extends Event {
  constructor(type, persisted) {
    super(type);
    this.persisted = persisted;
  }
}

/** The shell's side of the handlers: what was posted, and the replies it still owes. */
export class FakeShell {
  constructor() {
    this.readyNames = [];
    this.calls = [];  // { text, resolve, reject }
  }
  /** The call as the shell parses it: "<token>\n<JSON>\n<call id>". */
  static parse(text) {
    const cut = text.lastIndexOf("\n");
    const tokenCut = text.indexOf("\n");
    return { token: text.slice(0, tokenCut), body: JSON.parse(text.slice(tokenCut + 1, cut)), id: text.slice(cut + 1) };
  }
  /** Answers a call as the shell does when its command ran: "+<call id>\n<JSON>". */
  answer(call, value) {
    this.answerText(call, JSON.stringify(value));
  }
  answerText(call, json) {
    call.resolve("+" + FakeShell.parse(call.text).id + "\n" + json);
  }
  /** Refuses a call as the shell does (a reply's error message). */
  refuse(call, message) {
    call.reject(new Error(message));
  }
  handlers() {
    return {
      tarn: {
        postMessage: (text) =>
          new Promise((resolve, reject) => this.calls.push({ text, resolve, reject })),
      },
      tarnReady: { postMessage: (name) => this.readyNames.push(name) },
    };
  }
}

/**
 * One document shown in a view: `origin` is its origin, `top` false makes it a frame, `opener` a
 * window the page opened. What the scripts hand to setTimeout waits in `timers`.
 */
export class World {
  constructor({ origin = "https://app.tarn.test", top = true, opener = null } = {}) {
    this.shell = new FakeShell();
    this.document = new EventTarget();
    this.document.createElement = () => new EventTarget();
    this.location = { origin };
    this.timers = [];
    this.page = this.#context({ top, opener });
    this.shellWorld = this.#context({ top, opener, webkit: { messageHandlers: this.shell.handlers() } });
  }

  #context({ top, opener, webkit }) {
    const events = new EventTarget();
    (this.windowEvents ??= []).push(events);
    const global = {
      addEventListener: events.addEventListener.bind(events),
      removeEventListener: events.removeEventListener.bind(events),
      document: this.document,
      location: this.location,
      crypto: globalThis.crypto,
      Event,
      CustomEvent,
      MouseEvent,
      EventTarget,
      setTimeout: (task) => this.timers.push(task),
      opener,
      webkit,
    };
    const context = vm.createContext(global);
    vm.runInContext(
      "globalThis.window = globalThis;" + (top ? "globalThis.top = globalThis;" : "globalThis.top = {};"),
      context,
    );
    return context;
  }

  /** Runs the relay and the primitive in the order given ("relay" first or "primitive" first). */
  start({ appOrigin = "https://app.tarn.test", max = 1024, first = "relay" } = {}) {
    const origin = JSON.stringify(appOrigin);
    const relay = () => this.runInShellWorld(pageScript("bridge-relay.js", { __ORIGIN__: origin, __MAX__: String(max) }));
    const primitive = () => this.runInPage(pageScript("bridge-primitive.js", { __ORIGIN__: origin }));
    if (first === "relay") {
      relay();
      primitive();
    } else {
      primitive();
      relay();
    }
    return this;
  }
  /** The page's `window.__TARN_BRIDGE__`. */
  get bridge() {
    return this.runInPage("window.__TARN_BRIDGE__");
  }

  runInPage(text) {
    return vm.runInContext(text, this.page);
  }
  runInShellWorld(text) {
    return vm.runInContext(text, this.shellWorld);
  }

  /** The shell's token hand-off, as it runs it in its world of this view. */
  handToken(name, token) {
    return this.runInShellWorld(
      pageScript("bridge-token-handoff.js", {
        __NAME__: JSON.stringify(name),
        __TOKEN__: JSON.stringify(token),
      }),
    );
  }

  /** The document leaving for (`pagehide`), or coming back from (`pageshow`), the back-forward cache. */
  transition(type) {
    for (const events of this.windowEvents) events.dispatchEvent(new PageTransitionEvent(type, true));
  }
}
