// Run at document start in the page's own world of the application's top document.
//
// The engine answers Notification.requestPermission() with "denied" without asking anyone, even
// where Notification.permission already says "granted". A request for what is already granted is
// answered "granted", as the web standard says; every other request goes to the engine as before.
(function () {
  'use strict';
  if (typeof Notification !== 'function') return;
  var request = Notification.requestPermission;
  Object.defineProperty(Notification, 'requestPermission', {
    configurable: true, writable: true,
    value: function requestPermission(callback) {
      if (Notification.permission !== 'granted') return request.apply(Notification, arguments);
      if (typeof callback === 'function') setTimeout(function () { callback('granted'); }, 0);
      return Promise.resolve('granted');
    }
  });
})();
