// The page's end of the bridge, run by the host before any of the page's own scripts as
// window.__QUILLBEAT__ = { invoke(command, args), listen(event, handler) }.
// Calls travel as JSON text, so an argument that JSON cannot hold is refused at once instead of leaving
// the promise waiting. Answers come back as the JSON text of {ok, value} or {ok, error}: text keeps the
// members in the order the program wrote them, and a failure rejects with the message itself, a plain
// string. Each listener gets its own copy of an event's payload.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.quillbeat;
  const listeners = new Map();
  const invoke = (command, args) =>
    new Promise((resolve) =>
      resolve(channel.postMessage(JSON.stringify({ command: String(command), args: args === undefined ? {} : args }))))
      .then(
        (text) => {
          const answer = JSON.parse(text);
          return answer.ok ? answer.value : Promise.reject(answer.error);
        },
        (error) => Promise.reject(error instanceof Error ? error.message : String(error)));
  const listen = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listen needs a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entries = listeners.get(name);
    const entry = (payload) => handler(payload);
    entries.add(entry);
    return () => entries.delete(entry);
  };
  const deliver = (event, payloadText) => {
    for (const entry of [...(listeners.get(event) ?? [])]) {
      try {
        entry(JSON.parse(payloadText));
      } catch (error) {
        reportError(error);
      }
    }
  };
  const bridge = { invoke, listen };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__QUILLBEAT__', { value: Object.freeze(bridge), enumerable: true });
})();
