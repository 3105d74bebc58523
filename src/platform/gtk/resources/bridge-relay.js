// The bridge's relay, run at document start in the shell's own script world (see
// bridge_script.hpp). The shell replaces __ORIGIN__ with the application's origin as a JSON
// string and __MAX__ with the largest call it passes on, in characters.
//
// The relay runs in a script world of its own: page code cannot see its token, its handlers or
// its built-ins. It takes the private node the page's primitive offers (whichever of the two
// scripts runs first, the second one completes the meeting, before any page script runs) and
// listens for calls on it alone. It chooses a name for its document and asks the shell for the
// document's token under that name; the shell hands the token into this world of its own view
// (bridge-token-handoff.js), where only the relay that chose the name takes it. Calls wait until
// then.
//
// A call is one string from the primitive, "<JSON of {command, args}>\n<call id>", passed on
// whole behind the token; the shell answers a call it ran with one string, "+<call id>\n<JSON>",
// which goes back to the primitive as it is. Only a refusal is written here: "-<call id>\n<why>".
(function () {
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
  function answer(text) {
    channel.dispatchEvent(new CustomEvent('tarn-bridge:reply', { detail: text }));
  }
  function refuse(call, cut, why) {
    answer('-' + call.slice(cut + 1) + '\n' + why);
  }
  function send(call, cut) {
    if (!token) return refuse(call, cut, 'Tarn desktop bridge is not available');
    handlers.tarn.postMessage(token + '\n' + call).then(
      function (text) { answer(String(text)); },
      function (error) {
        refuse(call, cut,
               error && typeof error.message === 'string' ? error.message : String(error));
      });
  }
  function call(event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var cut = detail.lastIndexOf('\n');
    if (cut < 0) return;
    // Measured before anything is copied or sent: a character is at least one byte.
    if (cut > __MAX__) return refuse(detail, cut, 'bridge message too large');
    if (token === null) waiting.push([detail, cut]); else send(detail, cut);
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
})();
