import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import * as client from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

// Each wrapper: how it is called, the shell's answer per command, the calls that must go over the
// wire (in order) and what the caller must get back.
const cases = [
  {
    name: "appInfo",
    call: () => client.appInfo(),
    replies: { "plugin:app|name": "Tarn", "plugin:app|version": "1.0.2", "plugin:app|identifier": "example.tarn.desktop" },
    calls: [
      { command: "plugin:app|name", args: {} },
      { command: "plugin:app|version", args: {} },
      { command: "plugin:app|identifier", args: {} },
    ],
    resolves: { name: "Tarn", version: "1.0.2", identifier: "example.tarn.desktop" },
  },
  {
    name: "emit",
    call: () => client.emit("jobs:changed", { id: 7 }),
    replies: {},
    calls: [{ command: "plugin:event|emit", args: { event: "jobs:changed", payload: { id: 7 } } }],
    resolves: undefined,
  },
  {
    name: "emitTo",
    call: () => client.emitTo("splashscreen", "progress", 0.5),
    replies: {},
    calls: [{ command: "plugin:event|emit_to", args: { target: "splashscreen", event: "progress", payload: 0.5 } }],
    resolves: undefined,
  },
  {
    name: "windowState",
    call: () => client.windowState(),
    replies: { "plugin:window|is_visible": true, "plugin:window|is_focused": false },
    calls: [
      { command: "plugin:window|is_visible", args: {} },
      { command: "plugin:window|is_focused", args: {} },
    ],
    resolves: { visible: true, focused: false },
  },
  {
    name: "windowFocus shows before it focuses",
    call: () => client.windowFocus(),
    replies: {},
    calls: [
      { command: "plugin:window|show", args: {} },
      { command: "plugin:window|set_focus", args: {} },
    ],
    resolves: undefined,
  },
  {
    name: "resolveDirectory",
    call: () => client.resolveDirectory("AppLog", "Tarn.log"),
    replies: { "plugin:path|resolve_directory": "/home/u/.local/state/example.tarn.desktop/logs/Tarn.log" },
    calls: [{ command: "plugin:path|resolve_directory", args: { directory: "AppLog", path: "Tarn.log" } }],
    resolves: "/home/u/.local/state/example.tarn.desktop/logs/Tarn.log",
  },
];

describe("framework command wrappers", () => {
  for (const { name, call, replies, calls, resolves } of cases) {
    test(`${name} sends what the framework expects`, async () => {
      fake = installFakeBridge((command) => replies[command] ?? null);
      const result = await call();
      assert.deepEqual(fake.calls, calls);
      assert.deepEqual(result, resolves);
    });

    test(`${name} passes a refusal through as the shell's text`, async () => {
      fake = installFakeBridge((command) => {
        throw `Command ${command} not allowed by ACL`;
      });
      await assert.rejects(call(), (r) => typeof r === "string" && r.endsWith("not allowed by ACL"));
    });
  }
});
