// Installing: the batch, install-phase and install-result events, the overall progress, the
// answer of the call, failures of single tools and of the whole call.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { app, cards, forEachCase, idle, openDrawer, openPage, snapshot, useBrowser } from './harness.mjs';

const env = useBrowser();
const MB = 1048576;
const WINDOWS = 'This first version installs on macOS only. Windows is not available yet.';

const CLEAN = { errors: [], problems: [], foreign: [] };

async function finish(session) {
  assert.deepEqual(await session.close(), CLEAN);
}

function card(page, id) {
  return page.evaluate((i) => {
    const c = document.querySelector(`#list .card[data-id="${i}"]`);
    const bar = c.querySelector('.prog .bar');
    return {
      state: c.dataset.state,
      phase: c.dataset.phase ?? null,
      badge: c.querySelector('.badge').textContent,
      line: c.querySelector('.line')?.textContent ?? null,
      note: c.querySelector('.note')?.textContent ?? null,
      bar: bar ? { label: bar.getAttribute('aria-label'), now: bar.getAttribute('aria-valuenow'),
        indeterminate: bar.classList.contains('indeterminate') } : null,
      barLabel: c.querySelector('.bar-label')?.textContent ?? null,
      why: c.querySelector('.why')?.textContent ?? null,
      ticked: c.querySelector('.pick').checked,
      enabled: !c.querySelector('.pick').disabled,
      live: c.querySelector('.status').getAttribute('aria-live'),
    };
  }, id);
}

function dock(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('#dock-text .bar');
    return {
      text: document.getElementById('dock-text').textContent,
      bold: document.querySelector('#dock-text b')?.textContent ?? null,
      bar: bar ? { label: bar.getAttribute('aria-label'), now: bar.getAttribute('aria-valuenow'),
        indeterminate: bar.classList.contains('indeterminate') } : null,
    };
  });
}

const TOOLS = [
  app({ id: 'vantor', name: 'Vantor', size: 3 * MB }),
  app({ id: 'mellic', name: 'Mellic', status: 'update_available', installed: '1.0.0', latest: '1.1.0', size: 1 * MB }),
  app({ id: 'orlend', name: 'Orlend', size: 2 * MB }),
  app({ id: 'quenby', name: 'Quenby', status: 'up_to_date', installed: '1.2.0' }),
];

