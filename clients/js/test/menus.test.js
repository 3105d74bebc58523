import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import { Menu, MenuItem, CheckMenuItem, Submenu, TrayIcon } from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

// A shell that hands out resource ids in order and answers the reading commands from `replies`.
function shell(replies = {}) {
  let next = 100;
  return installFakeBridge((command, args) => {
    if (command in replies) return replies[command](args);
    if (command === "plugin:menu|new") return [++next, args.options.id ?? `item-${next}`];
    if (command === "plugin:tray|new") return [++next, args.options.id ?? `tray-${next}`];
    return null;
  });
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => fake.calls.map((c) => c.command);

describe("Menu", () => {
  test("sends the items without their actions, and calls an action with its item's id only", async () => {
    fake = shell();
    const chosen = [];
    const existing = await MenuItem.new({ id: "call", text: "Call Customer" });
    const menu = await Menu.new({
      items: [
        { id: "open", text: "Open Job", accelerator: "CmdOrCtrl+O", action: (id) => chosen.push(id) },
        { text: "Unnamed", action: (id) => chosen.push(`unnamed:${id}`) },
        { item: "Separator" },
        existing,
        { text: "More", items: [{ id: "archive", text: "Archive", action: (id) => chosen.push(id) }] },
      ],
    });
    assert.equal(menu.rid, 102);
    const sent = fake.calls.at(-1);
    assert.equal(sent.command, "plugin:menu|new");
    assert.equal(sent.args.kind, "Menu");
    const items = sent.args.options.items;
    assert.deepEqual(items[0], { id: "open", text: "Open Job", accelerator: "CmdOrCtrl+O" });
    assert.match(items[1].id, /^tarn-item-\d+$/, "an item with an action gets an id to be found by");
    assert.deepEqual(items[2], { item: "Separator" });
    assert.equal(items[3], existing.rid);
    assert.deepEqual(items[4], { text: "More", items: [{ id: "archive", text: "Archive" }] });
    assert.equal(JSON.stringify(sent.args).includes("action"), false);

    fake.bridge.dispatch("menu:page-item", "archive");
    fake.bridge.dispatch("menu:page-item", "open");
    fake.bridge.dispatch("menu:page-item", items[1].id);
    fake.bridge.dispatch("menu:page-item", "call"); // no action: nothing happens
    fake.bridge.dispatch("menu:action", "open"); // the shell's own menus are not the page's
    assert.deepEqual(chosen, ["archive", "open", `unnamed:${items[1].id}`]);
    assert.equal(fake.listenerCount("menu:page-item"), 1, "one listener for every menu");
  });

  test("pops up, changes and reads back through the menu commands", async () => {
    fake = shell({
      "plugin:menu|items": () => [
        { rid: 7, id: "open", kind: "MenuItem" },
        { rid: 8, id: "pin", kind: "Check" },
        { rid: 9, id: "more", kind: "Submenu" },
      ],
      "plugin:menu|get": () => null,
    });
    const menu = await Menu.new({ items: [] });
    await menu.popup({ x: 12, y: 34 });
    await menu.popup();
    const [open, pin, more] = await menu.items();
    assert.ok(open instanceof MenuItem && pin instanceof CheckMenuItem && more instanceof Submenu);
    await pin.setChecked(true);
    await open.setAccelerator(null);
    await menu.remove(more);
    assert.equal(await menu.get("nothing"), null);
    await menu.setAsWindowMenu();
    await Menu.clearWindowMenu();
    assert.deepEqual(fake.calls.slice(1).map((c) => [c.command, c.args]), [
      ["plugin:menu|popup", { rid: menu.rid, at: { x: 12, y: 34 } }],
      ["plugin:menu|popup", { rid: menu.rid }],
      ["plugin:menu|items", { rid: menu.rid }],
      ["plugin:menu|set_checked", { rid: 8, checked: true }],
      ["plugin:menu|set_accelerator", { rid: 7, accelerator: null }],
      ["plugin:menu|remove", { rid: menu.rid, item: 9 }],
      ["plugin:menu|get", { rid: menu.rid, id: "nothing" }],
      ["plugin:menu|set_as_window_menu", { rid: menu.rid }],
      ["plugin:menu|set_as_window_menu", { rid: null }],
    ]);
  });

  test("refuses what is not a menu description before asking the shell", async () => {
    fake = shell();
    const menu = await Menu.new();
    const before = fake.calls.length;
    for (const [what, attempt] of [
      ["items not an array", () => Menu.new({ items: "Open" })],
      ["an action that is not a function", () => Menu.new({ items: [{ text: "x", action: "go" }] })],
      ["an item that is not an object", () => Menu.new({ items: [42] })],
      ["appending a description", () => menu.append({ text: "x" })],
    ]) {
      await assert.rejects(attempt(), (reason) => typeof reason === "string", what);
    }
    assert.equal(fake.calls.length, before);
  });
});

describe("TrayIcon", () => {
  test("sends its menu by resource id and hears only its own icon events", async () => {
    fake = shell({ "plugin:tray|get_by_id": ({ id }) => (id === "jobs" ? 201 : null) });
    const menu = await Menu.new({ items: [{ id: "next", text: "Next Visit" }] });
    const heard = [];
    const tray = await TrayIcon.new({ id: "jobs", tooltip: "Jobs", menu, action: (e) => heard.push(e) });
    const sent = fake.calls.find((c) => c.command === "plugin:tray|new");
    assert.deepEqual(sent.args, { options: { id: "jobs", tooltip: "Jobs", menu: menu.rid } });
    assert.equal(tray.id, "jobs");

    const click = { id: "jobs", type: "Click", button: "Left", buttonState: "Up" };
    fake.bridge.dispatch("tray:page-event", click);
    fake.bridge.dispatch("tray:page-event", { ...click, id: "other" });
    assert.deepEqual(heard, [click]);

    assert.equal((await TrayIcon.getById("jobs")).rid, 201);
    assert.equal(await TrayIcon.getById("none"), null);
    await tray.setTooltip("3 open jobs");
    assert.deepEqual(fake.calls.at(-1).args, { rid: tray.rid, tooltip: "3 open jobs" });
    await assert.rejects(tray.setMenu({ rid: 1 }), /must be a Menu/);
    await assert.rejects(TrayIcon.new({ menu: { rid: 1 } }), /must be a Menu/);
    await tick();
  });
});
