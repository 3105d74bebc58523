import { test, describe } from "node:test";
import assert from "node:assert/strict";

import { pageScript, World } from "./fake-world.mjs";

const APP = "https://app.tarn.test";

// The script the shell runs in a page to hand it one event.
function delivery(event, payload, appOrigin = APP) {
  return pageScript("bridge-event.js", {
    __ORIGIN__: JSON.stringify(appOrigin),
    __EVENT__: JSON.stringify(event),
    __PAYLOAD__: JSON.stringify(payload),
  });
}

// Listeners that write what they hear into the page's `heard`, as JSON.
function listening(world, ...events) {
  world.runInPage("var heard = [];");
  return events.map((event) =>
    world.runInPage(
      `__TARN_BRIDGE__.listen(${JSON.stringify(event)}, function (p) { heard.push(${JSON.stringify(event)} + " " + JSON.stringify(p)); })`,
    ),
  );
}
const heard = (world) => JSON.parse(world.runInPage("JSON.stringify(heard)"));

describe("page events", () => {
  test("reach the listeners of their event, in order, with their payload", () => {
    const world = new World().start();
    listening(world, "menu:action", "deep-link", "menu:action");
    world.runInPage(delivery("menu:action", "new_job"));
    world.runInPage(delivery("deep-link", "tarn://jobs/42"));
    world.runInPage(delivery("other", 1));
    world.runInPage(delivery("menu:action", { nested: [1, null, "</script>"] }));
    assert.deepEqual(heard(world), [
      'menu:action "new_job"',
      'menu:action "new_job"',
      'deep-link "tarn://jobs/42"',
      'menu:action {"nested":[1,null,"</script>"]}',
      'menu:action {"nested":[1,null,"</script>"]}',
    ]);
  });

  test("stop reaching a listener once it is removed", () => {
    const world = new World().start();
    const [first] = listening(world, "tick", "tick");
    world.runInPage(`__TARN_BRIDGE__.unlisten(${first})`);
    world.runInPage(delivery("tick", 1));
    assert.deepEqual(heard(world), ["tick 1"]);
  });

  test("a listener that throws does not keep the others from hearing, and its error is not lost", () => {
    const world = new World().start();
    world.runInPage("__TARN_BRIDGE__.listen('tick', function () { throw new Error('listener bug'); })");
    listening(world, "tick");
    world.runInPage(delivery("tick", 2));
    assert.deepEqual(heard(world), ["tick 2"]);
    assert.equal(world.timers.length, 1);
    assert.throws(() => world.timers[0](), /listener bug/);
  });

  test("a document of another origin is handed nothing, whatever primitive it defines", () => {
    const world = new World({ origin: "https://elsewhere.test" });
    world.runInPage(
      "var heard = []; window.__TARN_BRIDGE__ = { dispatch: function (e, p) { heard.push(e); } };",
    );
    world.runInPage(delivery("deep-link", "tarn://jobs/42"));
    assert.deepEqual(heard(world), []);
  });

  test("a page without the primitive is left alone", () => {
    const world = new World();
    assert.equal(world.runInPage(delivery("tick", 1)), undefined);
  });
});