describe('an install of several tools', () => {
  test('events mark each card in turn, the dock shows the overall progress, the answer is final', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], install: [{ hold: true }] });
    const { page, fake } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    assert.deepEqual((await fake.calls('install')).map((c) => c.args), [{ ids: ['vantor', 'mellic', 'orlend'] }]);

    // Everything waits; the page is busy.
    for (const id of ['vantor', 'mellic', 'orlend']) {
      const c = await card(page, id);
      assert.deepEqual([c.state, c.phase, c.badge, c.bar, c.enabled, c.live], ['working', 'queued', 'Waiting', null, false, 'polite'], id);
    }
    assert.deepEqual(await dock(page), { text: 'Installing 1 of 3, 0 KB of 6.0 MB', bold: 'Installing 1 of 3',
      bar: { label: 'Overall progress', now: '0', indeterminate: false } });
    assert.equal(await page.textContent('#msg'), 'Installing. Large tools can take a few minutes.');
    const busy = await page.evaluate(() => ({
      go: document.getElementById('go').disabled, check: document.getElementById('check').disabled,
      check2: document.getElementById('check2').disabled, selectAll: document.getElementById('select-all').hidden,
      updateAll: document.getElementById('update-all').disabled,
      marked: [...document.querySelectorAll('#list .card')].every((c) => c.dataset.busy === '1'),
    }));
    assert.deepEqual(busy, { go: true, check: true, check2: true, selectAll: true, updateAll: true, marked: true });

    // Each event, then what the tool's card and the dock show.
    const steps = [
      { event: 'install-phase', payload: { id: 'vantor', phase: 'downloading 1048576 3145728' }, id: 'vantor',
        card: { state: 'working', phase: 'working', badge: 'Downloading…', barLabel: '1.0 MB of 3.0 MB (33%)',
          bar: { label: '1.0 MB of 3.0 MB (33%)', now: '33', indeterminate: false }, why: 'Downloading from the Quillbeat storage.' },
        dock: 'Installing 1 of 3, 1.0 MB of 6.0 MB', overall: '16' },
      { event: 'install-phase', payload: { id: 'quenby', phase: 'verifying' }, id: 'quenby',
        card: { state: 'up_to_date', phase: null, badge: 'Installed', barLabel: null, bar: null, why: null },
        dock: 'Installing 1 of 3, 1.0 MB of 6.0 MB', overall: '16' },
      { event: 'install-phase', payload: { id: 'mellic', phase: 'exploding' }, id: 'mellic',
        card: { state: 'working', phase: 'queued', badge: 'Waiting', barLabel: null, bar: null, why: null },
        dock: 'Installing 1 of 3, 1.0 MB of 6.0 MB', overall: '16' },
      { event: 'install-phase', payload: { id: 'mellic', phase: 'waiting' }, id: 'mellic',
        card: { state: 'working', phase: 'working', badge: 'On hold…', barLabel: 'On hold…',
          bar: { label: 'On hold…', now: null, indeterminate: true },
          why: 'Another install of this tool is under way. This one goes on when it ends.' },
        dock: 'Installing 1 of 3, 1.0 MB of 6.0 MB', overall: '16' },
      { event: 'install-phase', payload: { id: 'mellic', phase: 'verifying' }, id: 'mellic',
        card: { state: 'working', phase: 'working', badge: 'Checking…', barLabel: 'Checking…',
          bar: { label: 'Checking…', now: null, indeterminate: true },
          why: 'Checking the signature and checksum before anything is installed.' },
        dock: 'Installing 1 of 3, 1.0 MB of 6.0 MB', overall: '16' },
      { event: 'install-result', payload: { id: 'vantor', ok: true, outcome: 'installed', message: 'Vantor 1.2.0 is installed.' }, id: 'vantor',
        card: { state: 'done', phase: null, badge: 'Installed just now', barLabel: null, bar: null, why: null },
        dock: 'Installing 2 of 3, 3.0 MB of 6.0 MB', overall: '50' },
      { event: 'install-result', payload: { id: 'mellic', ok: false, outcome: 'failed', message: 'The checksum did not match. Refused.' }, id: 'mellic',
        card: { state: 'failed', phase: null, badge: 'Failed', barLabel: null, bar: null, why: null },
        dock: 'Installing 3 of 3, 4.0 MB of 6.0 MB', overall: '66' },
      { event: 'install-phase', payload: { id: 'orlend', phase: 'installing' }, id: 'orlend',
        card: { state: 'working', phase: 'working', badge: 'Installing…', barLabel: 'Installing…',
          bar: { label: 'Installing…', now: null, indeterminate: true }, why: 'Copying the app into place.' },
        dock: 'Installing 3 of 3, 4.0 MB of 6.0 MB', overall: '66' },
      { event: 'install-result', payload: { id: 'orlend', ok: false, outcome: 'failed', message: WINDOWS }, id: 'orlend',
        card: { state: 'failed', phase: null, badge: 'Failed', barLabel: null, bar: null, why: null },
        dock: 'Installing 3 of 3, 6.0 MB of 6.0 MB', overall: '100' },
    ];
    for (const step of steps) {
      await fake.emit(step.event, step.payload);
      const c = await card(page, step.id);
      const label = step.event + ' ' + JSON.stringify(step.payload);
      assert.deepEqual({ state: c.state, phase: c.phase, badge: c.badge, barLabel: c.barLabel, bar: c.bar, why: c.why }, step.card, label);
      const d = await dock(page);
      assert.deepEqual([d.text, d.bar.now], [step.dock, step.overall], label);
    }

    // The answer replaces the outcomes; the reload shows the new statuses.
    await fake.set('get_state', [{ value: snapshot([
      { ...TOOLS[0], status: 'up_to_date', installed: '1.2.0' }, TOOLS[1], TOOLS[2], TOOLS[3]]) }]);
    await fake.release('install', { value: [
      { id: 'vantor', ok: true, outcome: 'installed', message: 'Vantor 1.2.0 is installed.' },
      { id: 'mellic', ok: false, outcome: 'failed', message: 'The checksum did not match. Refused.' },
      { id: 'orlend', ok: false, outcome: 'failed', message: WINDOWS },
    ] });
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 3);
    await idle(page);
    assert.deepEqual(await cards(page), [
      { id: 'vantor', state: 'up_to_date', badge: 'Installed just now', line: 'Version 1.2.0', ticked: false, enabled: false },
      { id: 'mellic', state: 'failed', badge: 'Failed', line: 'Tick it to try again', ticked: false, enabled: true },
      { id: 'orlend', state: 'failed', badge: 'Failed', line: 'Tick it to try again', ticked: false, enabled: true },
      { id: 'quenby', state: 'up_to_date', badge: 'Installed', line: 'Version 1.2.0', ticked: false, enabled: false },
    ]);
    assert.equal((await card(page, 'mellic')).note, 'The checksum did not match. Refused.');
    assert.deepEqual(await page.$$eval('#msg .msg-line', (l) => l.map((x) => [x.className, x.textContent])), [
      ['msg-line ok', 'Vantor 1.2.0 is installed.'],
      ['msg-line bad', 'Mellic: The checksum did not match. Refused.'],
      ['msg-line bad', 'Orlend: ' + WINDOWS],
    ]);
    assert.deepEqual(await dock(page), { text: 'Nothing selected', bold: null, bar: null });

    // A late event changes nothing; ticking a failed tool forgets the failure at the next redraw.
    await fake.emit('install-result', { id: 'vantor', ok: false, outcome: 'failed', message: 'Late.' });
    assert.equal((await card(page, 'vantor')).badge, 'Installed just now');
    await page.click('#list .card[data-id="mellic"] .card-in');
    assert.deepEqual([(await card(page, 'mellic')).badge, (await dock(page)).text], ['Failed', '1 selected, 1.0 MB to download']);
    await fake.set('get_state', [{ value: snapshot([
      { ...TOOLS[0], status: 'up_to_date', installed: '1.2.0' }, TOOLS[1], TOOLS[2], TOOLS[3]]) }]);
    await page.click('#check');
    await page.waitForFunction(() => document.getElementById('check').textContent === 'Check for updates');
    const after = await cards(page);
    assert.deepEqual(after.map((c) => [c.id, c.badge, c.ticked]), [
      ['vantor', 'Installed just now', false], ['mellic', 'Update available', true], ['orlend', 'Failed', false],
      ['quenby', 'Installed', false]]);
    await finish(s);
  });

  test('an install call that fails as a whole fails every tool of the batch', async () => {
    const whole = 'This build is not connected to a catalogue yet, so it cannot list apps.';
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], install: [{ error: whole }] });
    const { page } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 3);
    await idle(page);
    const failed = await page.$$eval('#list .card', (items) => items.map((c) => [c.dataset.id, c.dataset.state,
      c.querySelector('.note')?.textContent ?? null]));
    assert.deepEqual(failed, [['vantor', 'failed', whole], ['mellic', 'failed', whole], ['orlend', 'failed', whole],
      ['quenby', 'up_to_date', null]]);
    assert.deepEqual(await page.$$eval('#msg .msg-line', (l) => l.map((x) => x.textContent)),
      ['Vantor: ' + whole, 'Mellic: ' + whole, 'Orlend: ' + whole]);
    await finish(s);
  });

  test('"Update all" installs every update, ticked or not, and a success reads as the outcome word', async () => {
    const tools = [
      app({ id: 'vantor', name: 'Vantor', status: 'update_available', installed: '1.0.0' }),
      app({ id: 'mellic', name: 'Mellic' }),
      app({ id: 'orlend', name: 'Orlend', status: 'update_available', installed: '1.0.0' }),
      app({ id: 'torvish', name: 'Torvish', status: 'update_available', installed: '1.0.0' }),
    ];
    const results = [
      { id: 'vantor', ok: true, outcome: 'updated', message: 'Vantor is updated.' },
      { id: 'orlend', ok: true, outcome: 'already_installed', message: 'Orlend was already there.' },
      { id: 'torvish', ok: true, outcome: 'installed', message: 'Torvish is in place.' },
    ];
    const s = await openPage(env, { get_state: [{ value: snapshot(tools) }], install: [{ value: results }] });
    const { page, fake } = s;
    await idle(page);
    await page.click('#list .card[data-id="orlend"] .card-in');
    assert.equal(await page.textContent('#update-all'), 'Update all (3)');
    await page.click('#update-all');
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 1);
    await idle(page);
    assert.deepEqual((await fake.calls('install')).map((c) => c.args), [{ ids: ['vantor', 'orlend', 'torvish'] }]);
    assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.badge]), [
      ['vantor', 'done', 'Updated just now'], ['mellic', 'not_installed', 'Not installed'],
      ['orlend', 'done', 'Already up to date'], ['torvish', 'done', 'Installed just now']]);
    assert.deepEqual(await page.$$eval('#msg .msg-line', (l) => l.map((x) => [x.className, x.textContent])),
      [['msg-line ok', 'Vantor is updated. Orlend was already there. Torvish is in place.']]);
    await finish(s);
  });
});

