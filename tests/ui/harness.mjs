// What the page tests share: a small server for ui/ with the window's content policy, the system
// Chromium driven by playwright-core, and a scripted stand-in for the host's window.__QUILLBEAT__.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const UI_DIR = resolve(fileURLToPath(new URL('../../ui/', import.meta.url)));
export const ARTIFACTS = resolve(fileURLToPath(new URL('./artifacts/', import.meta.url)));

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// The policy the host serves the page with: scripts only from the page's own files.
export const CONTENT_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";

// The page's scripts, in the order they run: the <script src> tags of index.html, the one list of
// them that the packer and the tests read.
export function pageScripts(dir = UI_DIR) {
  const html = readFileSync(join(dir, 'index.html'), 'utf8');
  return [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((match) => match[1]);
}

// Serves ui/ (or another copy of the page files) on 127.0.0.1, port chosen by the system. Extra
// pages for a test can be added by path.
export async function startServer(extra = {}, dir = UI_DIR) {
  const policy = CONTENT_POLICY;
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const body = extra[path];
    if (body !== undefined) {
      res.writeHead(200, { 'content-type': body.type, 'content-security-policy': policy });
      res.end(body.text);
      return;
    }
    const file = normalize(join(dir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dir + '/')) {
      res.writeHead(404).end();
      return;
    }
    let bytes;
    try {
      bytes = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'content-type': TYPES[extname(file)] || 'application/octet-stream',
      'content-security-policy': policy,
      'cache-control': 'no-store',
    });
    res.end(bytes);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) };
}

// One browser and one server per test file. playwright-core gives every launch a fresh profile
// folder of its own; it never downloads a browser: the system Chromium is used.
export function useBrowser() {
  const env = { browser: null, server: null };
  before(async () => {
    env.server = await startServer();
    env.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
        '--disable-sync', '--no-first-run'],
    });
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// ---- The stand-in for the host's bridge -----------------------------------------------------
//
// Runs in the page before its scripts. Answers come from a table keyed by command, or by
// "command:id" for calls with an id: each entry is a list of answers, used in turn, the last one
// again and again. An answer is {value}, {error} or {hold: true}; held calls wait until the test
// releases them, the oldest first unless the newest is asked for. Every call is recorded with its
// arguments.
function installFakeBridge(firstTable) {
  const kept = sessionStorage.getItem('fake-table');
  const table = kept === null ? firstTable : JSON.parse(kept);
  const handlers = {};
  const fake = {
    table,
    calls: [],
    held: [],
    problems: [],
    answer(command, args) {
      const key = args && typeof args.id === 'string' && fake.table[command + ':' + args.id]
        ? command + ':' + args.id : command;
      const list = fake.table[key];
      if (!list || list.length === 0) return { error: 'Command ' + command + ' not found' };
      return list.length > 1 ? list.shift() : list[0];
    },
    release(command, answer, newest = false) {
      const index = newest ? fake.held.findLastIndex((h) => h.command === command)
        : fake.held.findIndex((h) => h.command === command);
      if (index < 0) throw new Error('no held call of ' + command);
      const [call] = fake.held.splice(index, 1);
      if ('error' in answer) call.reject(answer.error);
      else call.resolve(structuredClone(answer.value));
    },
    emit(event, payload) {
      for (const handler of handlers[event] || []) handler(structuredClone(payload));
    },
    listening(event) {
      return (handlers[event] || []).length;
    },
  };
  window.__fake = fake;
  window.__QUILLBEAT__ = {
    invoke(command, args) {
      fake.calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      const answer = fake.answer(command, args);
      return new Promise((resolve, reject) => {
        if (answer.hold) fake.held.push({ command, args, resolve, reject });
        else if ('error' in answer) reject(answer.error);
        else resolve(structuredClone(answer.value));
      });
    },
    listen(event, handler) {
      (handlers[event] ||= []).push(handler);
    },
  };
  window.addEventListener('securitypolicyviolation', (e) => fake.problems.push('policy: ' + e.violatedDirective));
}

