// Test-side helper shared by every page the end-to-end tests serve.
//
// It reports what the page sees to the test server (POST /report) and runs
// bridge commands the test queues for it (GET /control/next), so a test can
// drive the page and read back results without touching the web view.
(function () {
  "use strict";
  var page = location.pathname;

  function report(kind, data) {
    var body = Object.assign({ kind: kind, page: page, at: Date.now() }, data || {});
    return fetch("/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }).catch(function () {});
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

  function poll() {
    fetch("/control/next?page=" + encodeURIComponent(page), { cache: "no-store" })
      .then(function (r) { return r.status === 200 ? r.json() : null; })
      .then(function (job) {
        if (job) return invokeAndReport(job.id, job.command, job.args);
      })
      .catch(function () {})
      .then(function () { setTimeout(poll, 150); });
  }

  var b = bridge();
  ["menu:action", "deep-link"].forEach(listenTo);
  report("loaded", {
    href: location.href,
    bridge: typeof b,
    invoke: b ? typeof b.invoke : "undefined",
    listen: b ? typeof b.listen : "undefined",
  });
  poll();

  window.tarnTest = { report: report, invoke: invoke, invokeAndReport: invokeAndReport };
})();
