// Shared by the bench pages. The same script runs in the shell and in the bare WebKitGTK window:
// in the shell it talks through window.__TARN_BRIDGE__, in the bare window through the raw
// script-message handlers "echo" and "emit". Everything it measures goes to the bench server as
// POST /report with the wall-clock time, which the driver compares with when it spawned the process.
(function () {
  "use strict";
  var config = window.BENCH || {};
  var bridge = window.__TARN_BRIDGE__;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var page = location.pathname;
  var listeners = {};

  function report(kind, data) {
    var body = Object.assign({ kind: kind, page: page, at: Date.now(), shell: !!bridge }, data || {});
    return fetch("/report", { method: "POST", headers: { "Content-Type": "application/json" },
                              body: JSON.stringify(body) }).catch(function () {});
  }

  function listen(event, handler) {
    if (bridge) return bridge.listen(event, handler);
    (listeners[event] = listeners[event] || []).push(handler);
  }
  // The bare window delivers an event by evaluating this.
  window.benchDispatch = function (message) {
    (listeners[message.event] || []).forEach(function (handler) { handler(message.payload); });
  };

  // One round trip: the shell's cheapest command against the raw echo of a message of the same shape.
  var echoMessage = JSON.stringify({ command: "get_pending_deep_link", args: {} });
  function roundTrip() {
    if (bridge) return bridge.invoke("get_pending_deep_link");
    return handlers.echo.postMessage(echoMessage).then(function (text) { return JSON.parse(text); });
  }

  function emit(event, payload) {
    if (bridge) return bridge.invoke("plugin:event|emit", { event: event, payload: payload });
    return handlers.emit.postMessage({ event: event, payload: payload });
  }

  // After the first frame the page draws while it is on screen.
  function whenPainted(callback) {
    function frame() {
      requestAnimationFrame(function () { setTimeout(callback, 0); });
    }
    if (document.visibilityState === "visible") return frame();
    document.addEventListener("visibilitychange", function once() {
      if (document.visibilityState !== "visible") return;
      document.removeEventListener("visibilitychange", once);
      frame();
    });
  }

  // performance.now() is coarse in WebKit: time blocks of calls, not single calls.
  async function measureRoundTrips(total, block) {
    for (var w = 0; w < 100; w++) await roundTrip();
    var perCall = [];
    for (var b = 0; b < total / block; b++) {
      var start = performance.now();
      for (var i = 0; i < block; i++) await roundTrip();
      perCall.push((performance.now() - start) / block);
    }
    report("round-trips", { calls: total, block: block, per_call_ms: perCall });
  }

  // Keeps a few emits in flight and counts what comes back as page events, second by second.
  function sustainEvents(seconds) {
    var received = 0, inFlight = 0, stopped = false, second = 0, last = 0;
    listen("bench:action", function () { received++; });
    function pump() {
      while (!stopped && inFlight < 16) {
        inFlight++;
        emit("bench:action", "new_job").then(done, done);
      }
    }
    function done() { inFlight--; pump(); }
    var timer = setInterval(function () {
      second++;
      report("events", { second: second, count: received - last });
      last = received;
      if (second >= seconds) {
        stopped = true;
        clearInterval(timer);
        report("events-done", { total: received });
      }
    }, 1000);
    pump();
  }

  window.bench = {
    config: config, bridge: bridge, report: report, listen: listen, whenPainted: whenPainted,
    measureRoundTrips: measureRoundTrips, sustainEvents: sustainEvents
  };
})();
