import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import { listen, onMenuAction, onDeepLink } from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

describe("listen", () => {
  test("delivers { event, payload } for its event only and stops after unlisten", async () => {
    fake = installFakeBridge();
    const seen = [];
    const stop = await listen("job:updated", (e) => seen.push(e));

    fake.bridge.dispatch("job:updated", { id: 7, status: "scheduled" });
    fake.bridge.dispatch("job:deleted", { id: 8 });
    fake.bridge.dispatch("job:updated", null);
    assert.deepEqual(seen, [
      { event: "job:updated", payload: { id: 7, status: "scheduled" } },
      { event: "job:updated", payload: null },
    ]);

    stop();
    fake.bridge.dispatch("job:updated", { id: 9 });
    assert.equal(seen.length, 2);
    assert.equal(fake.listenerCount("job:updated"), 0);
  });

  test("each listener is removed on its own, and a second unlisten is harmless", async () => {
    fake = installFakeBridge();
    const first = [];
    const second = [];
    const stopFirst = await listen("tick", (e) => first.push(e.payload));
    await listen("tick", (e) => second.push(e.payload));

    fake.bridge.dispatch("tick", 1);
    stopFirst();
    stopFirst();
    fake.bridge.dispatch("tick", 2);

    assert.deepEqual(first, [1]);
    assert.deepEqual(second, [1, 2]);
    assert.equal(fake.listenerCount("tick"), 1);
  });

  test("a listener removed during a dispatch does not receive that dispatch", async () => {
    fake = installFakeBridge();
    const late = [];
    let stopLate;
    await listen("tick", () => stopLate());
    stopLate = await listen("tick", (e) => late.push(e.payload));

    fake.bridge.dispatch("tick", 1);
    assert.deepEqual(late, []);
  });

  test("a throwing handler is reported and does not stop the others", async () => {
    fake = installFakeBridge();
    const reported = [];
    const saved = globalThis.reportError;
    globalThis.reportError = (error) => reported.push(error);
    try {
      const seen = [];
      await listen("tick", () => {
        throw new Error("handler bug");
      });
      await listen("tick", (e) => seen.push(e.payload));
      fake.bridge.dispatch("tick", "after");
      assert.deepEqual(seen, ["after"]);
      assert.deepEqual(reported.map((e) => e.message), ["handler bug"]);
    } finally {
      globalThis.reportError = saved;
    }
  });

  const invalid = [
    { name: "an empty event name", event: "", handler: () => {} },
    { name: "a missing handler", event: "tick", handler: undefined },
  ];
  for (const { name, event, handler } of invalid) {
    test(`rejects ${name} without registering`, async () => {
      fake = installFakeBridge();
      await assert.rejects(listen(event, handler), (r) => typeof r === "string" && r.startsWith("listen:"));
      assert.equal(fake.listenerCount(event), 0);
    });
  }
});

describe("page event wrappers", () => {
  const cases = [
    { name: "onMenuAction", subscribe: onMenuAction, event: "menu:action", payloads: ["new_job", "open_invoices"] },
    { name: "onDeepLink", subscribe: onDeepLink, event: "deep-link", payloads: ["tarn://customers/12", "tarn://jobs/4711?tab=notes"] },
  ];
  for (const { name, subscribe, event, payloads } of cases) {
    test(`${name} hands the bare ${event} payload to the handler until unlistened`, async () => {
      fake = installFakeBridge();
      const seen = [];
      const stop = await subscribe((value) => seen.push(value));

      fake.bridge.dispatch(event, payloads[0]);
      fake.bridge.dispatch("some-other-event", "ignored");
      stop();
      fake.bridge.dispatch(event, payloads[1]);

      assert.deepEqual(seen, [payloads[0]]);
      assert.equal(fake.listenerCount(event), 0);
    });

    test(`${name} rejects a missing handler`, async () => {
      fake = installFakeBridge();
      await assert.rejects(subscribe(undefined), (r) => typeof r === "string" && r.startsWith(`${name}:`));
      assert.equal(fake.listenerCount(event), 0);
    });
  }
});
