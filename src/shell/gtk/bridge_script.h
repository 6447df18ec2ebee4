#pragma once
// The script the shell puts into the page before any of the page's own scripts run. It defines
// window.__kestrune, the page's only way to the shell, and hands clicks on "_blank" links to
// the system's default handler instead of the web view.
namespace kestrune::shell::gtk {

inline constexpr const char* BRIDGE_MESSAGE_HANDLER = "kestrune";
inline constexpr const char* EVENT_DELIVERY_FUNCTION = "__kestrune_deliver";

inline constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.kestrune;

  // Every call answers with the JSON text of {ok, value} or {ok: false, error}; an answer
  // of {pending: true} means the call was dropped unanswered, so its promise never settles.
  const call = (message) => new Promise((resolve, reject) => {
    Promise.resolve()
      .then(() => channel.postMessage(JSON.stringify(message)))
      .then((text) => {
        const answer = JSON.parse(text);
        if (answer.pending) return;
        if (answer.ok) resolve(answer.value); else reject(answer.error);
      }, (error) => reject(String(error && error.message !== undefined ? error.message : error)));
  });

  const listeners = new Map();
  const deliver = (event, payload) => {
    for (const handler of [...(listeners.get(event) || [])]) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__kestrune_deliver', { value: deliver });

  Object.defineProperty(window, '__kestrune', {
    value: Object.freeze({
      invoke: (command, args = {}) => call({ kind: 'invoke', command: String(command), args }),
      listen: (event, handler) => {
        const name = String(event);
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return call({ kind: 'listen', event: name });
      },
      openFileDialog: (options = {}) => call({ kind: 'open_file_dialog', options }),
      closeWindow: () => call({ kind: 'close_window' }),
    }),
  });

  document.addEventListener('click', (event) => {
    const link = event.target instanceof Element ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank' || !/^(https?:\/\/|mailto:|tel:)/.test(link.href)) return;
    event.preventDefault();
    call({ kind: 'open_link', address: link.href }).catch(() => {});
  }, true);
})();
)js";

}  // namespace kestrune::shell::gtk
