// The page's logic under Node, without a browser: ui/logic.js run as the page runs it, a plain
// script that adds its object to the page's global. Formats, reading what the back end sends, each
// card's view, default ticking, the strip, dock and check texts, the overall progress, the install
// lines and the settings rules.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { runInThisContext } from 'node:vm';
import { app, DEFAULTS, snapshot, UI_DIR } from './harness.mjs';

const LOGIC_FILE = join(UI_DIR, 'logic.js');
runInThisContext(readFileSync(LOGIC_FILE, 'utf8'), { filename: LOGIC_FILE });
const logic = globalThis.Quillbeat.logic;
const MB = 1048576;
const UNREACHABLE = 'This tool cannot be reached right now.';

// The page state the logic reads, with everything empty unless given.
function page(fields = {}) {
  return {
    snapshot: null, busy: false, selected: new Set(), phases: new Map(), outcomes: new Map(), downloads: new Map(),
    batch: null, lastChecked: null, checkFailed: false, ...fields,
  };
}

// A snapshot as the page holds it once read.
function held(apps, fields) {
  return logic.readSnapshot(snapshot(apps, fields));
}

describe('the logic half', () => {
  test('loads under Node without a document and cannot be changed', () => {
    assert.equal(typeof document, 'undefined');
    assert.deepEqual(Object.keys(globalThis.Quillbeat), ['logic'], 'the script adds one object to the global');
    assert.equal(Object.isFrozen(logic), true);
    assert.equal(Object.isFrozen(logic.TEXT), true);
    assert.equal(Object.isFrozen(logic.DEFAULT_SETTINGS), true);
  });
});

