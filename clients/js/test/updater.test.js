import { test, describe, afterEach } from "node:test";
import assert from "node:assert/strict";

import { checkForUpdate } from "../index.js";
import { installFakeBridge } from "../test-support/fake-bridge.js";

let fake;
afterEach(() => {
  fake?.remove();
  fake = undefined;
});

const OFFER = { version: "1.2.0", current_version: "1.0.2", notes: "Faster sync", date: "2025-03-01T09:30:00Z" };

// How many progress listeners the page had when the shell was asked to install.
let listeningAtInstall;

// A shell that offers OFFER and, asked to install, reports `events` as progress first and then
// answers with `outcome` (a thrown value rejects).
function shellOffering(events, outcome = () => null) {
  return installFakeBridge((command) => {
    if (command === "plugin:updater|check") return OFFER;
    if (command === "plugin:updater|download_and_install") {
      listeningAtInstall = fake.listenerCount("updater:progress");
      for (const payload of events) fake.bridge.dispatch("updater:progress", payload);
      return outcome();
    }
    throw `unexpected ${command}`;
  });
}

describe("checkForUpdate", () => {
  test("resolves null when the feed offers nothing newer", async () => {
    fake = installFakeBridge(() => null);
    assert.equal(await checkForUpdate(), null);
    assert.deepEqual(fake.calls, [{ command: "plugin:updater|check", args: {} }]);
  });

  test("resolves the offer in the client's terms", async () => {
    fake = shellOffering([]);
    const offer = await checkForUpdate();
    assert.deepEqual(
      { ...offer, downloadAndInstall: typeof offer.downloadAndInstall },
      { version: "1.2.0", currentVersion: "1.0.2", notes: "Faster sync", date: "2025-03-01T09:30:00Z", downloadAndInstall: "function" },
    );
  });

  test("passes the shell's refusal through as its text", async () => {
    fake = installFakeBridge(() => {
      throw "the release feed is malformed: \"version\" is integer `12`, not a string";
    });
    await assert.rejects(checkForUpdate(), (r) => r === "the release feed is malformed: \"version\" is integer `12`, not a string");
  });
});

describe("downloadAndInstall", () => {
  test("reports the download's progress in order, then stops listening", async () => {
    fake = shellOffering([
      { event: "started", content_length: 300 },
      { event: "progress", chunk_length: 200 },
      { event: "something else" },
      { event: "progress", chunk_length: 100 },
      { event: "finished" },
    ]);
    const seen = [];
    await (await checkForUpdate()).downloadAndInstall((p) => seen.push(p));
    assert.equal(listeningAtInstall, 1);
    assert.deepEqual(seen, [
      { event: "started", contentLength: 300 },
      { event: "progress", chunkLength: 200 },
      { event: "progress", chunkLength: 100 },
      { event: "finished" },
    ]);
    assert.equal(fake.listenerCount("updater:progress"), 0);
    assert.deepEqual(fake.calls.at(-1), { command: "plugin:updater|download_and_install", args: {} });
  });

  test("an unknown length is null", async () => {
    fake = shellOffering([{ event: "started", content_length: null }]);
    const seen = [];
    await (await checkForUpdate()).downloadAndInstall((p) => seen.push(p));
    assert.deepEqual(seen, [{ event: "started", contentLength: null }]);
  });

  test("a refusal rejects with the shell's text and stops listening too", async () => {
    fake = shellOffering([{ event: "started", content_length: 3 }, { event: "finished" }], () => {
      throw "the update was refused: the package does not match its signature";
    });
    const seen = [];
    const offer = await checkForUpdate();
    await assert.rejects(offer.downloadAndInstall((p) => seen.push(p.event)),
      (r) => r === "the update was refused: the package does not match its signature");
    assert.deepEqual(seen, ["started", "finished"]);
    assert.equal(fake.listenerCount("updater:progress"), 0);
  });

  test("without a callback nothing listens; a callback that is no function is refused", async () => {
    fake = shellOffering([{ event: "finished" }]);
    const offer = await checkForUpdate();
    await offer.downloadAndInstall();
    assert.equal(listeningAtInstall, 0);
    const calls = fake.calls.length;
    await assert.rejects(offer.downloadAndInstall("nope"), (r) => r === "downloadAndInstall: onProgress must be a function");
    assert.equal(fake.calls.length, calls);
  });
});
