import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import { invoke, isDesktop, listen, BRIDGE_UNAVAILABLE } from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

describe("invoke", () => {
  test("resolves with the command's result and forwards command and args", async () => {
    fake = installFakeBridge((command, args) => ({ ran: command, got: args.count * 2 }));
    const result = await invoke("double_it", { count: 21 });
    assert.deepEqual(result, { ran: "double_it", got: 42 });
    assert.deepEqual(fake.calls, [{ command: "double_it", args: { count: 21 } }]);
  });

  test("sends an empty args object when none is given", async () => {
    fake = installFakeBridge(() => "ok");
    await invoke("no_args");
    await invoke("null_args", null);
    assert.deepEqual(fake.calls, [
      { command: "no_args", args: {} },
      { command: "null_args", args: {} },
    ]);
  });

  const rejections = [
    { name: "a plain string", thrown: "Command foo not found", expected: "Command foo not found" },
    { name: "an Error", thrown: new TypeError("args.id: expected number"), expected: "args.id: expected number" },
    { name: "an object with a message", thrown: { message: "window is gone" }, expected: "window is gone" },
    { name: "a number", thrown: 503, expected: "503" },
    { name: "null", thrown: null, expected: "null" },
  ];
  for (const { name, thrown, expected } of rejections) {
    test(`turns a rejection with ${name} into the string ${JSON.stringify(expected)}`, async () => {
      fake = installFakeBridge(() => {
        throw thrown;
      });
      const reason = await invoke("foo").then(
        () => assert.fail("expected a rejection"),
        (r) => r,
      );
      assert.equal(typeof reason, "string");
      assert.equal(reason, expected);
    });
  }

  test("rejects with a string when the primitive throws synchronously", async () => {
    let seen = 0;
    globalThis.__TARN_BRIDGE__ = {
      invoke() {
        seen++;
        throw new Error("bridge torn down");
      },
      listen() {},
      unlisten() {},
    };
    try {
      await assert.rejects(invoke("anything"), (r) => r === "bridge torn down");
      assert.equal(seen, 1);
    } finally {
      delete globalThis.__TARN_BRIDGE__;
    }
  });

  const badCalls = [
    { name: "an empty command", command: "", args: {} },
    { name: "a non-string command", command: 7, args: {} },
    { name: "array args", command: "x", args: [1, 2] },
    { name: "string args", command: "x", args: "id=1" },
  ];
  for (const { name, command, args } of badCalls) {
    test(`rejects ${name} with a string without reaching the shell`, async () => {
      fake = installFakeBridge(() => "should not run");
      await assert.rejects(invoke(command, args), (r) => typeof r === "string" && r.startsWith("invoke:"));
      assert.equal(fake.calls.length, 0);
    });
  }
});

describe("without the bridge", () => {
  test("isDesktop follows the bridge's presence at call time", () => {
    assert.equal(isDesktop(), false);
    fake = installFakeBridge();
    assert.equal(isDesktop(), true);
    fake.remove();
    assert.equal(isDesktop(), false);
  });

  test("an object that is not a bridge does not count as one", async () => {
    globalThis.__TARN_BRIDGE__ = { listen() {} };
    try {
      assert.equal(isDesktop(), false);
      await assert.rejects(invoke("window_close"), (r) => r === BRIDGE_UNAVAILABLE);
    } finally {
      delete globalThis.__TARN_BRIDGE__;
    }
  });

  test("invoke and listen reject with the unavailable notice", async () => {
    assert.equal(BRIDGE_UNAVAILABLE, "Tarn desktop bridge is not available");
    await assert.rejects(invoke("window_close"), (r) => r === BRIDGE_UNAVAILABLE);
    await assert.rejects(listen("menu:action", () => {}), (r) => r === BRIDGE_UNAVAILABLE);
  });
});