describe('formats', () => {
  const sizes = [
    [0, ''], [null, ''], [undefined, ''], [-5, ''], [Number.NaN, ''], [Number.POSITIVE_INFINITY, ''], ['2048', ''],
    [100, '1 KB'], [512, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'], [1310720, '1.3 MB'],
    [1572864, '1.5 MB'], [10485759, '10.0 MB'], [10485760, '10 MB'], [15204352, '15 MB'], [15 * MB + MB / 2, '16 MB'],
  ];
  test('a byte count reads in KB below 1 MB, with one decimal below 10 MB, halves rounded up', () => {
    assert.deepEqual(sizes.map(([bytes]) => [bytes, logic.formatSize(bytes)]), sizes);
  });

  test('a progress count reads "0 KB" before the first byte', () => {
    assert.deepEqual([0, 1, 2048, 3 * MB].map(logic.formatCount), ['0 KB', '1 KB', '2 KB', '3.0 MB']);
  });

  const times = [
    [[15, 7], '3:07 PM'], [[9, 5], '9:05 AM'], [[0, 0], '12:00 AM'], [[12, 30], '12:30 PM'], [[23, 59], '11:59 PM'],
  ];
  test('the time of day is on the 12-hour clock, the hour without a leading zero', () => {
    const shown = times.map(([[hour, minute]]) => logic.formatClock(new Date(2024, 4, 1, hour, minute), 'en-US'));
    assert.deepEqual(shown, times.map(([, text]) => text));
  });
});

describe('reading what the back end sends', () => {
  const tool = (fields) => ({
    id: '', name: '', summary: '', status: '', installed: null, latest: null, size: null, has_info: false, error: null, ...fields,
  });
  const settings = (fields) => ({ keep_apps_updated: false, channel: '', install_location: '', start_at_login: false, theme: 'system', ...fields });
  const empty = { catalogue_error: null, apps: [], settings: settings(), platform: '', install_root: '', version: '' };
  const snapshots = [
    { raw: 42, read: empty },
    { raw: null, read: empty },
    { raw: [], read: empty },
    { raw: { apps: 'many', settings: 'none' }, read: empty },
    { raw: { catalogue_error: { why: 1 } }, read: { ...empty, catalogue_error: '[object Object]' } },
    { raw: { catalogue_error: 'No list. Nothing was accepted.' }, read: { ...empty, catalogue_error: 'No list. Nothing was accepted.' } },
    { raw: { settings: { theme: '', start_at_login: 'yes', keep_apps_updated: true, channel: 7 } },
      read: { ...empty, settings: settings({ theme: '', keep_apps_updated: true }) } },
    { raw: { apps: [null, 5, { id: 'a', name: 7, status: 'not_installed', size: 'big', latest: 3, has_info: 'yes' }] },
      read: { ...empty, apps: [tool(), tool(), tool({ id: 'a', status: 'not_installed' })] } },
    { raw: { apps: [{ id: 'b', size: -1 }, { id: 'c', size: Number.POSITIVE_INFINITY }, { id: 'd', size: 0 }] },
      read: { ...empty, apps: [tool({ id: 'b' }), tool({ id: 'c' }), tool({ id: 'd', size: 0 })] } },
    { raw: snapshot([app({ id: 'vantor', has_info: true, status: 'update_available', installed: '1.0.0' })], { settings: { channel: 'early' } }),
      read: { catalogue_error: null, platform: 'windows x86_64', install_root: '/Applications', version: '0.3.1', settings: { ...DEFAULTS, channel: 'early' },
        apps: [tool({ id: 'vantor', name: 'Vantor', summary: 'Finds things fast.', status: 'update_available', installed: '1.0.0',
          latest: '1.2.0', size: 3 * MB, has_info: true })] } },
  ];
  test('a snapshot is read member by member; anything malformed reads as empty', () => {
    for (const { raw, read } of snapshots) assert.deepEqual(logic.readSnapshot(raw), read, JSON.stringify(raw));
  });

  test('the fallback snapshot holds the error and the default settings', () => {
    assert.deepEqual(logic.fallbackSnapshot('The job stopped.'),
      { catalogue_error: 'The job stopped.', apps: [], settings: DEFAULTS, platform: '', install_root: '', version: '' });
  });

  const phases = [
    { payload: null, read: null },
    { payload: 'vantor', read: null },
    { payload: { id: 'vantor' }, read: null },
    { payload: { id: 'vantor', phase: 7 }, read: null },
    { payload: { id: ['vantor'], phase: 'verifying' }, read: null },
    { payload: { id: 'vantor', phase: ' verifying' }, read: null },
    { payload: { id: 'vantor', phase: 'exploding' }, read: null },
    { payload: { id: 'vantor', phase: 'Verifying' }, read: null },
    { payload: { id: 'vantor', phase: 'queued' }, read: { id: 'vantor', phase: 'queued', download: null } },
    { payload: { id: 'vantor', phase: 'waiting' }, read: { id: 'vantor', phase: 'waiting', download: null } },
    { payload: { id: 'vantor', phase: 'Waiting' }, read: null },
    { payload: { id: 'vantor', phase: 'installing' }, read: { id: 'vantor', phase: 'installing', download: null } },
    { payload: { id: 'vantor', phase: 'downloading' }, read: { id: 'vantor', phase: 'downloading', download: null } },
    { payload: { id: 'vantor', phase: 'downloading x y' }, read: { id: 'vantor', phase: 'downloading', download: null } },
    { payload: { id: 'vantor', phase: 'downloading 5 -1' }, read: { id: 'vantor', phase: 'downloading', download: null } },
    { payload: { id: 'vantor', phase: 'downloading 5 0' }, read: { id: 'vantor', phase: 'downloading', download: { done: 5, total: 0 } } },
    { payload: { id: 'vantor', phase: 'downloading 1048576 3145728' },
      read: { id: 'vantor', phase: 'downloading', download: { done: 1048576, total: 3145728 } } },
    { payload: { id: 'vantor', phase: 'verifying 1 2' }, read: { id: 'vantor', phase: 'verifying', download: null } },
  ];
  test('an install-phase event gives the tool, a phase word and, when downloading, the byte counts', () => {
    for (const { payload, read } of phases) assert.deepEqual(logic.readPhaseEvent(payload), read, JSON.stringify(payload));
  });

  const results = [
    { payload: null, read: null },
    { payload: { id: 7, ok: true }, read: null },
    { payload: { id: 'vantor', ok: 'yes', message: 3 }, read: { id: 'vantor', outcome: { ok: false, text: '', kind: '' } } },
    { payload: { id: 'vantor', ok: true, message: 'Done.', outcome: 'updated' },
      read: { id: 'vantor', outcome: { ok: true, text: 'Done.', kind: 'updated' } } },
  ];
  test('an install-result event gives the tool and its outcome', () => {
    for (const { payload, read } of results) assert.deepEqual(logic.readResultEvent(payload), read, JSON.stringify(payload));
  });

  test("the install command's answer keeps the results for the asked ids", () => {
    const answer = [null, 5, { id: 'vantor', ok: true, message: 'In place.', outcome: 'installed' }, { id: 'other', ok: true },
      { id: 'mellic', ok: 1 }];
    assert.deepEqual(logic.readResults(answer, ['vantor', 'mellic']), [
      { id: 'vantor', ok: true, message: 'In place.', outcome: 'installed' },
      { id: 'mellic', ok: false, message: '', outcome: '' },
    ]);
    assert.deepEqual(logic.readResults('not a list', ['vantor']), []);
  });

  test('a details record keeps text lists and optional addresses', () => {
    assert.deepEqual(logic.readDetails({ version: '1.2.0', released: '2024-05-01', notes: ['One.', 2, 'Three.'], needs: 'macOS 13',
      platforms: 'macOS', site: 'https://vantor.app/', support: 5 }), {
      version: '1.2.0', released: '2024-05-01', notes: ['One.', 'Three.'], needs: 'macOS 13', platforms: [],
      site: 'https://vantor.app/', support: null,
    });
    assert.equal(logic.versionLine(logic.readDetails({ version: '1.2.0', released: '2024-05-01' })), 'Version 1.2.0 · 2024-05-01');
    assert.deepEqual(['https://vantor.app/releases', 'http://vantor.app/'].map(logic.siteLinkText), ['vantor.app/releases', 'http://vantor.app/']);
  });

  test('a rejection becomes its message text', () => {
    assert.deepEqual(['Plain.', new Error('Thrown.'), { message: 'Object.' }, 42, null].map(logic.messageOf),
      ['Plain.', 'Thrown.', 'Object.', '42', 'null']);
  });
});

describe("a card's view", () => {
  const base = { busy: false, pickEnabled: true, ticked: false, sizeText: '3.0 MB download', note: null, progress: null, live: false, cancel: null };
  const CANCEL = { label: 'Cancel the install of Vantor', pending: false };
  // The tool, what the page knows of it, and the view: only the members that differ from `base`.
  const rows = [
    { name: 'not installed', tool: { latest: '1.2.0' },
      view: { state: 'not_installed', phase: null, badge: { style: 'plain', sign: null, words: 'Not installed' }, line: 'Version 1.2.0' } },
    { name: 'not installed, ticked, version unknown', tool: { latest: null }, page: { selected: new Set(['vantor']) },
      view: { state: 'not_installed', phase: null, ticked: true, badge: { style: 'plain', sign: null, words: 'Not installed' }, line: null } },
    { name: 'not installed while busy', tool: {}, page: { busy: true },
      view: { state: 'not_installed', phase: null, busy: true, pickEnabled: false,
        badge: { style: 'plain', sign: null, words: 'Not installed' }, line: 'Version 1.2.0' } },
    { name: 'up to date', tool: { status: 'up_to_date', installed: '1.2.0' },
      view: { state: 'up_to_date', phase: null, pickEnabled: false, sizeText: '', badge: { style: 'ok', sign: 'check', words: 'Installed' }, line: 'Version 1.2.0' } },
    { name: 'up to date after an install', tool: { status: 'up_to_date', installed: '1.2.0' }, page: { outcomes: new Map([['vantor', { ok: true, text: 'Done.', kind: 'installed' }]]) },
      view: { state: 'up_to_date', phase: null, pickEnabled: false, sizeText: '', badge: { style: 'ok', sign: 'check', words: 'Installed just now' }, line: 'Version 1.2.0' } },
    { name: 'update available', tool: { status: 'update_available', installed: '1.0.0', latest: '1.2.0' },
      view: { state: 'update_available', phase: null, badge: { style: 'upd', sign: 'up', words: 'Update available' }, line: '1.0.0 to 1.2.0' } },
    { name: 'newer installed', tool: { status: 'newer_installed', installed: '9.0.0' },
      view: { state: 'newer_installed', phase: null, pickEnabled: false, sizeText: '', badge: { style: 'plain', sign: 'check', words: 'Installed' }, line: 'Version 9.0.0 is newer' } },
    { name: 'unavailable with its reason', tool: { status: 'unavailable', error: 'No package.' },
      view: { state: 'unavailable', phase: null, pickEnabled: false, sizeText: '', note: 'No package.', badge: { style: 'bad', sign: null, words: 'Unavailable' }, line: null } },
    { name: 'an unknown status', tool: { status: 'being_weird', error: null },
      view: { state: 'unavailable', phase: null, pickEnabled: false, sizeText: '', note: UNREACHABLE, badge: { style: 'bad', sign: null, words: 'Unavailable' }, line: null } },
    { name: 'waiting', tool: {}, page: { busy: true, phases: new Map([['vantor', 'queued']]), selected: new Set(['vantor']) },
      view: { state: 'working', phase: 'queued', busy: true, pickEnabled: false, ticked: true, sizeText: '', live: true, cancel: CANCEL,
        badge: { style: 'busy', sign: null, words: 'Waiting' }, line: null } },
    { name: 'waiting for another install of the tool', tool: {}, page: { busy: true, phases: new Map([['vantor', 'waiting']]) },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true, cancel: CANCEL,
        badge: { style: 'busy', sign: null, words: 'On hold…' }, line: null,
        progress: { percent: null, label: 'On hold…', why: 'Another install of this tool is under way. This one goes on when it ends.' } } },
    { name: 'downloading with byte counts', tool: {},
      page: { busy: true, phases: new Map([['vantor', 'downloading']]), downloads: new Map([['vantor', { done: MB, total: 3 * MB }]]) },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true, cancel: CANCEL,
        badge: { style: 'busy', sign: null, words: 'Downloading…' }, line: null,
        progress: { percent: 33, label: '1.0 MB of 3.0 MB (33%)', why: 'Downloading from the Quillbeat storage.' } } },
    { name: 'downloading past its total', tool: {},
      page: { busy: true, phases: new Map([['vantor', 'downloading']]), downloads: new Map([['vantor', { done: 4 * MB, total: 2 * MB }]]) },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true, cancel: CANCEL,
        badge: { style: 'busy', sign: null, words: 'Downloading…' }, line: null,
        progress: { percent: 100, label: '4.0 MB of 2.0 MB (100%)', why: 'Downloading from the Quillbeat storage.' } } },
    { name: 'downloading with a total of 0', tool: {},
      page: { busy: true, phases: new Map([['vantor', 'downloading']]), downloads: new Map([['vantor', { done: 5, total: 0 }]]) },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true, cancel: CANCEL,
        badge: { style: 'busy', sign: null, words: 'Downloading…' }, line: null,
        progress: { percent: null, label: 'Downloading…', why: 'Downloading from the Quillbeat storage.' } } },
    { name: 'checking', tool: {}, page: { busy: true, phases: new Map([['vantor', 'verifying']]) },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true,
        badge: { style: 'busy', sign: null, words: 'Checking…' }, line: null,
        progress: { percent: null, label: 'Checking…', why: 'Checking the signature and checksum before anything is installed.' } } },
    { name: 'installing', tool: {}, page: { busy: true, phases: new Map([['vantor', 'installing']]) },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true,
        badge: { style: 'busy', sign: null, words: 'Installing…' }, line: null,
        progress: { percent: null, label: 'Installing…', why: 'Copying the app into place.' } } },
    { name: 'downloading, its cancel asked for', tool: {},
      page: { busy: true, phases: new Map([['vantor', 'downloading']]), batch: { ids: ['vantor'], sizes: new Map(), versions: new Map(), finished: new Set(), cancelling: new Set(['vantor']) } },
      view: { state: 'working', phase: 'working', busy: true, pickEnabled: false, sizeText: '', live: true, cancel: { ...CANCEL, pending: true },
        badge: { style: 'busy', sign: null, words: 'Downloading…' }, line: null,
        progress: { percent: null, label: 'Downloading…', why: 'Downloading from the Quillbeat storage.' } } },
    { name: 'cancelled, ticked again', tool: {}, page: { selected: new Set(['vantor']),
      outcomes: new Map([['vantor', { ok: false, text: 'The install of Vantor was cancelled. Nothing was changed.', kind: 'cancelled' }]]) },
      view: { state: 'cancelled', phase: null, ticked: true, badge: { style: 'plain', sign: null, words: 'Cancelled' }, line: null } },
    { name: 'failed and installable', tool: {}, page: { outcomes: new Map([['vantor', { ok: false, text: 'Refused.', kind: 'failed' }]]) },
      view: { state: 'failed', phase: null, note: 'Refused.', badge: { style: 'bad', sign: 'bang', words: 'Failed' }, line: 'Tick it to try again' } },
    { name: 'failed and no longer installable', tool: { status: 'newer_installed', installed: '2.0.0' },
      page: { outcomes: new Map([['vantor', { ok: false, text: 'Refused.', kind: 'failed' }]]) },
      view: { state: 'failed', phase: null, pickEnabled: false, sizeText: '', note: 'Refused.', badge: { style: 'bad', sign: 'bang', words: 'Failed' }, line: null } },
    ...[['updated', 'Updated just now'], ['already_installed', 'Already up to date'], ['installed', 'Installed just now'], ['', 'Installed just now']]
      .map(([kind, words]) => ({ name: `done, outcome "${kind}"`, tool: { status: 'update_available', installed: '1.0.0' },
        page: { outcomes: new Map([['vantor', { ok: true, text: 'Done.', kind }]]) },
        view: { state: 'done', phase: null, sizeText: '', badge: { style: 'ok', sign: 'check', words }, line: null } })),
    { name: 'an unknown size', tool: { size: null },
      view: { state: 'not_installed', phase: null, sizeText: '', badge: { style: 'plain', sign: null, words: 'Not installed' }, line: 'Version 1.2.0' } },
  ];
  for (const row of rows) {
    test(row.name, () => {
      const tool = logic.readSnapshot(snapshot([app(row.tool)])).apps[0];
      assert.deepEqual(logic.cardView(tool, page(row.page)), { ...base, ...row.view });
    });
  }
});

