import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import * as client from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

// Each wrapper: how a page calls it, what must go over the wire, the shell's answer and what the
// page gets back.
const wrappers = [
  { name: "isPermissionGranted", call: () => client.isPermissionGranted(), command: "plugin:notification|is_permission_granted", args: {}, reply: true, resolves: true },
  { name: "requestPermission", call: () => client.requestPermission(), command: "plugin:notification|request_permission", args: {}, reply: "denied", resolves: "denied" },
  { name: "permissionState", call: () => client.permissionState(), command: "plugin:notification|permission_state", args: {}, reply: "granted", resolves: "granted" },
  {
    name: "notify",
    call: () => client.notify({ title: "Job 42 finished", body: "Ready for invoicing" }),
    command: "plugin:notification|notify",
    args: { options: { title: "Job 42 finished", body: "Ready for invoicing" } },
    reply: null,
    resolves: undefined,
  },
  {
    name: "notify with an image of the page",
    call: () => client.notify({ title: "Logo", body: null, icon: 7 }),
    command: "plugin:notification|notify",
    args: { options: { title: "Logo", icon: 7 } },
    reply: null,
    resolves: undefined,
  },
  {
    name: "message",
    call: () => client.message("Saved.", { title: "Jobs", kind: "info" }),
    command: "plugin:dialog|message",
    args: { message: "Saved.", title: "Jobs", kind: "info", buttons: "ok" },
    reply: true,
    resolves: undefined,
  },
  {
    name: "ask",
    call: () => client.ask("Send the invoice?", { okLabel: "Send", cancelLabel: "Not yet" }),
    command: "plugin:dialog|message",
    args: { message: "Send the invoice?", okLabel: "Send", cancelLabel: "Not yet", buttons: "yesNo" },
    reply: false,
    resolves: false,
  },
  {
    name: "confirm",
    call: () => client.confirm("Delete job 42?", { title: "Delete", kind: "warning" }),
    command: "plugin:dialog|message",
    args: { message: "Delete job 42?", title: "Delete", kind: "warning", buttons: "okCancel" },
    reply: true,
    resolves: true,
  },
  {
    name: "openDialog",
    call: () => client.openDialog({ title: "Attach", multiple: true, filters: [{ name: "Images", extensions: ["png"] }] }),
    command: "plugin:dialog|open",
    args: { options: { title: "Attach", filters: [{ name: "Images", extensions: ["png"] }], multiple: true } },
    reply: ["/home/u/a.png", "/home/u/b.png"],
    resolves: ["/home/u/a.png", "/home/u/b.png"],
  },
  { name: "openDialog (cancelled)", call: () => client.openDialog(), command: "plugin:dialog|open", args: { options: {} }, reply: null, resolves: null },
  {
    name: "saveDialog",
    call: () => client.saveDialog({ defaultPath: "estimate-7.pdf" }),
    command: "plugin:dialog|save",
    args: { options: { defaultPath: "estimate-7.pdf" } },
    reply: "/home/u/estimate-7.pdf",
    resolves: "/home/u/estimate-7.pdf",
  },
  { name: "openUrl", call: () => client.openUrl("https://docs.tarn.example/"), command: "plugin:opener|open_url", args: { url: "https://docs.tarn.example/" }, reply: null, resolves: undefined },
  { name: "revealItemInDir", call: () => client.revealItemInDir("/home/u/a.pdf"), command: "plugin:opener|reveal_item_in_dir", args: { path: "/home/u/a.pdf" }, reply: null, resolves: undefined },
  { name: "shellOpen", call: () => client.shellOpen("mailto:help@tarn.example"), command: "plugin:shell|open", args: { path: "mailto:help@tarn.example" }, reply: null, resolves: undefined },
  { name: "saveWindowState", call: () => client.saveWindowState(), command: "plugin:window-state|save_window_state", args: { flags: 63 }, reply: null, resolves: undefined },
  {
    name: "restoreState",
    call: () => client.restoreState("main", client.StateFlags.SIZE | client.StateFlags.POSITION),
    command: "plugin:window-state|restore_state",
    args: { label: "main", flags: 3 },
    reply: null,
    resolves: undefined,
  },
  { name: "windowStateFilename", call: () => client.windowStateFilename(), command: "plugin:window-state|filename", args: {}, reply: ".window-state.json", resolves: ".window-state.json" },
];

describe("service wrappers", () => {
  for (const { name, call, command, args, reply, resolves } of wrappers) {
    test(`${name} sends ${command}`, async () => {
      fake = installFakeBridge(() => reply);
      const result = await call();
      assert.deepEqual(fake.calls, [{ command, args }]);
      assert.deepEqual(result, resolves);
    });

    test(`${name} passes the shell's refusal through`, async () => {
      fake = installFakeBridge((cmd) => {
        throw `Command ${cmd} not allowed by ACL`;
      });
      await assert.rejects(call(), (r) => r === `Command ${command} not allowed by ACL`);
    });
  }
});

describe("service wrappers refuse arguments the shell would not take", () => {
  const refusals = [
    ["notify without a title", () => client.notify({ body: "x" }), "notify: title must be a string"],
    ["notify with a numeric body", () => client.notify({ title: "x", body: 3 }), "notify: body must be a string"],
    ["notify with a file as its icon", () => client.notify({ title: "x", icon: { path: "/etc/passwd" } }), "notify: icon must be an icon name or an image resource id"],
    ["message without text", () => client.message(), "message: the text must be a string"],
    ["confirm with a numeric label", () => client.confirm("x", { okLabel: 1 }), "confirm: okLabel must be a string"],
    ["openDialog with options that are no object", () => client.openDialog("x"), "openDialog: options must be an object"],
    ["openDialog with multiple as a string", () => client.openDialog({ multiple: "yes" }), "openDialog: multiple must be a boolean"],
    ["openUrl with an object", () => client.openUrl({ url: "x" }), "openUrl: url must be a string"],
    ["restoreState without a label", () => client.restoreState(), "restoreState: label must be a string"],
    ["saveWindowState with flags out of range", () => client.saveWindowState(64), "saveWindowState: flags must be a combination of StateFlags"],
  ];
  for (const [name, call, reason] of refusals) {
    test(name, async () => {
      fake = installFakeBridge(() => null);
      await assert.rejects(call(), (r) => r === reason);
      assert.deepEqual(fake.calls, []);
    });
  }
});
