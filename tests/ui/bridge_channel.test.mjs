// The page's end of the bridge (src/lib/host/bridge.js) over WebView2's channel, in Chromium: a stand-in
// window.chrome.webview (WebView2 cannot run here) takes the numbered calls bridge.js posts and
// answers with the messages the Windows host posts (bridge.h's numbered_answer and event_message,
// whose exact texts the C++ tests pin down), in any order.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { useBrowser } from './harness.mjs';

const BRIDGE = readFileSync(fileURLToPath(new URL('../../src/lib/host/bridge.js', import.meta.url)), 'utf8');

// Before bridge.js: a channel like WebView2's, whose postMessage only records the text and whose
// messages the test dispatches as the host would post them.
const WEBVIEW = `
  window.posted = [];
  const target = new EventTarget();
  window.chrome = { webview: {
    postMessage: (text) => window.posted.push(text),
    addEventListener: (type, listener) => target.addEventListener(type, listener),
  } };
  window.hostPosts = (json) => {
    const event = new Event('message');
    event.data = JSON.parse(json);
    target.dispatchEvent(event);
  };
`;

describe('the bridge over a channel without replies', () => {
  const env = useBrowser();

  async function bridgePage() {
    const page = await env.browser.newPage();
    await page.addInitScript({ content: WEBVIEW + BRIDGE });
    // A document of the page's origin without the page's own scripts.
    await page.route('**/bridge.html', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bridge</title>' }));
    await page.goto(`${env.server.origin}/bridge.html`);
    return page;
  }

  it('numbers each call and settles each by its own answer, in whatever order they come', async () => {
    const page = await bridgePage();
    const result = await page.evaluate(async () => {
      const bridge = window.__QUILLBEAT__;
      const first = bridge.invoke('get_state');
      const second = bridge.invoke('app_info', { id: 'vantor' });
      const third = bridge.invoke('nope', { a: 1 });
      const posted = window.posted.map((text) => JSON.parse(text));
      // Answers out of order, one for a call that was never made, and one of another shape.
      window.hostPosts('{"reply":3,"answer":"{\\"ok\\":false,\\"error\\":\\"Command nope not found\\"}"}');
      window.hostPosts('{"reply":99,"answer":"{\\"ok\\":true,\\"value\\":null}"}');
      window.hostPosts('{"reply":1,"answer":{"ok":true}}');
      window.hostPosts('{"reply":2,"answer":"{\\"ok\\":true,\\"value\\":{\\"zeta\\":1,\\"alpha\\":\\"\\\\u00fc\\"}}"}');
      window.hostPosts('{"reply":1,"answer":"{\\"ok\\":true,\\"value\\":[\\"a\\",2]}"}');
      const settled = await Promise.allSettled([first, second, third]);
      return { posted, settled, keys: Object.keys(settled[1].value ?? {}) };
    });
    assert.deepEqual(result.posted, [
      { id: 1, command: 'get_state', args: {} },
      { id: 2, command: 'app_info', args: { id: 'vantor' } },
      { id: 3, command: 'nope', args: { a: 1 } },
    ]);
    assert.deepEqual(result.settled, [
      { status: 'fulfilled', value: ['a', 2] },
      { status: 'fulfilled', value: { zeta: 1, alpha: 'ü' } },
      { status: 'rejected', reason: 'Command nope not found' },
    ]);
    assert.deepEqual(result.keys, ['zeta', 'alpha'], 'the members keep the order the program wrote');
    await page.close();
  });

  it('refuses at once an argument JSON cannot carry, and sends nothing for it', async () => {
    const page = await bridgePage();
    const result = await page.evaluate(async () => {
      const refused = await window.__QUILLBEAT__.invoke('get_state', { big: 1n }).catch((error) => ({ error }));
      return { refused, posted: window.posted.length };
    });
    assert.equal(typeof result.refused.error, 'string');
    assert.equal(result.posted, 0);
    await page.close();
  });

  it('hands each listener of an event its own copy of the payload', async () => {
    const page = await bridgePage();
    const result = await page.evaluate(() => {
      const seen = [];
      const bridge = window.__QUILLBEAT__;
      bridge.listen('install-result', (payload) => {
        seen.push(['first', structuredClone(payload)]);
        payload.id = 'changed';
      });
      const stop = bridge.listen('install-result', (payload) => seen.push(['second', payload]));
      bridge.listen('install-phase', (payload) => seen.push(['phase', payload]));
      window.hostPosts('{"event":"install-result","payload":"{\\"id\\":\\"vantor\\",\\"ok\\":false}"}');
      stop();
      window.hostPosts('{"event":"install-result","payload":"{\\"id\\":\\"mellic\\",\\"ok\\":true}"}');
      window.hostPosts('{"event":"install-phase","payload":{"not":"text"}}');
      return seen;
    });
    assert.deepEqual(result, [
      ['first', { id: 'vantor', ok: false }],
      ['second', { id: 'vantor', ok: false }],
      ['first', { id: 'mellic', ok: true }],
    ]);
    await page.close();
  });
});