describe('tiles', () => {
  test('icons are drawn at their fit; others show a glyph or a letter', () => {
    assert.deepEqual(['vantor', 'mellic', 'orlend', 'pasquen', 'torvish', 'quenby', 'zephyr', 'toString'].map(logic.iconFit),
      ['51.6px', '51.6px', '51.6px', '49.1px', '52.6px', '56.6px', null, null]);
    assert.deepEqual(['vantor', 'mellic', 'orlend', 'quenby', 'pasquen', 'torvish'].map(logic.hasGlyph), [true, true, true, true, false, false]);
    assert.deepEqual(['  émile tools ', '   ', 'x', '', '😀 smile'].map(logic.tileLetter), ['É', '?', 'X', '?', '😀']);
  });
});

describe('ticking', () => {
  test('each tool that becomes installable starts ticked once; an untick stays while it stays installable', () => {
    const vantor = (status) => app({ id: 'vantor', status, installed: status === 'not_installed' ? null : '1.0.0' });
    const mellic = app({ id: 'mellic', name: 'Mellic' });
    // Each step: the user's ticks going in, the snapshot's statuses, the ticks coming out.
    const steps = [
      { before: [], tools: [vantor('not_installed'), mellic], after: ['vantor', 'mellic'] },
      { before: ['mellic'], tools: [vantor('not_installed'), mellic], after: ['mellic'] },
      { before: ['mellic'], tools: [vantor('up_to_date'), mellic], after: ['mellic'] },
      { before: ['mellic'], tools: [vantor('update_available'), mellic], after: ['mellic', 'vantor'] },
      { before: ['mellic', 'vantor'], tools: [vantor('update_available')], after: ['vantor'] },
    ];
    let seen = new Set();
    for (const [index, step] of steps.entries()) {
      const selected = new Set(step.before);
      const ticks = logic.defaultTicking(logic.readSnapshot(snapshot(step.tools)).apps, selected, seen);
      assert.deepEqual([...ticks.selected], step.after, 'step ' + index);
      assert.deepEqual([...selected], step.before, 'the sets given are left alone');
      seen = ticks.seen;
    }
  });

  test('Select all ticks every installable tool, or clears them when all are ticked', () => {
    const tools = held([app({ id: 'a' }), app({ id: 'b' }), app({ id: 'c', status: 'up_to_date', installed: '1.2.0' })]).apps;
    assert.deepEqual([...logic.toggleAll(tools, new Set(['a']))], ['a', 'b']);
    assert.deepEqual([...logic.toggleAll(tools, new Set(['a', 'b']))], []);
    assert.deepEqual([...logic.toggleAll(tools, new Set())], ['a', 'b']);
  });
});

