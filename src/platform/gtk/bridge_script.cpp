#include "platform/gtk/bridge_script.hpp"

namespace tarn::gtk {

namespace {

// `__TOKEN__` is replaced by a JSON string literal.
constexpr const char* kTemplate = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tarn || Object.prototype.hasOwnProperty.call(window, '__TARN_BRIDGE__')) return;
  var call = handlers.tarn;
  var ready = handlers.tarnReady;
  var token = __TOKEN__;
  var listeners = new Map();
  var nextId = 1;
  function invoke(command, args) {
    var message;
    try {
      message = JSON.stringify({ token: token, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return call.postMessage(message).then(function (text) { return JSON.parse(text); }, function (error) {
      throw (error && typeof error.message === 'string') ? error.message : String(error);
    });
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return id;
  }
  function unlisten(id) { listeners.delete(id); }
  function dispatch(event, payload) {
    listeners.forEach(function (entry) {
      if (entry.event !== event) return;
      try { entry.handler(payload); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, '__TARN_BRIDGE__', {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
  if (ready) ready.postMessage(token);
  // A document brought back from the back-forward cache keeps its bridge but does not run this
  // script again: it says so once more, or the scripts held for the new page would never run.
  window.addEventListener('pageshow', function (event) {
    if (event.persisted && ready) ready.postMessage(token);
  });
})();)JS";

}  // namespace

std::string bridge_script(const std::string& token) {
  std::string script = kTemplate;
  const std::string marker = "__TOKEN__";
  script.replace(script.find(marker), marker.size(), "\"" + token + "\"");
  return script;
}

}  // namespace tarn::gtk