describe('progress bars', () => {
  // A single tool of the given catalogue size, then one downloading event.
  const cases = [
    { size: 2 * MB, phase: 'downloading 0 2097152', bar: { now: '0', indeterminate: false }, label: '0 KB of 2.0 MB (0%)',
      dock: 'Installing 1 of 1, 0 KB of 2.0 MB', overall: { now: '0', indeterminate: false } },
    { size: 2 * MB, phase: 'downloading 5 0', bar: { now: null, indeterminate: true }, label: 'Downloading…',
      dock: 'Installing 1 of 1, 1 KB of 2.0 MB', overall: { now: '0', indeterminate: false } },
    { size: null, phase: 'downloading 524288 1048576', bar: { now: '50', indeterminate: false }, label: '512 KB of 1.0 MB (50%)',
      dock: 'Installing 1 of 1', overall: { now: null, indeterminate: true } },
    { size: MB, phase: 'downloading 4194304 2097152', bar: { now: '100', indeterminate: false }, label: '4.0 MB of 2.0 MB (100%)',
      dock: 'Installing 1 of 1, 1.0 MB of 1.0 MB', overall: { now: '100', indeterminate: false } },
  ];
  test('a downloading event fills the tool bar and the overall bar, or leaves them moving', async () => {
    const report = await forEachCase(env, cases,
      (c) => ({ table: { get_state: [{ value: snapshot([app({ id: 'vantor', size: c.size })]) }], install: [{ hold: true }] } }),
      async ({ page, fake }, c) => {
        await idle(page);
        await page.click('#go');
        await page.waitForFunction(() => window.__fake.held.length === 1);
        await fake.emit('install-phase', { id: 'vantor', phase: c.phase });
        const shown = await card(page, 'vantor');
        const d = await dock(page);
        assert.deepEqual({ bar: { now: shown.bar.now, indeterminate: shown.bar.indeterminate }, label: shown.barLabel, dock: d.text,
          overall: { now: d.bar.now, indeterminate: d.bar.indeterminate } },
        { bar: c.bar, label: c.label, dock: c.dock, overall: c.overall }, c.phase);
        const width = await page.$eval('#list .prog .fill', (f) => f.style.width);
        assert.equal(width, c.bar.now === null ? '' : c.bar.now + '%');
        await fake.release('install', { value: [] });
        await idle(page);
      });
    assert.deepEqual(report, CLEAN);
  });
});