describe('the strip, the dock and the check', () => {
  const update = (id) => app({ id, status: 'update_available', installed: '1.0.0' });
  const summaries = [
    { snapshot: null, text: 'Loading the tool list…' },
    { snapshot: held([], { catalogue_error: 'No list.' }), text: 'Could not check for updates' },
    { snapshot: held([update('a')]), text: '1 update available' },
    { snapshot: held([update('a'), update('b'), app({ id: 'c' })]), text: '2 updates available' },
    { snapshot: held([app({ id: 'a' }), app({ id: 'b', status: 'newer_installed', installed: '2.0.0' })]), text: 'Everything you have installed is up to date' },
    { snapshot: held([app({ id: 'a' }), app({ id: 'b', status: 'unavailable' })]), text: 'Nothing installed yet. Tick the tools you want.' },
    { snapshot: held([]), text: 'Nothing installed yet. Tick the tools you want.' },
  ];
  test('the summary line', () => {
    for (const s of summaries) assert.equal(logic.summaryText(s.snapshot), s.text, JSON.stringify(s.snapshot?.apps.map((a) => a.status)));
  });

  const at = new Date(2024, 4, 1, 15, 7);
  const checkedLines = [
    { lastChecked: null, failed: false, text: '' },
    { lastChecked: null, failed: true, text: 'Last check failed' },
    { lastChecked: at, failed: false, text: 'Last checked 3:07 PM' },
    { lastChecked: at, failed: true, text: 'Last check failed. Last good check 3:07 PM' },
  ];
  test('the checked line', () => {
    for (const c of checkedLines) assert.equal(logic.checkedText(c.lastChecked, c.failed, 'en-US'), c.text);
  });

  const checks = [
    { page: { checkFailed: true, lastChecked: at }, text: 'Could not reach the tool list. Nothing was changed.' },
    { page: { snapshot: held([app({ id: 'a', status: 'up_to_date', installed: '1.2.0' })]) },
      text: 'Checked at 3:07 PM. Everything you have installed is up to date.' },
    { page: { snapshot: held([app({ id: 'a' })]) }, text: 'Checked at 3:07 PM. 1 tool is ready to install or update, ticked in the list.' },
    { page: { snapshot: held([app({ id: 'a' }), update('b'), app({ id: 'c', status: 'unavailable' })]) },
      text: 'Checked at 3:07 PM. 2 tools are ready to install or update, ticked in the list.' },
  ];
  test("a check's result counts the installable tools", () => {
    for (const c of checks) assert.equal(logic.checkResultText(page({ lastChecked: at, ...c.page }), 'en-US'), c.text);
  });

  // The batch's catalogue sizes, the finished ids and the reported byte counts, then the dock.
  const batch = (sizes, finished = []) => ({ ids: Object.keys(sizes), sizes: new Map(Object.entries(sizes)), finished: new Set(finished) });
  const overall = [
    { batch: batch({ a: 3 * MB, b: MB, c: 2 * MB }), downloads: {},
      shown: { bold: 'Installing 1 of 3', tail: ', 0 KB of 6.0 MB', percent: 0, label: 'Overall progress' } },
    { batch: batch({ a: 3 * MB, b: MB, c: 2 * MB }), downloads: { a: { done: MB, total: 3 * MB } },
      shown: { bold: 'Installing 1 of 3', tail: ', 1.0 MB of 6.0 MB', percent: 16, label: 'Overall progress' } },
    { batch: batch({ a: 3 * MB, b: MB, c: 2 * MB }, ['a', 'b']), downloads: { c: { done: 9 * MB, total: 9 * MB } },
      shown: { bold: 'Installing 3 of 3', tail: ', 6.0 MB of 6.0 MB', percent: 100, label: 'Overall progress' } },
    { batch: batch({ a: 0 }), downloads: { a: { done: MB / 2, total: MB } },
      shown: { bold: 'Installing 1 of 1', tail: '', percent: null, label: 'Overall progress' } },
    { batch: batch({ a: MB, b: 0 }), downloads: { b: { done: 4 * MB, total: 2 * MB } },
      shown: { bold: 'Installing 1 of 2', tail: ', 2.0 MB of 1.0 MB', percent: 100, label: 'Overall progress' } },
  ];
  test('the overall progress counts finished tools whole and downloads up to their size', () => {
    for (const o of overall) {
      assert.deepEqual(logic.overallProgress(o.batch, new Map(Object.entries(o.downloads))), o.shown, JSON.stringify(o.downloads));
    }
  });

  const three = held([app({ id: 'a', size: 3 * MB }), update('b'), app({ id: 'c', size: null }), app({ id: 'd', status: 'up_to_date', installed: '1.2.0' })]);
  const docks = [
    { page: { snapshot: three }, dock: { overall: null, bold: '', plain: 'Nothing selected' } },
    { page: { snapshot: three, selected: new Set(['a', 'b', 'd']) }, dock: { overall: null, bold: '2 selected', plain: ', 6.0 MB to download' } },
    { page: { snapshot: three, selected: new Set(['c']) }, dock: { overall: null, bold: '1 selected', plain: '' } },
    { page: { snapshot: three, selected: new Set(['a']), busy: true }, dock: { overall: null, bold: '', plain: 'Working… you can leave this window open.' } },
    { page: { snapshot: three, busy: true, batch: batch({ a: 3 * MB }) },
      dock: { overall: { bold: 'Installing 1 of 1', tail: ', 0 KB of 3.0 MB', percent: 0, label: 'Overall progress' }, bold: '', plain: '' } },
  ];
  test('the dock', () => {
    for (const d of docks) assert.deepEqual(logic.dockView(page(d.page)), d.dock, JSON.stringify([...(d.page.selected || [])]));
  });

  const controls = [
    { page: { snapshot: three, selected: new Set(['a', 'b', 'c']) },
      shown: { goDisabled: false, cancelAllHidden: true, cancelAllDisabled: true, checkDisabled: false, updateAllHidden: false,
        updateAllDisabled: false, updateAllText: 'Update all', selectAllHidden: false, selectAllText: 'Clear selection' } },
    { page: { snapshot: three, selected: new Set(['a']), busy: true },
      shown: { goDisabled: true, cancelAllHidden: true, cancelAllDisabled: true, checkDisabled: true, updateAllHidden: false,
        updateAllDisabled: true, updateAllText: 'Update all', selectAllHidden: true, selectAllText: 'Select all' } },
    // While an install runs "Cancel" is offered until every tool is finished or asked to stop.
    ...[[[], [], false], [['a'], [], false], [['a'], ['b'], true], [[], ['a', 'b'], true]].map(([finished, cancelling, disabled]) => ({
      page: { snapshot: three, busy: true, batch: { ...batch({ a: MB, b: MB }, finished), cancelling: new Set(cancelling) } },
      shown: { goDisabled: true, cancelAllHidden: false, cancelAllDisabled: disabled, checkDisabled: true, updateAllHidden: false,
        updateAllDisabled: true, updateAllText: 'Update all', selectAllHidden: true, selectAllText: 'Select all' } })),
    { page: { snapshot: held([update('a'), update('b')]) },
      shown: { goDisabled: true, cancelAllHidden: true, cancelAllDisabled: true, checkDisabled: false, updateAllHidden: false,
        updateAllDisabled: false, updateAllText: 'Update all (2)', selectAllHidden: false, selectAllText: 'Select all' } },
    { page: { snapshot: held([app({ id: 'a' })], { catalogue_error: 'No list.' }), selected: new Set(['a']) },
      shown: { goDisabled: true, cancelAllHidden: true, cancelAllDisabled: true, checkDisabled: false, updateAllHidden: true,
        updateAllDisabled: false, updateAllText: 'Update all', selectAllHidden: true, selectAllText: 'Clear selection' } },
  ];
  test('the controls follow the ticks, the updates and the busy state', () => {
    for (const c of controls) {
      const { dock, summary, checked, ...shown } = logic.controlsView(page(c.page));
      assert.deepEqual(shown, c.shown);
      assert.deepEqual([dock, summary, checked], [logic.dockView(page(c.page)), logic.summaryText(c.page.snapshot), '']);
    }
  });

  test('the chosen tools and the updates come in list order', () => {
    const facts = page({ snapshot: three, selected: new Set(['d', 'c', 'a', 'gone']) });
    assert.deepEqual(logic.chosenTools(facts).map((t) => t.id), ['a', 'c']);
    assert.deepEqual(logic.updateIds(held([update('x'), app({ id: 'y' }), update('z')])), ['x', 'z']);
    assert.deepEqual(logic.updateIds(held([update('x')], { catalogue_error: 'No list.' })), []);
  });
});

