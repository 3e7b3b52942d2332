// The page's bridge in the real program: window.__QUILLBEAT__.invoke reaching the command handler
// (answers, plain-string rejections, settings written to disk), the object's protection, and the
// page side of event delivery. Run against each kind of build: a connected build (with its demo
// catalogue served) and a build without a catalogue; each pins the one answer right for its kind.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { demoTools, startDemoServer } from './demo_catalogue.mjs';
import { catalogueBase, freshHome, programIdentity, programPath, startSession } from './webdriver.mjs';

const notConnected = 'This build is not connected to a catalogue yet, so it cannot list apps.';
const refusedManifest = "The app's signed manifest is missing, unsigned or invalid. Refused.";
const connected = catalogueBase() !== '';
const { version, identifier } = programIdentity();
const platform = `linux ${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch]}`;
// This computer's pair as the manifests name it: linux, and x64 for x86_64.
const pair = `linux ${{ x64: 'x64', arm64: 'aarch64' }[process.arch]}`;

// What a linux build makes of a demo tool: no manifest offers it a package, quenby's is refused.
const demoMessage = (tool) =>
  tool.id === 'quenby' ? refusedManifest : `Version ${tool.version} has no package for ${pair}.`;

describe(`the bridge of a ${connected ? 'connected build' : 'build without a catalogue'}`, () => {
  let session;
  let home;
  let demo;

  before(async () => {
    if (connected) demo = await startDemoServer();
    home = freshHome();
    session = await startSession({ env: home });
    await session.waitFor('return document.readyState === "complete"');
  });

  after(async () => {
    await session?.end();
    await demo?.stop();
  });

  // The answer as the page sees it, with its members in the order they arrived.
  const invokeAsText = (command, args) =>
    session.executeAsync(
      `const [command, args, done] = arguments;
       window.__QUILLBEAT__.invoke(command, args).then(
         (value) => done(JSON.stringify({ value })),
         (error) => done(JSON.stringify({ error, type: typeof error })));`,
      [command, args],
    );

  it('answers get_state with the snapshot, members in order', async () => {
    const answer = JSON.parse(await invokeAsText('get_state', { ignored: true }));
    const apps = connected
      ? demoTools
          .filter((tool) => tool.enabled)
          .map((tool) => ({
            id: tool.id,
            name: tool.name,
            summary: tool.summary,
            bundle_name: `${tool.name}.app`,
            has_info: tool.details,
            latest: null,
            installed: null,
            status: 'unavailable',
            error: demoMessage(tool),
            size: null,
          }))
      : [];
    assert.equal(
      JSON.stringify(answer),
      JSON.stringify({
        value: {
          catalogue_error: connected ? null : notConnected,
          apps,
          settings: {
            keep_apps_updated: false,
            channel: 'stable',
            install_location: 'system',
            start_at_login: false,
            theme: 'system',
          },
          platform,
          data_dir: path.join(home.XDG_DATA_HOME, identifier),
          install_root: '/Applications',
          version,
        },
      }),
    );
  });

  it('rejects with the message itself, a plain string', async () => {
    const table = [
      ['nope', {}, 'Command nope not found'],
      ['Get_State', {}, 'Command Get_State not found'],
      ['', {}, 'Command  not found'],
      ['app_info', { ids: ['vantor'] }, 'invalid args `id` for command `app_info`: command app_info missing required key id'],
      ['install', { ids: 'vantor' }, 'invalid args `ids` for command `install`: invalid type: string "vantor", expected a sequence'],
      ['set_settings', { settings: 5 }, 'invalid args `settings` for command `set_settings`: invalid type: integer `5`, expected struct Settings'],
    ];
    for (const [command, args, message] of table) {
      const answer = JSON.parse(await invokeAsText(command, args));
      assert.deepEqual(answer, { error: message, type: 'string' }, `${command} ${JSON.stringify(args)}`);
    }
  });

  it('answers install with one result per id, or fails it whole without a catalogue', async () => {
    const install = await session.invoke('install', { ids: ['vantor', 'mellic'] });
    if (connected) {
      const tool = (id) => demoTools.find((candidate) => candidate.id === id);
      assert.deepEqual(install, {
        ok: true,
        value: ['vantor', 'mellic'].map((id) => ({ id, ok: false, outcome: 'failed', message: demoMessage(tool(id)) })),
      });
    } else {
      assert.deepEqual(install, { ok: false, error: notConnected, type: 'string' });
    }
  });

  it('stores settings through set_settings, and get_state reads them back', async () => {
    const settings = {
      keep_apps_updated: true,
      channel: 'early',
      install_location: 'user',
      start_at_login: true,
      theme: 'dark',
    };
    assert.deepEqual(await session.invoke('set_settings', { settings }), { ok: true, value: null });
    const file = path.join(home.XDG_DATA_HOME, identifier, 'settings.json');
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), settings);

    const snapshot = await session.invoke('get_state');
    assert.equal(snapshot.ok, true);
    assert.deepEqual(snapshot.value.settings, settings);
    const installRoot = path.join(home.HOME, 'Applications');
    assert.equal(snapshot.value.install_root, installRoot);
    assert.ok(existsSync(installRoot), 'get_state made the user install folder');

    const refused = await session.invoke('set_settings', { settings: { ...settings, theme: 'Dark' } });
    assert.deepEqual(refused, { ok: false, error: 'Invalid settings.', type: 'string' });
    assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), settings, 'a refused record leaves the file alone');
  });

  it('makes the start-at-login entry follow start_at_login, starting this program for the login run', async () => {
    const entry = path.join(home.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`);
    const settings = {
      keep_apps_updated: false,
      channel: 'stable',
      install_location: 'system',
      start_at_login: true,
      theme: 'system',
    };
    for (const on of [true, false, true, false]) {
      const answer = await session.invoke('set_settings', { settings: { ...settings, start_at_login: on } });
      assert.deepEqual(answer, { ok: true, value: null });
      assert.equal(existsSync(entry), on, `start_at_login ${on}`);
      if (on) {
        const exec = readFileSync(entry, 'utf8').split('\n').filter((line) => line.startsWith('Exec='));
        assert.deepEqual(exec, [`Exec=${realpathSync(programPath())} --at-login`]);
      }
    }
  });

  it('answers every one of many calls in flight at once', async () => {
    const answers = await session.executeAsync(
      `const done = arguments[0];
       const bridge = window.__QUILLBEAT__;
       const calls = [];
       for (let i = 0; i < 16; i += 1) {
         calls.push(bridge.invoke(i % 2 ? 'get_state' : 'nope' + i, {}).then((value) => value.version, (error) => error));
       }
       Promise.all(calls).then(done);`,
    );
    assert.deepEqual(
      answers,
      Array.from({ length: 16 }, (_, i) => (i % 2 ? version : `Command nope${i} not found`)),
    );
  });

  it('refuses a call it cannot read, still with a plain string', async () => {
    // A call is read only up to 4 MiB of JSON text: {"command":"get_state","args":{"blob":"…"}}.
    const limit = 4 * 1024 * 1024;
    const table = [
      [limit - 64, version],
      [limit, 'The page sent a call that cannot be read.'],
      [3 * limit, 'The page sent a call that cannot be read.'],
    ];
    for (const [size, expected] of table) {
      const answer = await session.executeAsync(
        `const [size, done] = arguments;
         window.__QUILLBEAT__.invoke('get_state', { blob: 'x'.repeat(size) }).then(
           (value) => done(value.version), (error) => done(typeof error === 'string' && error));`,
        [size],
      );
      assert.equal(answer, expected, `a blob of ${size} bytes`);
    }
    // Arguments travel as JSON: what JSON leaves out is dropped, what it cannot hold is refused.
    const awkward = await session.executeAsync(
      `const done = arguments[0];
       const cyclic = {};
       cyclic.self = cyclic;
       const table = [{ f() {} }, { s: Symbol('s') }, { n: 1n }, cyclic, () => 1];
       Promise.all(table.map((args) => window.__QUILLBEAT__.invoke('get_state', args).then(
         (value) => 'resolved ' + value.version,
         (error) => typeof error))).then(done);`,
    );
    assert.deepEqual(awkward, [`resolved ${version}`, `resolved ${version}`, 'string', 'string', 'string']);
  });

  it('cannot be replaced or changed by page code', async () => {
    const seen = await session.execute(
      `const before = window.__QUILLBEAT__;
       const attempts = [
         () => { window.__QUILLBEAT__ = {}; },
         () => { delete window.__QUILLBEAT__; },
         () => { window.__QUILLBEAT__.invoke = () => Promise.resolve('fake'); },
         () => { window.__QUILLBEAT__.listen = null; },
         () => { Object.defineProperty(window, '__QUILLBEAT__', { value: {} }); },
       ];
       const threw = attempts.map((attempt) => { try { attempt(); return false; } catch { return true; } });
       return {
         same: window.__QUILLBEAT__ === before,
         frozen: Object.isFrozen(before),
         members: Object.keys(before).sort(),
         invoke: typeof before.invoke,
         listen: typeof before.listen,
         threw,
       };`,
    );
    assert.deepEqual(seen, {
      same: true,
      frozen: true,
      members: ['invoke', 'listen'],
      invoke: 'function',
      listen: 'function',
      // Page scripts run in sloppy mode here: failed writes to the frozen object are silent,
      // redefining the global throws.
      threw: [false, false, false, false, true],
    });
  });

  it('hands each listener of an event its own copy of the payload, until it stops listening', async () => {
    const seen = await session.execute(
      `const bridge = window.__QUILLBEAT__;
       const log = [];
       const first = bridge.listen('install-result', (payload) => { log.push(['first', payload.id]); payload.id = 'changed'; });
       bridge.listen('install-result', () => { throw new Error('a failing listener does not stop the others'); });
       bridge.listen('install-result', (payload) => log.push(['third', payload.id]));
       bridge.listen('install-phase', (payload) => log.push(['phase', payload]));
       bridge.__deliver('install-result', JSON.stringify({ id: 'vantor', ok: false }));
       first();
       bridge.__deliver('install-result', JSON.stringify({ id: 'mellic', ok: false }));
       bridge.__deliver('other', JSON.stringify({ id: 'quenby' }));
       return log;`,
    );
    assert.deepEqual(seen, [
      ['first', 'vantor'],
      ['third', 'vantor'],
      ['third', 'mellic'],
    ]);
  });
});
