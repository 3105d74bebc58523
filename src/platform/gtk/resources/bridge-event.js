// What the shell runs in a page to deliver a page event to the primitive's listeners, in a
// document of the application's origin only: a page of another origin may define a primitive of
// its own. The shell replaces __ORIGIN__ with the application's origin as a JSON string, and
// __EVENT__ and __PAYLOAD__ with the event's name and payload as JSON.
(function(){if(location.origin!==__ORIGIN__)return;var b=window.__TARN_BRIDGE__;if(b)b.dispatch(__EVENT__,__PAYLOAD__);})();
