import { test, describe } from "node:test";
import assert from "node:assert/strict";

import { pageScript, World } from "./fake-world.mjs";

// The engine's Notification as the override finds it: `permission` as given, and a
// requestPermission that records how it was called and answers "denied" as the engine does.
function withEngineNotification(permission) {
  const world = new World();
  world.runInPage(`
    var engineAsked = [], shown = [];
    function Notification(title, options) { shown.push(title); }
    Notification.permission = ${JSON.stringify(permission)};
    Notification.requestPermission = function (callback) {
      engineAsked.push({ self: this === Notification, callback: typeof callback });
      return Promise.resolve('denied');
    };
    var engineNotification = Notification;
    var engineRequest = Notification.requestPermission;
  `);
  world.runInPage(pageScript("notification-request.js"));
  return world;
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe("Notification.requestPermission", () => {
  test("answers \"granted\" itself where permission is already granted, to the promise and the callback", async () => {
    const world = withEngineNotification("granted");
    world.runInPage("var called = []; var answer = Notification.requestPermission(function (p) { called.push(p); });");
    assert.equal(await world.runInPage("answer"), "granted");
    // The callback is called later, as the engine would, never during the request.
    assert.equal(world.runInPage("called.length"), 0);
    assert.equal(world.timers.length, 1);
    world.timers[0]();
    assert.deepEqual(JSON.parse(world.runInPage("JSON.stringify(called)")), ["granted"]);
    assert.equal(world.runInPage("engineAsked.length"), 0);
  });

  for (const permission of ["default", "denied"]) {
    test(`goes to the engine, as it was called, where permission is "${permission}"`, async () => {
      const world = withEngineNotification(permission);
      const answer = world.runInPage("Notification.requestPermission(function () {})");
      assert.equal(await answer, "denied");
      assert.deepEqual(JSON.parse(world.runInPage("JSON.stringify(engineAsked)")), [
        { self: true, callback: "function" },
      ]);
      assert.equal(world.timers.length, 0);
    });
  }

  test("leaves showing a notification to the engine", async () => {
    const world = withEngineNotification("granted");
    assert.equal(world.runInPage("Notification === engineNotification"), true);
    world.runInPage("new Notification('Job 42 scheduled')");
    assert.equal(world.runInPage("shown.join()"), "Job 42 scheduled");
    assert.equal(world.runInPage("Notification.requestPermission === engineRequest"), false);
    await settle();
  });

  test("a page without notifications is left without them", () => {
    const world = new World();
    world.runInPage(pageScript("notification-request.js"));
    assert.equal(world.runInPage("typeof Notification"), "undefined");
  });
});
