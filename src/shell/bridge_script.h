// The page-side interface injected at document start into the app origin only: a frozen, non-writable
// `window.__NUVREL__` carried by the "nuvrel" script message handler. Native events arrive through
// `window.__nuvrelShell.deliver(event, payload)`, which only hands them to registered handlers.
#pragma once

namespace nuvrel::shell {

inline constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nuvrel;
  if (!handler) return;
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const listeners = new Map();
  let nextId = 1;
  const shell = Object.freeze({
    invoke: (command, args) => post({ kind: 'invoke', command: String(command), args: args ?? {} }),
    listen: (event, fn) =>
      post({ kind: 'listen', event: String(event) }).then(() => {
        const id = nextId++;
        listeners.set(id, { event: String(event), fn });
        return () => {
          if (!listeners.delete(id)) return;
          post({ kind: 'unlisten', event: String(event) }).catch(() => {});
        };
      }),
    openDialog: (options) => post({ kind: 'dialog.open', options: options ?? {} }),
    saveDialog: (options) => post({ kind: 'dialog.save', options: options ?? {} }),
    messageDialog: (message, options) =>
      post({ kind: 'dialog.message', options: { ...(options ?? {}), message: String(message) } }).then(() => undefined),
  });
  const deliver = (event, payload) => {
    for (const entry of [...listeners.values()]) {
      if (entry.event === event) {
        try { entry.fn({ event, payload }); } catch (e) { console.error(e); }
      }
    }
  };
  Object.defineProperty(window, '__NUVREL__', { value: shell, writable: false, configurable: false });
  Object.defineProperty(window, '__nuvrelShell', { value: Object.freeze({ deliver }), writable: false, configurable: false });
})();)JS";

}  // namespace nuvrel::shell
