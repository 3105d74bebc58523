// Probes for the content policy and the window-opening rules, driven by the
// test: it queues {command: <action>, args} for the page "/policy/actions"
// (pages.invoke(action, args, page="/policy/actions")) and reads back a
// "result" report for that page, as harness.js does for bridge commands.
(function () {
  "use strict";
  var QUEUE = "/policy/actions";
  var violations = [];
  var messages = [];
  var armed = null;

  document.addEventListener("securitypolicyviolation", function (e) {
    violations.push({ blockedURI: e.blockedURI, directive: e.effectiveDirective,
                      violated: e.violatedDirective, disposition: e.disposition });
  });
  window.addEventListener("message", function (e) {
    messages.push({ origin: e.origin, data: e.data });
  });

  function report(kind, data) {
    return window.tarnTest.report(kind, Object.assign({ page: QUEUE }, data));
  }

  function originOf(url) {
    try { return new URL(url).origin; } catch (_) { return null; }
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  async function until(predicate, ms) {
    var deadline = Date.now() + ms;
    while (!predicate() && Date.now() < deadline) await sleep(50);
    return predicate();
  }

  // Violations reported since `from` about a resource of `url`'s origin.
  function violationsFor(url, from) {
    var origin = originOf(url);
    return violations.slice(from).filter(function (v) { return originOf(v.blockedURI) === origin; });
  }

  // Waits for what a refused load leaves behind: its violation report.
  async function settle(url, from, refused) {
    if (refused) await until(function () { return violationsFor(url, from).length > 0; }, 3000);
    else await sleep(100);
    return violationsFor(url, from);
  }

  var actions = {
    script: async function (args) {
      var from = violations.length;
      var el = document.createElement("script");
      el.dataset.probe = args.probe;
      el.src = args.url;
      var event = await new Promise(function (resolve) {
        el.onload = function () { resolve("load"); };
        el.onerror = function () { resolve("error"); };
        document.head.appendChild(el);
      });
      var ran = (window.tarnProbesRan || []).indexOf(args.probe) >= 0;
      return { event: event, ran: ran, violations: await settle(args.url, from, !ran) };
    },

    image: async function (args) {
      var from = violations.length;
      var img = new Image();
      var event = await new Promise(function (resolve) {
        img.onload = function () { resolve("load"); };
        img.onerror = function () { resolve("error"); };
        img.src = args.url;
      });
      return { event: event, width: img.naturalWidth, height: img.naturalHeight,
               violations: await settle(args.url, from, event !== "load") };
    },

    fetch: async function (args) {
      var from = violations.length;
      var outcome;
      try {
        var response = await fetch(args.url, { cache: "no-store" });
        outcome = { ok: true, status: response.status, body: await response.text() };
      } catch (e) {
        outcome = { ok: false, error: String(e && e.message || e) };
      }
      outcome.violations = await settle(args.url, from, !outcome.ok);
      return outcome;
    },

    frame: async function (args) {
      var from = violations.length;
      var origin = originOf(args.url);
      var fromFrame = function () {
        return messages.filter(function (m) { return m.origin === origin; });
      };
      var frame = document.createElement("iframe");
      frame.src = args.url;
      document.body.appendChild(frame);
      await until(function () {
        return fromFrame().length > 0 || violationsFor(args.url, from).length > 0;
      }, 8000);
      // A refused frame must stay refused: give a late document time to speak.
      if (fromFrame().length === 0) await sleep(500);
      var said = fromFrame();
      return { framed: said.length ? said[0].data.framed : null,
               violations: violationsFor(args.url, from) };
    },

    // The next click on the page opens `url`: with window.open (how "open")
    // or through a link with target=_blank (how "link").
    arm: async function (args) {
      armed = { url: args.url, how: args.how || "open" };
      return true;
    },
  };

  document.getElementById("target").addEventListener("click", function () {
    if (!armed) return;
    var job = armed;
    armed = null;
    var returned;
    if (job.how === "link") {
      var a = document.createElement("a");
      a.href = job.url;
      a.target = "_blank";
      document.body.appendChild(a);
      a.click();
      a.remove();
      returned = "link";
    } else {
      var opened = window.open(job.url);
      returned = opened === null ? "null" : typeof opened;
    }
    report("clicked", { url: job.url, how: job.how, returned: returned });
  });

  async function run(job) {
    var action = actions[job.command];
    try {
      if (!action) throw new Error("no action " + job.command);
      var value = await action(job.args || {});
      await report("result", { id: job.id, command: job.command, ok: true, value: value });
    } catch (e) {
      await report("result", { id: job.id, command: job.command, ok: false,
                               error: String(e && e.message || e) });
    }
  }

  function poll() {
    fetch("/control/next?page=" + encodeURIComponent(QUEUE), { cache: "no-store" })
      .then(function (r) { return r.status === 200 ? r.json() : null; })
      .then(function (job) { if (job) return run(job); })
      .catch(function () {})
      .then(function () { setTimeout(poll, 150); });
  }
  poll();
})();
