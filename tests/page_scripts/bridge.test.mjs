import { test, describe } from "node:test";
import assert from "node:assert/strict";

import { FakeShell, World } from "./fake-world.mjs";

const TOKEN = "0123456789abcdef0123456789abcdef";

// Lets promise reactions run: the relay and the primitive answer through them.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function startedWithToken(options) {
  const world = new World(options?.world).start(options?.start);
  assert.equal(world.shell.readyNames.length, 1);
  assert.equal(world.handToken(world.shell.readyNames[0], TOKEN), true);
  return world;
}

describe("bridge calls", () => {
  for (const first of ["relay", "primitive"]) {
    test(`go out behind the document's token and each answer reaches its own promise (${first} first)`, async () => {
      const world = startedWithToken({ start: { first } });
      const jobs = world.bridge.invoke("list_jobs", { page: 2 });
      const ready = world.bridge.invoke("frontend_ready");
      await settle();

      const [first_, second] = world.shell.calls;
      assert.deepEqual(parsed(first_), { token: TOKEN, body: { command: "list_jobs", args: { page: 2 } } });
      assert.deepEqual(parsed(second), { token: TOKEN, body: { command: "frontend_ready", args: {} } });
      // Answered out of order: each goes to the call it answers.
      world.shell.answer(second, null);
      world.shell.answer(first_, [{ id: 7, title: "Gutter" }]);
      assert.equal(await ready, null);
      // The page's own objects, compared by their JSON: they come from the page's built-ins.
      assert.equal(JSON.stringify(await jobs), '[{"id":7,"title":"Gutter"}]');
    });
  }

  test("wait for the token, then go out in the order they were made", async () => {
    const world = new World().start();
    const a = world.bridge.invoke("a");
    const b = world.bridge.invoke("b");
    await settle();
    assert.equal(world.shell.calls.length, 0);

    assert.equal(world.handToken(world.shell.readyNames[0], TOKEN), true);
    await settle();
    assert.deepEqual(world.shell.calls.map((c) => parsed(c).body.command), ["a", "b"]);
    world.shell.calls.forEach((call, i) => world.shell.answer(call, i));
    assert.deepEqual(await Promise.all([a, b]), [0, 1]);
  });

  test("a token handed under another name is not taken, and the calls keep waiting", async () => {
    const world = new World().start();
    const call = world.bridge.invoke("a");
    assert.equal(world.handToken("f".repeat(32), TOKEN), false);
    await settle();
    assert.equal(world.shell.calls.length, 0);
    assert.equal(world.handToken(world.shell.readyNames[0], TOKEN), true);
    await settle();
    world.shell.answer(world.shell.calls[0], "late");
    assert.equal(await call, "late");
  });

  test("a document the shell has no token for is refused in the page, and nothing reaches the shell", async () => {
    const world = new World().start();
    const before = world.bridge.invoke("a");
    assert.equal(world.handToken(world.shell.readyNames[0], ""), true);
    const after = world.bridge.invoke("b");
    const refused = [before, after].map((call) =>
      assert.rejects(call, (why) => why === "Tarn desktop bridge is not available"));
    await settle();
    assert.equal(world.shell.calls.length, 0);
    await Promise.all(refused);
  });

  test("the shell's refusal (a wrong token among them) rejects that call only, with the shell's words", async () => {
    const world = startedWithToken();
    const refused = world.bridge.invoke("a");
    const answered = world.bridge.invoke("b");
    await settle();
    world.shell.refuse(world.shell.calls[0], "malformed bridge message");
    world.shell.answer(world.shell.calls[1], true);
    await assert.rejects(refused, (why) => why === "malformed bridge message");
    assert.equal(await answered, true);
  });

  test("an answer that is not JSON rejects its call", async () => {
    const world = startedWithToken();
    const call = world.bridge.invoke("a");
    await settle();
    world.shell.answerText(world.shell.calls[0], "{not json");
    await assert.rejects(call, (why) => typeof why === "string" && why.length > 0);
  });

  test("a call over the limit is refused before it leaves the page, and the next one goes out", async () => {
    const world = startedWithToken({ start: { max: 64 } });
    const big = world.bridge.invoke("a", { text: "x".repeat(64) });
    await assert.rejects(big, (why) => why === "bridge message too large");
    // {"command":"a","args":{"text":"..."}} of exactly 64 characters passes.
    const fits = world.bridge.invoke("a", { text: "x".repeat(64 - '{"command":"a","args":{"text":""}}'.length) });
    await settle();
    assert.equal(world.shell.calls.length, 1);
    world.shell.answer(world.shell.calls[0], "ok");
    assert.equal(await fits, "ok");
  });

  test("arguments JSON cannot carry are refused in the page", async () => {
    const world = startedWithToken();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(world.bridge.invoke("a", cyclic), (why) => typeof why === "string");
    assert.equal(world.shell.calls.length, 0);
  });

  test("a document leaving for the back-forward cache holds its calls until it has its new token", async () => {
    const world = startedWithToken();
    const name = world.shell.readyNames[0];
    world.transition("pagehide");
    const call = world.bridge.invoke("a");
    await settle();
    assert.equal(world.shell.calls.length, 0);

    world.transition("pageshow");
    assert.deepEqual(world.shell.readyNames, [name, name]);
    const renewed = "fedcba9876543210fedcba9876543210";
    assert.equal(world.handToken(name, renewed), true);
    await settle();
    assert.equal(parsed(world.shell.calls[0]).token, renewed);
    world.shell.answer(world.shell.calls[0], 1);
    assert.equal(await call, 1);
  });

  test("without the relay the primitive refuses every call", async () => {
    const world = new World();
    world.runInShellWorld("delete window.webkit");
    world.start();
    assert.equal(world.shell.readyNames.length, 0);
    await assert.rejects(world.bridge.invoke("a"), (why) => why === "Tarn desktop bridge is not available");
  });
});