// Opens the page with the given answer table. Options: clock (a Date: timers under the test's
// control), colorScheme, reducedMotion, viewport, noListen (a bridge without an event channel),
// missing (page file paths answered with 404), before (functions run in the page before its scripts).
export async function openPage(env, table, options = {}) {
  const context = await env.browser.newContext({
    viewport: options.viewport || { width: 900, height: 660 },
    locale: 'en-US',
    timezoneId: 'UTC',
    colorScheme: options.colorScheme || 'dark',
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('request', (r) => requests.push(r.url()));
  if (options.clock) {
    // Time stands still at options.clock and moves only when the test says so.
    await page.clock.install({ time: new Date(options.clock.getTime() - 1000) });
    await page.clock.pauseAt(options.clock);
  }
  for (const path of options.missing || []) {
    await page.route(env.server.origin + path, (route) => route.fulfill({ status: 404, body: '' }));
  }
  await page.addInitScript(installFakeBridge, structuredClone(table));
  if (options.noListen) await page.addInitScript(() => { delete window.__QUILLBEAT__.listen; });
  for (const script of options.before || []) await page.addInitScript(script);
  await page.goto(env.server.origin + '/index.html');
  const fake = {
    calls: (command) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.command === c), command),
    set: (key, answers) => page.evaluate(([k, a]) => { window.__fake.table[k] = a; }, [key, answers]),
    release: (command, answer, newest = false) =>
      page.evaluate(([c, a, n]) => window.__fake.release(c, a, n), [command, answer, newest]),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    held: (command) => page.evaluate((c) => window.__fake.held.filter((h) => h.command === c).length, command),
  };
  // Loads the page again, in the same tab, with another answer table and, if given, another
  // colour scheme, motion preference or window size: cheaper than a new page for a table of cases.
  const reopen = async (nextTable, next = {}) => {
    const media = {};
    if (next.colorScheme) media.colorScheme = next.colorScheme;
    if (next.reducedMotion) media.reducedMotion = next.reducedMotion;
    if (Object.keys(media).length) await page.emulateMedia(media);
    if (next.viewport) await page.setViewportSize(next.viewport);
    await page.evaluate((t) => sessionStorage.setItem('fake-table', JSON.stringify(t)), nextTable);
    await page.reload();
  };
  const close = async () => {
    const problems = await page.evaluate(() => window.__fake.problems).catch(() => []);
    await context.close();
    return { errors, problems, foreign: requests.filter((u) => !u.startsWith(env.server.origin + '/')) };
  };
  return { page, context, fake, reopen, close };
}

// Runs check(session, case) for each case in one tab, reloaded with setup(case) = {table, options};
// gives the closing report of the tab.
export async function forEachCase(env, cases, setup, check) {
  let session = null;
  for (const c of cases) {
    const { table, options = {} } = setup(c);
    if (session) await session.reopen(table, options);
    else session = await openPage(env, table, options);
    await check(session, c);
  }
  return session.close();
}

// ---- Fixtures -------------------------------------------------------------------------------

export const DEFAULTS = {
  keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'system',
};

export function app(fields) {
  const row = {
    id: 'vantor', name: 'Vantor', summary: 'Finds things fast.', bundle_name: 'Vantor.app', has_info: false,
    latest: '1.2.0', installed: null, status: 'not_installed', error: null, size: 3 * 1048576,
    ...fields,
  };
  if (row.status === 'unavailable' && !('latest' in fields)) row.latest = null;
  return row;
}

export function snapshot(apps, fields = {}) {
  const { settings, ...rest } = fields;
  return {
    catalogue_error: null,
    apps,
    settings: { ...DEFAULTS, ...settings },
    platform: 'windows x86_64',
    data_dir: '/home/someone/.local/share/com.quillbeat.app',
    install_root: '/Applications',
    version: '0.3.1',
    ...rest,
  };
}

// The ids, states and tick marks of the cards, in order.
export function cards(page) {
  return page.$$eval('#list .card', (items) => items.map((c) => ({
    id: c.dataset.id,
    state: c.dataset.state,
    badge: c.querySelector('.badge').textContent,
    line: c.querySelector('.line')?.textContent ?? null,
    ticked: c.querySelector('.pick').checked,
    enabled: !c.querySelector('.pick').disabled,
  })));
}

// Opens the settings drawer and waits until it has slid in. A forced click (the options' inputs are
// drawn over, so the tests click them by force) lands where the control is at that moment: aimed at a
// control still sliding in, it hits whatever else is there.
export async function openDrawer(page) {
  await page.click('#open-settings');
  await page.waitForFunction(() => ['drawer', 'scrim'].every((id) => {
    const node = document.getElementById(id);
    return node.classList.contains('open') && node.getAnimations().every((a) => a.playState !== 'running');
  }));
}

// Waits until the page has settled: no get_state load in flight.
export async function idle(page) {
  await page.waitForFunction(() => !document.querySelector('#list [data-busy]') && !document.querySelector('#list .placeholder'));
}