describe('download ticks', () => {
  test('every later phase event updates the card in place: the card and its icon stay', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot([TOOLS[0]]) }], install: [{ hold: true }] });
    const { page, fake } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    // Each row: the event's phase, then whether the card and its icon are still the elements marked at
    // the first downloading event, and the bar as shown.
    const steps = [
      { phase: 'downloading 0 3145728', kept: false, now: '0', label: '0 KB of 3.0 MB (0%)' },
      { phase: 'downloading 1048576 3145728', kept: true, now: '33', label: '1.0 MB of 3.0 MB (33%)' },
      { phase: 'downloading 5 0', kept: true, now: null, label: 'Downloading…' },
      { phase: 'downloading 3145728 3145728', kept: true, now: '100', label: '3.0 MB of 3.0 MB (100%)' },
      { phase: 'verifying', kept: true, now: null, label: 'Checking…' },
    ];
    for (const [index, step] of steps.entries()) {
      await fake.emit('install-phase', { id: 'vantor', phase: step.phase });
      const shown = await page.evaluate((first) => {
        const c = document.querySelector('#list .card[data-id="vantor"]');
        const kept = c.dataset.marked === '1' && c.querySelector('.art img').dataset.marked === '1';
        if (first) {
          c.dataset.marked = '1';
          c.querySelector('.art img').dataset.marked = '1';
        }
        const bar = c.querySelector('.prog .bar');
        return { kept, now: bar.getAttribute('aria-valuenow'), label: c.querySelector('.bar-label').textContent,
          aria: bar.getAttribute('aria-label'), fill: bar.querySelector('.fill').style.width };
      }, index === 0);
      assert.deepEqual(shown, { kept: step.kept, now: step.now, label: step.label, aria: step.label,
        fill: step.now === null ? '' : step.now + '%' }, step.phase);
    }
    assert.equal((await dock(page)).text, 'Installing 1 of 1, 3.0 MB of 3.0 MB');
    await fake.release('install', { value: [] });
    await idle(page);
    await finish(s);
  });
});