describe('after an install', () => {
  test('the successes share one line, the cancelled tools another; each failure is named by its tool, or its id when no longer listed', () => {
    const listed = held([app({ id: 'vantor', name: 'Vantor' }), app({ id: 'mellic', name: 'Mellic' })]);
    const results = [
      { id: 'vantor', ok: true, message: 'Vantor is in place.', outcome: 'installed' },
      { id: 'gone', ok: false, message: 'Refused.', outcome: 'failed' },
      { id: 'mellic', ok: true, message: 'Mellic is updated.', outcome: 'updated' },
      { id: 'mellic', ok: false, message: 'Twice.', outcome: 'failed' },
      { id: 'mellic', ok: false, message: 'The install of Mellic was cancelled. Nothing was changed.', outcome: 'cancelled' },
      { id: 'vantor', ok: false, message: 'The install of Vantor was cancelled. Nothing was changed.', outcome: 'cancelled' },
      { id: 'mellic', ok: false, message: 'The install of Mellic was cancelled. Nothing was changed.', outcome: 'cancelled' },
    ];
    assert.deepEqual(logic.installLines(results, listed), [
      { kind: 'ok', text: 'Vantor is in place. Mellic is updated.' },
      { kind: 'plain', text: 'Cancelled: Mellic, Vantor. Nothing was changed for them.' },
      { kind: 'bad', text: 'gone: Refused.' },
      { kind: 'bad', text: 'Mellic: Twice.' },
    ]);
    assert.deepEqual(logic.installLines([], listed), []);
  });

  test('a change of install location forgets the failures that name the folder left, and nothing else', () => {
    const failed = (text) => logic.newOutcome({ ok: false, text, kind: 'failed' }, '1.2.0', 1);
    const rows = [
      { text: 'Vantor could not be installed: the folder /Applications cannot be written (Permission denied).', kept: false },
      { text: 'There is not enough free space in /Applications for Vantor. Nothing was installed.', kept: false },
      { text: 'Vantor could not be installed: the folder /Applications/.work cannot be written (Busy).', kept: false },
      { text: 'Vantor could not be copied into /Applications (disk full). Nothing was installed.', kept: false },
      { text: 'Vantor could not be installed: the folder /Applications2 cannot be written (Busy).', kept: true },
      { text: 'The download of Vantor does not match its signed checksum. Nothing was installed.', kept: true },
    ];
    for (const row of rows) {
      const outcomes = new Map([['vantor', failed(row.text)]]);
      assert.equal(logic.outcomesAfterLocationChange(outcomes, '/Applications').has('vantor'), row.kept, row.text);
      assert.equal(logic.outcomesAfterLocationChange(outcomes, '').has('vantor'), true, 'no folder names nothing');
    }
    const done = new Map([['vantor', logic.newOutcome({ ok: true, text: 'Vantor 1.2.0 is installed in /Applications.', kind: 'installed' }, '1.2.0', 1)]]);
    assert.equal(logic.outcomesAfterLocationChange(done, '/Applications').has('vantor'), true, 'a success stays');
  });
});

