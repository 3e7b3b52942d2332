// The page's end of the bridge, run by the host before any of the page's own scripts as
// window.__QUILLBEAT__ = { invoke(command, args), listen(event, handler) }.
// Calls travel as JSON text, so an argument that JSON cannot hold is refused at once instead of leaving
// the promise waiting. Answers come back as the JSON text of {ok, value} or {ok, error}: text keeps the
// members in the order the program wrote them, and a failure rejects with the message itself, a plain
// string. Each listener gets its own copy of an event's payload.
// Two channels carry the calls: WebKit's message handler, whose postMessage gives the reply, and
// WebView2's window.chrome.webview, whose messages have none: there each call carries a number, and
// the program posts back {reply: number, answer: text} for it and {event, payload: text} for an event.
(() => {
  'use strict';
  const listeners = new Map();
  const deliver = (event, payloadText) => {
    for (const entry of [...(listeners.get(event) ?? [])]) {
      try {
        entry(JSON.parse(payloadText));
      } catch (error) {
        reportError(error);
      }
    }
  };
  const numbered = (webview) => {
    const waiting = new Map();
    let last = 0;
    webview.addEventListener('message', ({ data }) => {
      if (data === null || typeof data !== 'object') return;
      if (typeof data.event === 'string' && typeof data.payload === 'string') {
        deliver(data.event, data.payload);
      } else if (waiting.has(data.reply) && typeof data.answer === 'string') {
        waiting.get(data.reply)(data.answer);
        waiting.delete(data.reply);
      }
    });
    return (call) => {
      last += 1;
      const id = last;
      const text = JSON.stringify({ id, ...call });
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        webview.postMessage(text);
      });
    };
  };
  const webview = window.chrome?.webview;
  const send = webview
    ? numbered(webview)
    : (call) => window.webkit.messageHandlers.quillbeat.postMessage(JSON.stringify(call));
  const invoke = (command, args) =>
    new Promise((resolve) => resolve(send({ command: String(command), args: args === undefined ? {} : args })))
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
  const bridge = { invoke, listen };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__QUILLBEAT__', { value: Object.freeze(bridge), enumerable: true });
})();