describe("where the bridge exists", () => {
  const cases = [
    { name: "a frame", world: { top: false } },
    { name: "a document of another origin", world: { origin: "https://elsewhere.test" } },
    { name: "the application's origin on another port", world: { origin: "https://app.tarn.test:8443" } },
  ];
  for (const c of cases) {
    test(`${c.name} gets neither the primitive nor a relay asking for a token`, () => {
      const world = new World(c.world).start();
      assert.equal(world.bridge, undefined);
      assert.equal(world.shell.readyNames.length, 0);
      assert.equal(world.runInShellWorld("typeof window.tarnTakeToken"), "undefined");
    });
  }

  test("a window the page opened gets the primitive but its relay never asks for a token", async () => {
    const world = new World({ opener: {} }).start();
    assert.equal(world.shell.readyNames.length, 0);
    await assert.rejects(world.bridge.invoke("a"), (why) => why === "Tarn desktop bridge is not available");
  });

  test("the primitive cannot be replaced, and a page's own primitive keeps the shell's out", () => {
    const world = new World().start();
    const bridge = world.bridge;
    world.runInPage("window.__TARN_BRIDGE__ = null");
    assert.equal(world.bridge, bridge);
    assert.ok(Object.isFrozen(bridge));

    const claimed = new World();
    claimed.runInPage("window.__TARN_BRIDGE__ = 'mine'");
    claimed.start();
    assert.equal(claimed.bridge, "mine");
  });

  test("the token and the handlers stay in the shell's world", () => {
    const world = startedWithToken();
    assert.equal(world.runInPage("typeof window.tarnTakeToken"), "undefined");
    assert.equal(world.runInPage("typeof window.webkit"), "undefined");
  });
});

// What the shell reads of a call: the token and the JSON of {command, args}.
function parsed(call) {
  const { token, body } = FakeShell.parse(call.text);
  return { token, body };
}
