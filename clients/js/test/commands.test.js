import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import * as client from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

// Each wrapper: how it is called, what must go over the wire, what the shell answers and what the
// caller must get back.
const wrappers = [
  { name: "windowMinimize", call: () => client.windowMinimize(), command: "window_minimize", args: {}, reply: null, resolves: undefined },
  { name: "windowToggleMaximize (maximized)", call: () => client.windowToggleMaximize(), command: "window_toggle_maximize", args: {}, reply: true, resolves: true },
  { name: "windowToggleMaximize (restored)", call: () => client.windowToggleMaximize(), command: "window_toggle_maximize", args: {}, reply: false, resolves: false },
  { name: "windowIsMaximized", call: () => client.windowIsMaximized(), command: "window_is_maximized", args: {}, reply: true, resolves: true },
  { name: "windowClose", call: () => client.windowClose(), command: "window_close", args: {}, reply: null, resolves: undefined },
  { name: "windowStartDragging", call: () => client.windowStartDragging(), command: "window_start_dragging", args: {}, reply: null, resolves: undefined },
  {
    name: "setMenuState (with permissions)",
    call: () => client.setMenuState({ logged_in: true, permissions: ["jobs.create", "invoices.read"] }),
    command: "set_menu_state",
    args: { payload: { logged_in: true, permissions: ["jobs.create", "invoices.read"] } },
    reply: null,
    resolves: undefined,
  },
  {
    name: "setMenuState (signed out, no permissions)",
    call: () => client.setMenuState({ logged_in: false }),
    command: "set_menu_state",
    args: { payload: { logged_in: false } },
    reply: null,
    resolves: undefined,
  },
  { name: "frontendReady", call: () => client.frontendReady(), command: "frontend_ready", args: {}, reply: null, resolves: undefined },
  { name: "getPendingDeepLink (a link)", call: () => client.getPendingDeepLink(), command: "get_pending_deep_link", args: {}, reply: "tarn://jobs/4711", resolves: "tarn://jobs/4711" },
  { name: "getPendingDeepLink (none)", call: () => client.getPendingDeepLink(), command: "get_pending_deep_link", args: {}, reply: null, resolves: null },
  { name: "getPendingDeepLink (empty reply)", call: () => client.getPendingDeepLink(), command: "get_pending_deep_link", args: {}, reply: undefined, resolves: null },
];

describe("command wrappers", () => {
  for (const { name, call, command, args, reply, resolves } of wrappers) {
    test(`${name} sends ${command} and resolves with ${JSON.stringify(resolves) ?? "nothing"}`, async () => {
      fake = installFakeBridge(() => reply);
      const result = await call();
      assert.deepEqual(fake.calls, [{ command, args }]);
      assert.equal(result, resolves);
    });
  }

  for (const { name, call, command } of wrappers) {
    test(`${name} passes the shell's rejection text through`, async () => {
      fake = installFakeBridge((cmd) => {
        throw `${cmd} refused by the shell`;
      });
      await assert.rejects(call(), (r) => r === `${command} refused by the shell`);
    });
  }

  for (const { name, call } of wrappers) {
    test(`${name} rejects with the unavailable notice outside the shell`, async () => {
      await assert.rejects(call(), (r) => r === client.BRIDGE_UNAVAILABLE);
    });
  }
});

describe("setMenuState", () => {
  const invalid = [
    { name: "no state", state: undefined },
    { name: "a missing logged_in", state: { permissions: ["jobs.read"] } },
    { name: "a truthy non-boolean logged_in", state: { logged_in: "yes" } },
    { name: "permissions given as a string", state: { logged_in: true, permissions: "jobs.read" } },
    { name: "a non-string permission", state: { logged_in: true, permissions: ["jobs.read", 3] } },
  ];
  for (const { name, state } of invalid) {
    test(`rejects ${name} without reaching the shell`, async () => {
      fake = installFakeBridge(() => null);
      await assert.rejects(client.setMenuState(state), (r) => typeof r === "string" && r.startsWith("setMenuState:"));
      assert.equal(fake.calls.length, 0);
    });
  }

  test("sends a snapshot of the permissions, not the caller's array", async () => {
    fake = installFakeBridge(() => null);
    const permissions = ["jobs.read"];
    const sent = client.setMenuState({ logged_in: true, permissions });
    permissions.push("invoices.create");
    await sent;
    assert.deepEqual(fake.calls[0].args.payload.permissions, ["jobs.read"]);
  });
});