describe('settings', () => {
  const groups = [
    { picked: 'early', held: 'stable', field: 'channel', value: 'early' },
    { picked: null, held: 'early', field: 'channel', value: 'early' },
    { picked: null, held: 'beta', field: 'channel', value: 'stable' },
    { picked: null, held: null, field: 'install_location', value: 'system' },
    { picked: null, held: 'Dark', field: 'theme', value: 'system' },
  ];
  const offered = { channel: ['stable', 'early'], install_location: ['system', 'user'], theme: ['system', 'light', 'dark'] };
  test('a radio group with no choice sends the held value when offered, else the default', () => {
    for (const g of groups) assert.equal(logic.groupValue(g.picked, g.held, offered[g.field], g.field), g.value, JSON.stringify(g));
  });

  const saves = [
    { stored: DEFAULTS, wanted: DEFAULTS, failed: false, lost: false },
    { stored: DEFAULTS, wanted: { ...DEFAULTS, channel: 'early' }, failed: false, lost: true },
    { stored: DEFAULTS, wanted: { ...DEFAULTS, start_at_login: true }, failed: false, lost: true },
    { stored: DEFAULTS, wanted: { ...DEFAULTS, start_at_login: true }, failed: true, lost: false },
    { stored: DEFAULTS, wanted: { ...DEFAULTS, start_at_login: true, theme: 'dark' }, failed: true, lost: true },
  ];
  test('a save is lost when a field is stored otherwise, start at login aside after an error', () => {
    for (const s of saves) assert.equal(logic.settingsLost(s.stored, s.wanted, s.failed), s.lost, JSON.stringify(s));
  });

  test('the about line and the path note', () => {
    const tail = '. The tool list is fetched each time this app opens. Every download is checked against a signed list and ' +
      'a checksum before it is installed, and nothing is installed until you press a button.';
    assert.deepEqual(['0.3.1', ''].map(logic.aboutText), ['Quillbeat 0.3.1' + tail, 'Quillbeat' + tail]);
    assert.deepEqual(['/Applications', ''].map(logic.locationNote), ['Now: /Applications', '']);
  });
});
