// Test-side helper shared by every page the end-to-end tests serve.
//
// It reports what the page sees to the test server (POST /report) and runs
// bridge commands the test queues for it (GET /control/next), so a test can
// drive the page and read back results without touching the web view.
(function () {
  "use strict";
  var page = location.pathname;
  // Reports travel as separate requests and may arrive out of order; seq keeps the page's order.
  var sequence = 0;

  // The helper's own requests in flight, and whether polling is held (see whenIdle).
  var inFlight = 0;
  var held = false;
  var idleWaiters = [];

  // A request of the helper's, done once its whole answer has arrived: {status, text}.
  function tracked(url, options) {
    inFlight++;
    function settle() {
      inFlight--;
      if (inFlight === 0 && idleWaiters.length) setTimeout(runIdleWaiters, 0);
    }
    return fetch(url, options)
      .then(function (response) {
        return response.text().then(function (text) { return { status: response.status, text: text }; });
      })
      .then(function (answer) { settle(); return answer; },
            function (error) { settle(); throw error; });
  }

  function report(kind, data) {
    var body = Object.assign({ kind: kind, page: page, origin: location.origin, at: Date.now(),
                               seq: ++sequence }, data || {});
    return tracked("/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }).catch(function () {});
  }

  // Runs `fn` once none of this helper's requests is in flight, holding the polling meanwhile.
  // The engine defers window.print() while the document has a request in flight (it prints once
  // the loads end, and print() returns at once), so a test of what print() waits for starts it
  // from a quiet page.
  function whenIdle(fn) {
    held = true;
    idleWaiters.push(fn);
    if (inFlight === 0) setTimeout(runIdleWaiters, 0);
  }

  function runIdleWaiters() {
    if (inFlight !== 0) return;
    var waiting = idleWaiters;
    idleWaiters = [];
    waiting.forEach(function (fn) { fn(); });
    if (held && !idleWaiters.length) {
      held = false;
      setTimeout(poll, 150);
    }
  }

  function bridge() {
    return window.__TARN_BRIDGE__;
  }

  function describeError(e) {
    if (typeof e === "string") return e;
    if (e && e.message) return String(e.message);
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  }

  function invoke(command, args) {
    var b = bridge();
    if (!b || typeof b.invoke !== "function") {
      return Promise.reject("window.__TARN_BRIDGE__.invoke is missing");
    }
    try {
      return Promise.resolve(b.invoke(command, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Runs `command` and reports {kind: "result", id, command, ok, value|error}.
  function invokeAndReport(id, command, args) {
    return invoke(command, args).then(
      function (value) {
        return report("result", { id: id, command: command, ok: true,
                                  value: value === undefined ? null : value,
                                  valueType: typeof value });
      },
      function (error) {
        return report("result", { id: id, command: command, ok: false,
                                  error: describeError(error),
                                  errorType: typeof error });
      });
  }

  function listenTo(eventName) {
    var b = bridge();
    if (!b || typeof b.listen !== "function") return;
    try {
      b.listen(eventName, function (payload) {
        report("event", { event: eventName, payload: payload === undefined ? null : payload });
      });
    } catch (e) {
      report("error", { where: "listen " + eventName, error: describeError(e) });
    }
  }

  // Runs test-supplied code as the body of a function and reports what it
  // returns (a promise is awaited) as {kind: "result", id, ok, value|error}.
  // The content security policy forbids eval; an inline script element is
  // allowed.
  var scriptResults = {};
  function runScriptAndReport(id, source) {
    var slot = String(id);
    var element = document.createElement("script");
    element.textContent =
      "(function (slot) { try { window.tarnTest.scriptResults[slot] = { ok: true, value: " +
      "(function () {\n" + source + "\n})() }; } catch (e) { " +
      "window.tarnTest.scriptResults[slot] = { ok: false, error: e }; } })(" +
      JSON.stringify(slot) + ");";
    (document.head || document.documentElement).appendChild(element);
    element.remove();
    var outcome = scriptResults[slot];
    delete scriptResults[slot];
    if (!outcome) {
      return report("result", { id: id, script: true, ok: false,
                                error: "the script did not run (blocked?)" });
    }
    var settled = outcome.ok ? Promise.resolve(outcome.value) : Promise.reject(outcome.error);
    return settled.then(
      function (value) {
        return report("result", { id: id, script: true, ok: true,
                                  value: value === undefined ? null : value });
      },
      function (error) {
        return report("result", { id: id, script: true, ok: false, error: describeError(error) });
      });
  }

  function poll() {
    if (held) return;  // whenIdle starts it again
    tracked("/control/next?page=" + encodeURIComponent(page), { cache: "no-store" })
      .then(function (r) { return r.status === 200 ? JSON.parse(r.text) : null; })
      .then(function (job) {
        if (job && typeof job.script === "string") return runScriptAndReport(job.id, job.script);
        if (job) return invokeAndReport(job.id, job.command, job.args);
      })
      .catch(function () {})
      .then(function () { if (!held) setTimeout(poll, 150); });
  }

  var b = bridge();
  ["menu:action", "deep-link", "menu:page-item", "tray:page-event"].forEach(listenTo);
  report("loaded", {
    href: location.href,
    bridge: typeof b,
    invoke: b ? typeof b.invoke : "undefined",
    listen: b ? typeof b.listen : "undefined",
  });
  poll();

  window.tarnTest = { report: report, invoke: invoke, invokeAndReport: invokeAndReport,
                      scriptResults: scriptResults, whenIdle: whenIdle };
})();
