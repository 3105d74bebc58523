// A stand-in for the primitive the shell injects as `__TARN_BRIDGE__`, for tests.

/**
 * Installs a fake bridge on globalThis and returns it. `respond(command, args)` decides each
 * invoke outcome: its return value resolves the call, a thrown value rejects it. Call `remove()`
 * when done.
 */
export function installFakeBridge(respond = () => null) {
  const calls = [];
  const listeners = new Map();
  let nextId = 1;

  const bridge = Object.freeze({
    invoke(command, args) {
      calls.push({ command, args });
      return new Promise((resolve, reject) => {
        // Settle asynchronously, as the shell does after a round trip.
        setTimeout(() => {
          try {
            resolve(respond(command, args));
          } catch (error) {
            reject(error);
          }
        }, 0);
      });
    },
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    dispatch(event, payload) {
      for (const entry of [...listeners.values()]) {
        if (entry.event === event) entry.handler(payload);
      }
    },
  });

  Object.defineProperty(globalThis, "__TARN_BRIDGE__", {
    value: bridge,
    configurable: true,
    writable: false,
    enumerable: false,
  });

  return {
    bridge,
    calls,
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    remove() {
      delete globalThis.__TARN_BRIDGE__;
    },
  };
}
