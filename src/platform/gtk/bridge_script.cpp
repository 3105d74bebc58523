#include "platform/gtk/bridge_script.hpp"

#include "framework/json.hpp"

namespace tarn::gtk {
namespace {

// `__ORIGIN__` is replaced by a JSON string literal.
constexpr const char* kTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== __ORIGIN__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tarn || !handlers.tarnReady ||
      Object.prototype.hasOwnProperty.call(window, '__TARN_BRIDGE__')) return;
  var apply = Reflect.apply;
  var call = handlers.tarn, post = call.postMessage;
  var ready = handlers.tarnReady, announce = ready.postMessage;
  var stringify = JSON.stringify, parse = JSON.parse, toString = String;
  var then = Promise.prototype.then, reject = Promise.reject.bind(Promise);
  var TypeErrorType = TypeError;
  var mapSet = Map.prototype.set, mapDelete = Map.prototype.delete, mapForEach = Map.prototype.forEach;
  var defer = setTimeout;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = '';
  for (var i = 0; i < bytes.length; i++) token += (bytes[i] + 256).toString(16).slice(1);
  var listeners = new Map();
  var nextId = 1;
  function invoke(command, args) {
    var body;
    try {
      body = apply(stringify, JSON, [{ command: toString(command), args: args === undefined ? {} : args }]);
    } catch (e) {
      return reject(toString(e && e.message || e));
    }
    return apply(then, apply(post, call, [token + '\n' + body]), [
      function (text) { return apply(parse, JSON, [text]); },
      function (error) {
        throw (error && typeof error.message === 'string') ? error.message : toString(error);
      }]);
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeErrorType('handler must be a function');
    var id = nextId++;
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
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
  apply(announce, ready, [token]);
  // A document restored from the back-forward cache announces itself again.
  apply(EventTarget.prototype.addEventListener, window, ['pageshow', function (event) {
    if (event.persisted) apply(announce, ready, [token]);
  }]);
})();)JS";

}  // namespace

std::string bridge_script(const std::string& app_origin) {
  std::string script = kTemplate;
  const std::string marker = "__ORIGIN__";
  script.replace(script.find(marker), marker.size(), Json(app_origin).dump());
  return script;
}

}  // namespace tarn::gtk
