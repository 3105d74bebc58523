// The page's primitive, `window.__TARN_BRIDGE__`, run at document start in the page's own script
// world (see bridge_script.hpp). The shell replaces __ORIGIN__ with the application's origin as a
// JSON string.
//
// It knows no token and no handler, only the private node it shares with the relay. The built-ins
// it relies on are captured before page code runs. A call goes out as one string,
// "<JSON of {command, args}>\n<call id>", and its answer comes back as one string,
// "+<call id>\n<JSON>" or "-<call id>\n<why>".
(function () {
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
            [new CustomEventType('tarn-bridge:call', { detail: body + '\n' + id })]);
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
})();