describe('a host without an event channel', () => {
  test('the page does not listen and takes the results from the answer', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot([TOOLS[0], TOOLS[2]]) }],
      install: [{ hold: true }],
    }, { noListen: true });
    const { page, fake } = s;
    await idle(page);
    assert.equal(await page.evaluate(() => window.__fake.listening('install-result')), 0);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    assert.deepEqual((await cards(page)).map((c) => c.badge), ['Waiting', 'Waiting']);
    await fake.release('install', { value: [
      { id: 'vantor', ok: false, outcome: 'failed', message: WINDOWS },
      { id: 'orlend', ok: false, outcome: 'failed', message: WINDOWS },
    ] });
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 2);
    assert.deepEqual((await cards(page)).map((c) => [c.state, c.line]), [['failed', 'Tick it to try again'], ['failed', 'Tick it to try again']]);
    await finish(s);
  });

  test('with a channel, both events are listened for', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot([]) }] });
    await idle(s.page);
    assert.deepEqual(await s.page.evaluate(() => [window.__fake.listening('install-phase'), window.__fake.listening('install-result')]), [1, 1]);
    await finish(s);
  });
});

describe('malformed events', () => {
  test('events without a usable payload are ignored', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot([TOOLS[0]]) }], install: [{ hold: true }] });
    const { page, fake } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    const junk = [null, 5, 'vantor', {}, { id: 'vantor' }, { id: 'vantor', phase: 7 }, { id: ['vantor'], phase: 'verifying' },
      { id: 'vantor', phase: 'downloading x y' }, { id: 'vantor', phase: ' verifying' }];
    for (const payload of junk) await fake.emit('install-phase', payload);
    for (const payload of [null, 5, {}, { id: 7, ok: true }]) await fake.emit('install-result', payload);
    const c = await card(page, 'vantor');
    assert.deepEqual([c.state, c.phase, c.badge], ['working', 'working', 'Downloading…'],
      'only the "downloading x y" event counts, as a phase without byte counts');
    assert.deepEqual(c.bar, { label: 'Downloading…', now: null, indeterminate: true });
    await fake.release('install', { value: 'not a list' });
    await idle(page);
    assert.deepEqual((await cards(page)).map((x) => x.state), ['not_installed']);
    await finish(s);
  });
});

describe('failure lines', () => {
  test('a tool name that looks like markup is shown as text in the status line', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const s = await openPage(env, {
      get_state: [{ value: snapshot([app({ id: 'evil', name: evil })]) }],
      install: [{ value: [{ id: 'evil', ok: false, outcome: 'failed', message: '<b>no</b>' }] }],
    });
    const { page } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 1);
    assert.equal(await page.textContent('#msg'), evil + ': <b>no</b>');
    assert.equal(await page.locator('#msg *:not(.msg-line)').count(), 0);
    await finish(s);
  });
});

