#include "platform/gtk/bridge_script.hpp"

#include "framework/json.hpp"

namespace tarn::gtk {
namespace {

// The relay runs in a script world of its own: page code cannot see its token, its handlers or
// its built-ins. It takes the private node the page's primitive offers (whichever of the two
// scripts runs first, the second one completes the meeting, before any page script runs) and
// listens for calls on it alone. It chooses a name for its document and asks the shell for the
// document's token under that name; the shell hands the token into this world of its own view
// (kTokenHandoff), where only the relay that chose the name takes it. Calls wait until then.
// `__ORIGIN__` is replaced by a JSON string literal, `__MAX__` by a number.
constexpr const char* kRelayTemplate = R"JS((function () {
  'use strict';
  // A window the page opened runs its opener's scripts and reaches its opener's handlers; it
  // gets no token, but need not even ask while it has an opener.
  if (window.top !== window || window.opener || location.origin !== __ORIGIN__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tarn || !handlers.tarnReady) return;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var name = '';
  for (var i = 0; i < bytes.length; i++) name += (bytes[i] + 256).toString(16).slice(1);
  var token = null;  // until the shell hands it; '' when the shell has none for this document
  var waiting = [];
  var channel = null;
  function reply(id, ok, text) {
    channel.dispatchEvent(new CustomEvent('tarn-bridge:reply',
                                          { detail: (ok ? '+' : '-') + id + '\n' + text }));
  }
  function send(id, body) {
    if (!token) return reply(id, false, 'Tarn desktop bridge is not available');
    handlers.tarn.postMessage(token + '\n' + body).then(
      function (text) { reply(id, true, String(text)); },
      function (error) {
        reply(id, false, error && typeof error.message === 'string' ? error.message : String(error));
      });
  }
  function call(event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.indexOf('\n');
    if (cut < 0) return;
    var id = detail.slice(0, cut);
    // Measured before anything is copied or sent: a character is at least one byte.
    if (detail.length - cut - 1 > __MAX__) return reply(id, false, 'bridge message too large');
    var body = detail.slice(cut + 1);
    if (token === null) waiting.push([id, body]); else send(id, body);
  }
  function take(asked, given) {
    if (asked !== name || typeof given !== 'string') return false;
    token = given;
    var calls = waiting;
    waiting = [];
    for (var i = 0; i < calls.length; i++) send(calls[i][0], calls[i][1]);
    return true;
  }
  Object.defineProperty(window, 'tarnTakeToken', { value: take });
  function connect(event) {
    var node = event.relatedTarget;
    if (channel || !node) return;
    channel = node;
    document.removeEventListener('tarn-bridge:connect', connect, true);
    channel.addEventListener('tarn-bridge:call', call);
    channel.dispatchEvent(new Event('tarn-bridge:connected'));
  }
  document.addEventListener('tarn-bridge:connect', connect, true);
  document.dispatchEvent(new Event('tarn-bridge:relay'));
  handlers.tarnReady.postMessage(name);
  // A document restored from the back-forward cache commits again and gets a new token: calls
  // wait from the moment it leaves until then.
  window.addEventListener('pagehide', function (event) {
    if (event.persisted) token = null;
  });
  window.addEventListener('pageshow', function (event) {
    if (event.persisted) handlers.tarnReady.postMessage(name);
  });
})();)JS";

// What the shell runs in the relay's world of one view to hand that view's document its token:
// true when the relay there chose the name it is handed under, and took it. `__NAME__` and
// `__TOKEN__` are replaced by JSON string literals.
constexpr const char* kTokenHandoff = R"JS((function () {
  var take = Object.getOwnPropertyDescriptor(window, 'tarnTakeToken');
  return !!take && typeof take.value === 'function' && take.value(__NAME__, __TOKEN__) === true;
})())JS";