describe('a save during an install', () => {
  test('the page stays busy until the install has returned, and the install ends cleanly', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot(TOOLS) }, { value: snapshot(TOOLS, { settings: { keep_apps_updated: true } }) }],
      install: [{ hold: true }],
      set_settings: [{ value: null }],
    });
    const { page, fake } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await openDrawer(page);
    await page.click('#auto', { force: true });
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'get_state').length === 2 &&
      document.getElementById('msg').textContent !== 'Updating the tool list…');
    const busy = () => page.evaluate(() => ({
      go: document.getElementById('go').disabled, check: document.getElementById('check').disabled,
      check2: document.getElementById('check2').disabled, updateAll: document.getElementById('update-all').disabled,
      selectAll: document.getElementById('select-all').hidden,
      marked: [...document.querySelectorAll('#list .card')].every((c) => c.dataset.busy === '1'),
      dock: document.getElementById('dock-text').textContent,
    }));
    assert.deepEqual(await busy(), { go: true, check: true, check2: true, updateAll: true, selectAll: true, marked: true,
      dock: 'Installing 1 of 3, 0 KB of 6.0 MB' });
    assert.equal(await page.isChecked('#auto'), true);

    await fake.emit('install-result', { id: 'vantor', ok: false, outcome: 'failed', message: WINDOWS });
    assert.deepEqual(await busy(), { go: true, check: true, check2: true, updateAll: true, selectAll: true, marked: true,
      dock: 'Installing 2 of 3, 3.0 MB of 6.0 MB' });
    assert.equal((await card(page, 'vantor')).state, 'failed');

    await page.keyboard.press('Escape');
    await fake.release('install', { value: ['vantor', 'mellic', 'orlend'].map((id) => ({ id, ok: false, outcome: 'failed', message: WINDOWS })) });
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 3);
    await idle(page);
    assert.deepEqual((await cards(page)).map((c) => [c.id, c.state]),
      [['vantor', 'failed'], ['mellic', 'failed'], ['orlend', 'failed'], ['quenby', 'up_to_date']]);
    assert.equal((await fake.calls('install')).length, 1);
    await finish(s);
  });
});

describe('a save and an install meeting in any order', () => {
  // The person switches the channel during an install of Vantor (which succeeds) and Orlend (which
  // fails). Each row is one order of: set_settings answering ("settings"), the save's reload
  // answering ("reload"), Vantor's install-result event ("result"), the install's answer ("answer")
  // and the install's own reload answering ("final"). A reload asked for before the install's answer
  // reads the list as it was (Vantor not installed, the early channel offering 3.2.0); one asked for
  // after it, with Vantor 3.1.0 in place.
  const early = { settings: { channel: 'early' } };
  const vantor = app({ id: 'vantor', name: 'Vantor', latest: '3.1.0' });
  const orlend = app({ id: 'orlend', name: 'Orlend', latest: '1.0.0' });
  const DURING = snapshot([{ ...vantor, latest: '3.2.0' }, orlend], early);
  const AFTER = snapshot([{ ...vantor, status: 'up_to_date', installed: '3.1.0' }, orlend], early);
  const VANTOR = { id: 'vantor', ok: true, outcome: 'installed', message: 'Vantor 3.1.0 is installed.' };
  const ORLEND = { id: 'orlend', ok: false, outcome: 'failed', message: WINDOWS };
  const orders = [
    ['settings', 'reload', 'result', 'answer', 'final'],
    ['settings', 'result', 'reload', 'answer', 'final'],
    ['settings', 'result', 'answer', 'reload', 'final'],
    ['settings', 'result', 'answer', 'final', 'reload'],
    ['result', 'settings', 'answer', 'final', 'reload'],
    ['result', 'answer', 'settings', 'reload', 'final'],
    ['result', 'answer', 'settings', 'final', 'reload'],
    ['result', 'answer', 'final', 'settings', 'reload'],
  ];
  const status = (page) => page.$$eval('#msg > *', (l) => l.map((x) => [x.className, x.textContent]));
  test('no order drops the install\'s progress, its results or the saved choice', async () => {
    const report = await forEachCase(env, orders,
      () => ({ table: { get_state: [{ value: snapshot([vantor, orlend]) }, { hold: true }], install: [{ hold: true }],
        set_settings: [{ hold: true }] } }),
      async ({ page, fake }, order) => {
        const label = order.join(', ');
        await idle(page);
        await page.click('#go');
        await page.waitForFunction(() => window.__fake.held.length === 1);
        await openDrawer(page);
        await page.click('input[name="chan"][value="early"]', { force: true });
        await page.waitForFunction(() => window.__fake.held.length === 2);
        // The held reloads in the order they were asked for, each with the list it would read.
        const reloads = [];
        let answered = false;
        let resulted = false;
        const releaseReload = async (which) => {
          const index = reloads.findIndex((r) => r.which === which);
          const [held] = reloads.splice(index, 1);
          await fake.release('get_state', { value: held.list }, index > 0);
        };
        for (const step of order) {
          const calls = (await fake.calls('get_state')).length;
          if (step === 'settings') {
            await fake.release('set_settings', { value: null });
            await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.command === 'get_state').length === n, calls + 1);
            reloads.push({ which: 'save', list: answered ? AFTER : DURING });
          } else if (step === 'reload') {
            await releaseReload('save');
          } else if (step === 'result') {
            await fake.emit('install-result', VANTOR);
            resulted = true;
          } else if (step === 'answer') {
            await fake.release('install', { value: [VANTOR, ORLEND] });
            await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.command === 'get_state').length === n, calls + 1);
            reloads.push({ which: 'install', list: AFTER });
            answered = true;
          } else {
            await releaseReload('install');
          }
          // What the person sees between the steps: an install under way keeps its line and its cards.
          if (!answered) {
            const line = await page.textContent('#msg');
            assert.ok(['Installing. Large tools can take a few minutes.', 'Updating the tool list…'].includes(line), `${label}: after ${step}: ${line}`);
            assert.equal((await card(page, 'orlend')).state, 'working', `${label}: after ${step}`);
            if (resulted) assert.deepEqual([(await card(page, 'vantor')).state, (await card(page, 'vantor')).badge], ['done', 'Installed just now'], `${label}: after ${step}`);
          }
        }
        await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 2);
        await idle(page);
        assert.deepEqual(await status(page), [['msg-line ok', 'Vantor 3.1.0 is installed.'], ['msg-line bad', 'Orlend: ' + WINDOWS]], label);
        assert.deepEqual((await cards(page)).map((c) => [c.id, c.state, c.badge]),
          [['vantor', 'up_to_date', 'Installed just now'], ['orlend', 'failed', 'Failed']], label);
        assert.equal(await page.isChecked('input[name="chan"][value="early"]'), true, label);
        assert.deepEqual([(await fake.calls('install')).length, (await fake.calls('set_settings')).length], [1, 1], label);
      });
    assert.deepEqual(report, CLEAN);
  });

  test('a save that fails after the install has ended is told above the install\'s lines', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot([vantor, orlend]) }, { value: AFTER }],
      install: [{ hold: true }], set_settings: [{ hold: true }],
    });
    const { page, fake } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await openDrawer(page);
    await page.click('input[name="chan"][value="early"]', { force: true });
    await fake.release('install', { value: [VANTOR, ORLEND] });
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 2);
    await fake.release('set_settings', { error: 'Could not write the settings.' });
    await page.waitForFunction(() => document.querySelector('#msg .msg-note'));
    await idle(page);
    assert.deepEqual(await status(page), [['msg-note', 'Could not write the settings.'],
      ['msg-line ok', 'Vantor 3.1.0 is installed.'], ['msg-line bad', 'Orlend: ' + WINDOWS]]);
    assert.deepEqual(await page.$$eval('#drawer-msg > *', (l) => l.map((x) => x.textContent)),
      ['Could not write the settings.', 'Vantor 3.1.0 is installed.', 'Orlend: ' + WINDOWS], 'the open drawer says it too');
    await finish(s);
  });

  test('the install\'s lines stay until the next check, which replaces them', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot([vantor, orlend]) }, { value: AFTER }],
      install: [{ value: [VANTOR, ORLEND] }],
    });
    const { page } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 2);
    await idle(page);
    await page.click('#check');
    await page.waitForFunction(() => document.getElementById('msg').textContent.startsWith('Checked at '));
    assert.equal(await page.locator('#msg .msg-line').count(), 0);
    await finish(s);
  });

  test('a check whose result comes after an install has begun leaves the install\'s line alone', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot([vantor, orlend]) }],
      install: [{ hold: true }],
    }, { clock: new Date('2024-05-01T15:07:00Z') });
    const { page, fake } = s;
    await page.clock.runFor(50);
    await idle(page);
    await page.click('#check');
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'get_state').length === 2);
    await idle(page);
    // Within the check's 800 ms the page is no longer busy: the person presses Install.
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await page.clock.runFor(800);
    await page.waitForFunction(() => document.getElementById('check').textContent === 'Check for updates');
    assert.equal(await page.textContent('#msg'), 'Installing. Large tools can take a few minutes.');
    await fake.release('install', { value: [VANTOR, ORLEND] });
    await page.waitForFunction(() => document.querySelectorAll('#msg .msg-line').length === 2);
    await finish(s);
  });
});