// The page's primitive: it knows no token and no handler, only the private node it shares with
// the relay. `__ORIGIN__` is replaced by a JSON string literal.
constexpr const char* kPrimitiveTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== __ORIGIN__ ||
      Object.prototype.hasOwnProperty.call(window, '__TARN_BRIDGE__')) return;
  var apply = Reflect.apply;
  var stringify = JSON.stringify, parse = JSON.parse, toString = String;
  var PromiseType = Promise, reject = Promise.reject.bind(Promise);
  var TypeErrorType = TypeError;
  var CustomEventType = CustomEvent, MouseEventType = MouseEvent;
  var target = EventTarget.prototype;
  var listen = target.addEventListener, unlistenEvent = target.removeEventListener;
  var dispatchEvent = target.dispatchEvent;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  var indexOf = String.prototype.indexOf, slice = String.prototype.slice;
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var mapForEach = Map.prototype.forEach;
  var defer = setTimeout;
  var channel = document.createElement('tarn-bridge');
  var connected = false;
  var pending = new Map(), listeners = new Map();
  var nextCall = 1, nextListener = 1;

  apply(listen, channel, ['tarn-bridge:connected', function () { connected = true; }]);
  apply(listen, channel, ['tarn-bridge:reply', function (event) {
    var detail = apply(detailOf, event, []);
    if (typeof detail !== 'string') return;
    var cut = apply(indexOf, detail, ['\n']);
    var id = apply(slice, detail, [1, cut]);
    var entry = apply(mapGet, pending, [id]);
    if (!entry) return;
    apply(mapDelete, pending, [id]);
    var text = apply(slice, detail, [cut + 1]);
    if (detail[0] !== '+') return entry.reject(text);
    var value;
    try {
      value = apply(parse, JSON, [text]);
    } catch (e) {
      return entry.reject(toString(e && e.message || e));
    }
    entry.resolve(value);
  }]);
  function offer() {
    apply(dispatchEvent, document,
          [new MouseEventType('tarn-bridge:connect', { relatedTarget: channel })]);
  }
  function relayStarted() {
    apply(unlistenEvent, document, ['tarn-bridge:relay', relayStarted, true]);
    offer();
  }
  apply(listen, document, ['tarn-bridge:relay', relayStarted, true]);
  offer();

  function invoke(command, args) {
    if (!connected) return reject('Tarn desktop bridge is not available');
    var body;
    try {
      body = apply(stringify, JSON, [{ command: toString(command), args: args === undefined ? {} : args }]);
    } catch (e) {
      return reject(toString(e && e.message || e));
    }
    var id = toString(nextCall++);
    return new PromiseType(function (resolve, fail) {
      apply(mapSet, pending, [id, { resolve: resolve, reject: fail }]);
      apply(dispatchEvent, channel,
            [new CustomEventType('tarn-bridge:call', { detail: id + '\n' + body })]);
    });
  }
  function listenTo(event, handler) {
    if (typeof handler !== 'function') throw new TypeErrorType('handler must be a function');
    var id = nextListener++;
    apply(mapSet, listeners, [id, { event: toString(event), handler: handler }]);
    return id;
  }
  function unlisten(id) { apply(mapDelete, listeners, [id]); }
  function dispatch(event, payload) {
    apply(mapForEach, listeners, [function (entry) {
      if (entry.event !== event) return;
      try { entry.handler(payload); } catch (e) { defer(function () { throw e; }); }
    }]);
  }
  Object.defineProperty(window, '__TARN_BRIDGE__', {
    value: Object.freeze({ invoke: invoke, listen: listenTo, unlisten: unlisten, dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

std::string with_value(std::string script, std::string_view marker, const std::string& value) {
  script.replace(script.find(marker), marker.size(), value);
  return script;
}

}  // namespace

std::string bridge_relay_script(const std::string& app_origin, std::size_t max_bytes) {
  return with_value(with_value(kRelayTemplate, "__ORIGIN__", Json(app_origin).dump()), "__MAX__",
                    std::to_string(max_bytes));
}

std::string bridge_token_handoff(const std::string& relay_name, const std::string& token) {
  // The token (hex) first: nothing a relay put in its name can then stand for its marker.
  return with_value(with_value(kTokenHandoff, "__TOKEN__", Json(token).dump()), "__NAME__",
                    Json(relay_name).dump());
}

std::string bridge_script(const std::string& app_origin) {
  return with_value(kPrimitiveTemplate, "__ORIGIN__", Json(app_origin).dump());
}

}  // namespace tarn::gtk