describe('live progress', () => {
  // Runs CSS transitions and animations at a thousandth of their speed, so that a test can see them run
  // however slowly the machine answers.
  async function slowMotion(s) {
    const cdp = await s.context.newCDPSession(s.page);
    await cdp.send('Animation.enable');
    await cdp.send('Animation.setPlaybackRate', { playbackRate: 0.001 });
  }

  // What moves on a node: the names of its running transitions and animations.
  const MOVING = `(node) => node.getAnimations().filter((a) => a.playState === 'running')
    .map((a) => a.transitionProperty || a.animationName).sort()`;

  test('phase events change the card and the dock in place', async () => {
    const tools = [app({ id: 'vantor', name: 'Vantor', size: 4 * MB, has_info: true }), app({ id: 'orlend', name: 'Orlend', size: 2 * MB })];
    const s = await openPage(env, { get_state: [{ value: snapshot(tools) }], install: [{ hold: true }] });
    const { page, fake } = s;
    await idle(page);
    await slowMotion(s);
    await page.evaluate(() => { window.__card = document.querySelector('#list .card[data-id="vantor"]'); });
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);

    // The install's start keeps the card: its ring fades in.
    const started = await page.evaluate(`(() => {
      const moving = ${MOVING};
      const card = document.querySelector('#list .card[data-id="vantor"]');
      return { same: card === window.__card, ring: moving(card.querySelector('.ring')) };
    })()`);
    assert.deepEqual(started, { same: true, ring: ['opacity'] });

    await fake.emit('install-phase', { id: 'vantor', phase: 'downloading 0 4194304' });
    await page.focus('#list .card[data-id="vantor"] .more');
    await page.evaluate(() => {
      const card = document.querySelector('#list .card[data-id="vantor"]');
      window.__kept = { status: card.querySelector('.status'), fill: card.querySelector('.fill'),
        spin: card.querySelector('.ring').getAnimations().find((a) => a.animationName === 'spin'),
        overall: document.querySelector('#dock-text .bar .fill') };
    });
    await fake.emit('install-phase', { id: 'vantor', phase: 'downloading 2097152 4194304' });
    const after = await page.evaluate(`(() => {
      const moving = ${MOVING};
      const kept = window.__kept;
      const card = document.querySelector('#list .card[data-id="vantor"]');
      const ring = card.querySelector('.ring');
      return {
        card: card === window.__card,
        focus: document.activeElement === card.querySelector('.more') && document.activeElement.isConnected,
        status: kept.status === card.querySelector('.status') && kept.status.getAttribute('aria-live'),
        label: card.querySelector('.bar-label').textContent,
        fill: kept.fill === card.querySelector('.fill') && moving(kept.fill),
        spin: ring.getAnimations().find((a) => a.animationName === 'spin') === kept.spin,
        overall: kept.overall === document.querySelector('#dock-text .bar .fill') && moving(kept.overall),
        dock: document.getElementById('dock-text').textContent,
      };
    })()`);
    assert.deepEqual(after, { card: true, focus: true, status: 'polite', label: '2.0 MB of 4.0 MB (50%)', fill: ['width'],
      spin: true, overall: ['width'], dock: 'Installing 1 of 2, 2.0 MB of 6.0 MB' });

    // The result keeps the card too: the ring fades out, the focus stays. The fade-in is finished first:
    // a fade-in that has not drawn its first frame still stands at opacity 0, and from there there is
    // nothing to fade out.
    await page.evaluate(() => document.querySelector('#list .card[data-id="vantor"] .ring').getAnimations()
      .filter((a) => a.transitionProperty === 'opacity').forEach((a) => a.finish()));
    await fake.emit('install-result', { id: 'vantor', ok: false, outcome: 'failed', message: WINDOWS });
    const finished = await page.evaluate(`(() => {
      const moving = ${MOVING};
      const card = document.querySelector('#list .card[data-id="vantor"]');
      return { card: card === window.__card, state: card.dataset.state, badge: card.querySelector('.badge').textContent,
        focus: document.activeElement === card.querySelector('.more'), ring: moving(card.querySelector('.ring')),
        note: card.querySelector('.note').textContent, bar: card.querySelector('.prog') };
    })()`);
    assert.deepEqual(finished, { card: true, state: 'failed', badge: 'Failed', focus: true, ring: ['opacity'], note: WINDOWS, bar: null });
    await fake.release('install', { value: [] });
    await idle(page);
    await finish(s);
  });
});
