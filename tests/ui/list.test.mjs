// The main window: first load, failures, badges, default ticking, the check flow, the start-up
// update run, the size format and back-end texts shown as text.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { app, cards, DEFAULTS, forEachCase, idle, openPage, snapshot, useBrowser } from './harness.mjs';

const env = useBrowser();
const AT_3_07_PM = new Date('2024-05-01T15:07:00Z');

const CLEAN = { errors: [], problems: [], foreign: [] };

async function finish(session) {
  assert.deepEqual(await session.close(), CLEAN);
}

async function texts(page) {
  return page.evaluate(() => ({
    summary: document.getElementById('summary').textContent,
    checked: document.getElementById('checked').textContent,
    dock: document.getElementById('dock-text').textContent,
    msg: document.getElementById('msg').textContent,
    go: document.getElementById('go').disabled,
    updateAll: document.getElementById('update-all').hidden ? null : document.getElementById('update-all').textContent,
    selectAll: document.getElementById('select-all').hidden ? null : document.getElementById('select-all').textContent,
  }));
}

const THREE = [
  app({ id: 'vantor', name: 'Vantor', size: 3 * 1048576, has_info: true }),
  app({ id: 'mellic', name: 'Mellic', status: 'update_available', installed: '1.0.0', latest: '1.1.0', size: 512000 }),
  app({ id: 'orlend', name: 'Orlend', status: 'up_to_date', installed: '2.0.0', latest: '2.0.0' }),
];

describe('first load', () => {
  test('asks get_state once and draws the list, the strip, the dock and the drawer lines', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(THREE) }] }, { clock: AT_3_07_PM });
    const { page, fake } = s;
    await idle(page);
    assert.deepEqual(await fake.calls(), [{ command: 'get_state', args: {} }]);
    assert.deepEqual(await cards(page), [
      { id: 'vantor', state: 'not_installed', badge: 'Not installed', line: 'Version 1.2.0', ticked: true, enabled: true },
      { id: 'mellic', state: 'update_available', badge: 'Update available', line: '1.0.0 to 1.1.0', ticked: true, enabled: true },
      { id: 'orlend', state: 'up_to_date', badge: 'Installed', line: 'Version 2.0.0', ticked: false, enabled: false },
    ]);
    assert.deepEqual(await texts(page), {
      summary: '1 update available',
      checked: 'Last checked 3:07 PM',
      dock: '2 selected, 3.5 MB to download',
      msg: '',
      go: false,
      updateAll: 'Update all',
      selectAll: 'Clear selection',
    });
    const more = await page.$$eval('#list .more', (b) => b.map((x) => [x.closest('.card').dataset.id, x.getAttribute('aria-label'),
      x.getAttribute('aria-haspopup'), x.getAttribute('aria-controls')]));
    assert.deepEqual(more, [['vantor', 'More about Vantor', 'dialog', 'info']]);
    assert.equal(await page.getAttribute('#list .card[data-id="mellic"] .pick', 'aria-label'), 'Select Mellic');
    assert.equal(await page.textContent('#list .card[data-id="vantor"] .size'), '3.0 MB download');
    assert.equal(await page.textContent('#list .card[data-id="orlend"] .size'), '');
    assert.equal(await page.textContent('#locNote'), 'Now: /Applications');
    assert.equal(await page.textContent('#about'), 'Quillbeat 0.3.1. The tool list is fetched each time this app opens. ' +
      'Every download is checked against a signed list and a checksum before it is installed, and nothing is ' +
      'installed until you press a button.');
    await finish(s);
  });

  test('shows placeholders and "Loading the tool list…" until the snapshot arrives', async () => {
    const s = await openPage(env, { get_state: [{ hold: true }] });
    const { page, fake } = s;
    await page.waitForFunction(() => window.__fake.held.length === 1);
    assert.equal(await page.locator('#list .placeholder[aria-hidden="true"]').count(), 2);
    assert.equal(await page.textContent('#summary'), 'Loading the tool list…');
    assert.equal(await page.isDisabled('#check'), true);
    await fake.release('get_state', { value: snapshot(THREE) });
    await idle(page);
    assert.equal(await page.locator('#list .card').count(), 3);
    await finish(s);
  });
});

describe('badges and lines', () => {
  // One tool per view state that a snapshot alone can give.
  const rows = [
    { fields: { status: 'not_installed', latest: '1.2.0' }, state: 'not_installed', badge: 'Not installed', line: 'Version 1.2.0', note: null, sign: null, enabled: true },
    { fields: { status: 'up_to_date', installed: '1.2.0' }, state: 'up_to_date', badge: 'Installed', line: 'Version 1.2.0', note: null, sign: 'check', enabled: false },
    { fields: { status: 'update_available', installed: '1.0.0', latest: '1.2.0' }, state: 'update_available', badge: 'Update available', line: '1.0.0 to 1.2.0', note: null, sign: 'up', enabled: true },
    { fields: { status: 'newer_installed', installed: '9.0.0' }, state: 'newer_installed', badge: 'Installed', line: 'Version 9.0.0 is newer', note: null, sign: 'check', enabled: false },
    { fields: { status: 'unavailable', error: 'Version 1.2.0 has no package for windows x86_64.', size: null }, state: 'unavailable', badge: 'Unavailable', line: null, note: 'Version 1.2.0 has no package for windows x86_64.', sign: null, enabled: false },
    { fields: { status: 'unavailable', error: null, size: null }, state: 'unavailable', badge: 'Unavailable', line: null, note: 'This tool cannot be reached right now.', sign: null, enabled: false },
    { fields: { status: 'being_weird', error: 'Odd.' }, state: 'unavailable', badge: 'Unavailable', line: null, note: 'Odd.', sign: null, enabled: false },
  ];

  test('each status gives its badge, sign, line and note', async () => {
    const apps = rows.map((r, i) => app({ id: 'tool' + i, name: 'Tool ' + i, ...r.fields }));
    const s = await openPage(env, { get_state: [{ value: snapshot(apps) }] });
    const { page } = s;
    await idle(page);
    const seen = await page.$$eval('#list .card', (items) => items.map((c) => ({
      state: c.dataset.state,
      badge: c.querySelector('.badge').textContent,
      line: c.querySelector('.line')?.textContent ?? null,
      note: c.querySelector('.note')?.textContent ?? null,
      sign: c.querySelector('.badge svg')
        ? { 'M3 8.5l3.2 3.2L13 4.8': 'check', 'M8 13V3M4 7l4-4 4 4': 'up', 'M8 3v6M8 12.3v.2': 'bang' }[c.querySelector('.badge path').getAttribute('d')]
        : null,
      enabled: !c.querySelector('.pick').disabled,
    })));
    assert.deepEqual(seen, rows.map(({ state, badge, line, note, sign, enabled }) => ({ state, badge, line, note, sign, enabled })));
    await finish(s);
  });

  test('the strip and the dock follow the number of updates and tickable tools', async () => {
    const cases = [
      { apps: [app({ id: 'a', status: 'update_available', installed: '1.0.0' })], updateAll: 'Update all', selectAll: null, summary: '1 update available' },
      { apps: [app({ id: 'a', status: 'update_available', installed: '1.0.0' }), app({ id: 'b', status: 'update_available', installed: '1.0.0' })], updateAll: 'Update all (2)', selectAll: 'Clear selection', summary: '2 updates available' },
      { apps: [app({ id: 'a' }), app({ id: 'b', status: 'up_to_date', installed: '1.2.0' })], updateAll: null, selectAll: null, summary: 'Everything you have installed is up to date' },
      { apps: [app({ id: 'a' }), app({ id: 'b', size: null })], updateAll: null, selectAll: 'Clear selection', summary: 'Nothing installed yet. Tick the tools you want.' },
      { apps: [app({ id: 'a', status: 'newer_installed', installed: '2.0.0' })], updateAll: null, selectAll: null, summary: 'Everything you have installed is up to date' },
    ];
    const report = await forEachCase(env, cases, (c) => ({ table: { get_state: [{ value: snapshot(c.apps) }] } }), async ({ page }, c) => {
      await idle(page);
      const t = await texts(page);
      assert.deepEqual({ updateAll: t.updateAll, selectAll: t.selectAll, summary: t.summary },
        { updateAll: c.updateAll, selectAll: c.selectAll, summary: c.summary }, JSON.stringify(c.apps.map((a) => a.status)));
    });
    assert.deepEqual(report, CLEAN);
  });

  test('Select all and Clear selection toggle every tickable tool', async () => {
    const apps = [app({ id: 'a', name: 'A', size: 1048576 }), app({ id: 'b', name: 'B', size: 2097152 }),
      app({ id: 'c', status: 'up_to_date', installed: '1.2.0' })];
    const s = await openPage(env, { get_state: [{ value: snapshot(apps) }] });
    const { page } = s;
    await idle(page);
    const steps = [
      { click: '#select-all', label: 'Select all', dock: 'Nothing selected', go: true, ticks: [false, false, false] },
      { click: '#list .card[data-id="a"] .card-in', label: 'Select all', dock: '1 selected, 1.0 MB to download', go: false, ticks: [true, false, false] },
      { click: '#select-all', label: 'Clear selection', dock: '2 selected, 3.0 MB to download', go: false, ticks: [true, true, false] },
    ];
    for (const step of steps) {
      await page.click(step.click);
      const t = await texts(page);
      assert.deepEqual([t.selectAll, t.dock, t.go, (await cards(page)).map((c) => c.ticked)],
        [step.label, step.dock, step.go, step.ticks], step.click);
    }
    await finish(s);
  });
});

describe('failures', () => {
  test('a failed first load shows the fallback snapshot; a later failure keeps the last snapshot', async () => {
    const s = await openPage(env, { get_state: [{ error: 'The job ended abnormally.' }] }, { clock: AT_3_07_PM });
    const { page, fake } = s;
    await idle(page);
    assert.deepEqual(await texts(page), {
      summary: 'Could not check for updates', checked: 'Last check failed', dock: 'Nothing selected',
      msg: 'Could not start: The job ended abnormally.', go: true, updateAll: null, selectAll: null,
    });
    assert.equal(await page.textContent('#list .empty'), 'The tool list could not be loadedThe job ended abnormally.' +
      'Nothing was installed or changed. Press Check for updates to try again.');
    assert.equal(await page.locator('#list .empty br').count(), 1);
    const controls = await page.evaluate(() => ({
      keep_apps_updated: document.getElementById('auto').checked,
      channel: document.querySelector('input[name="chan"]:checked').value,
      install_location: document.querySelector('input[name="loc"]:checked').value,
      start_at_login: document.getElementById('login').checked,
      theme: document.querySelector('input[name="theme"]:checked').value,
      note: document.getElementById('locNote').textContent,
    }));
    assert.deepEqual(controls, { ...DEFAULTS, note: '' });
    assert.equal(await page.textContent('#about'), 'Quillbeat. The tool list is fetched each time this app opens. ' +
      'Every download is checked against a signed list and a checksum before it is installed, and nothing is ' +
      'installed until you press a button.');

    await fake.set('get_state', [{ value: snapshot(THREE) }, { error: 'Gone again.' }]);
    await page.click('#check');
    await page.clock.runFor(800);
    assert.equal((await cards(page)).length, 3);
    assert.equal(await page.textContent('#checked'), 'Last checked 3:07 PM');
    await page.clock.runFor(60_000);
    await page.click('#check');
    await page.clock.runFor(800);
    assert.equal((await cards(page)).length, 3, 'the last snapshot stays');
    assert.equal(await page.textContent('#checked'), 'Last check failed. Last good check 3:07 PM');
    assert.equal(await page.textContent('#msg'), 'Could not reach the tool list. Nothing was changed.');
    await finish(s);
  });

  test('a catalogue error shows its text, ticks nothing and makes no start-up run', async () => {
    const error = 'The signed list could not be read. Nothing was accepted.';
    const s = await openPage(env, {
      get_state: [{ value: snapshot([], { catalogue_error: error, settings: { keep_apps_updated: true } }) }],
      install: [{ value: [] }],
    });
    const { page, fake } = s;
    await idle(page);
    assert.equal(await page.textContent('#list .empty .empty-title'), 'The tool list could not be loaded');
    assert.match(await page.textContent('#list .empty'), new RegExp(error.replace(/\./g, '\\.')));
    const t = await texts(page);
    assert.deepEqual([t.summary, t.checked, t.msg, t.dock], ['Could not check for updates', 'Last check failed', '', 'Nothing selected']);
    assert.equal(await page.isChecked('#auto'), true, 'the stored settings are still shown');
    assert.deepEqual(await fake.calls('install'), []);
    await finish(s);
  });

  test('a window without the bridge says so and keeps working', async () => {
    const s = await openPage(env, {}, { before: [() => { delete window.__QUILLBEAT__; }] });
    await idle(s.page);
    const t = await texts(s.page);
    assert.deepEqual([t.msg, t.summary, t.checked], ['Could not start: This window is not connected to Quillbeat.',
      'Could not check for updates', 'Last check failed']);
    await finish(s);
  });

  // Answers no back end of ours gives: the page draws what it can and never throws.
  const garbage = [
    { answer: 42, summary: 'Nothing installed yet. Tick the tools you want.', cards: [] },
    { answer: null, summary: 'Nothing installed yet. Tick the tools you want.', cards: [] },
    { answer: { apps: 'many', settings: 'none' }, summary: 'Nothing installed yet. Tick the tools you want.', cards: [] },
    { answer: { catalogue_error: { why: 1 }, apps: [] }, summary: 'Could not check for updates', cards: [] },
    { answer: { apps: [null, 5, { id: 'a', name: 7, status: 'not_installed', size: 'big', latest: 3 }] },
      summary: 'Nothing installed yet. Tick the tools you want.',
      cards: [['unavailable', 'Unavailable'], ['unavailable', 'Unavailable'], ['not_installed', 'Not installed']] },
  ];
  test('a malformed snapshot is drawn without errors', async () => {
    const report = await forEachCase(env, garbage, (g) => ({ table: { get_state: [{ value: g.answer }] } }), async ({ page }, g) => {
      await idle(page);
      assert.equal(await page.textContent('#summary'), g.summary, JSON.stringify(g.answer));
      assert.deepEqual((await cards(page)).map((c) => [c.state, c.badge]), g.cards, JSON.stringify(g.answer));
    });
    assert.deepEqual(report, CLEAN);
  });

  test('an empty list says so', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot([]) }] });
    await idle(s.page);
    assert.equal(await s.page.textContent('#list .empty'), 'No tools are listed yetPress Check for updates later.');
    assert.equal(await s.page.textContent('#summary'), 'Nothing installed yet. Tick the tools you want.');
    await finish(s);
  });
});

describe('default ticking', () => {
  test('an unticked tool stays unticked; one that becomes installable again starts ticked', async () => {
    const a = (status, installed = null) => app({ id: 'mellic', name: 'Mellic', status, installed });
    const vantor = app({ id: 'vantor', name: 'Vantor' });
    const s = await openPage(env, {
      get_state: [
        { value: snapshot([vantor, a('not_installed')]) },
        { value: snapshot([vantor, a('not_installed')]) },
        { value: snapshot([vantor, a('up_to_date', '1.2.0')]) },
        { value: snapshot([vantor, a('update_available', '1.2.0')]) },
      ],
    }, { clock: AT_3_07_PM });
    const { page } = s;
    await idle(page);
    const ticks = async () => (await cards(page)).map((c) => c.ticked);
    assert.deepEqual(await ticks(), [true, true]);
    await page.click('#list .card[data-id="mellic"] .card-in');
    assert.deepEqual(await ticks(), [true, false]);
    const afterEachCheck = [[true, false], [true, false], [true, true]];
    for (const expected of afterEachCheck) {
      await page.click('#check');
      await page.clock.runFor(800);
      assert.deepEqual(await ticks(), expected);
    }
    await finish(s);
  });
});

describe('check for updates', () => {
  // When the snapshot answers, and when the button reads "Check for updates" again.
  const timings = [
    { answerAt: 300, backAt: 800 },
    { answerAt: 1500, backAt: 1500 },
  ];
  for (const { answerAt, backAt } of timings) {
    test(`"Checking…" shows for at least 800 ms (answer after ${answerAt} ms)`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(THREE) }] }, { clock: AT_3_07_PM });
      const { page, fake } = s;
      await idle(page);
      await fake.set('get_state', [{ hold: true }]);
      await page.click('#check');
      assert.deepEqual([await page.textContent('#check'), await page.isDisabled('#check'), await page.textContent('#msg')],
        ['Checking…', true, 'Checking…']);
      await page.clock.runFor(answerAt);
      await fake.release('get_state', { value: snapshot(THREE) });
      await page.waitForFunction(() => !document.querySelector('#list [data-busy]'));
      if (backAt > answerAt) {
        await page.clock.runFor(backAt - answerAt - 1);
        assert.equal(await page.textContent('#check'), 'Checking…');
        assert.equal(await page.isDisabled('#check'), true);
        await page.clock.runFor(1);
      }
      await page.waitForFunction(() => document.getElementById('check').textContent === 'Check for updates');
      assert.equal(await page.isDisabled('#check'), false);
      assert.equal(await page.textContent('#msg'),
        'Checked at 3:07 PM. 2 tools are ready to install or update, ticked in the list.');
      await page.clock.runFor(7999);
      assert.match(await page.textContent('#msg'), /^Checked at/);
      await page.clock.runFor(1);
      assert.equal(await page.textContent('#msg'), '');
      await finish(s);
    });
  }

  test('the result counts the tickable tools', async () => {
    const cases = [
      { apps: [app({ id: 'a', status: 'up_to_date', installed: '1.2.0' })], text: 'Everything you have installed is up to date.' },
      { apps: [app({ id: 'a' })], text: '1 tool is ready to install or update, ticked in the list.' },
      { apps: [app({ id: 'a' }), app({ id: 'b', status: 'update_available', installed: '1.0.0' }), app({ id: 'c', status: 'unavailable' })],
        text: '2 tools are ready to install or update, ticked in the list.' },
    ];
    for (const c of cases) {
      const s = await openPage(env, { get_state: [{ value: snapshot(c.apps) }] }, { clock: AT_3_07_PM });
      await idle(s.page);
      await s.page.click('#check');
      await s.page.clock.runFor(800);
      assert.equal(await s.page.textContent('#msg'), 'Checked at 3:07 PM. ' + c.text);
      await finish(s);
    }
  });

  test('a second check within 8000 ms keeps its result for its own 8000 ms', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(THREE) }] }, { clock: AT_3_07_PM });
    const { page } = s;
    await idle(page);
    await page.click('#check');
    await page.clock.runFor(800);
    assert.match(await page.textContent('#msg'), /^Checked at 3:07 PM\. /);
    await page.clock.runFor(4200);
    await page.click('#check');
    await page.clock.runFor(800);
    const second = await page.textContent('#msg');
    assert.match(second, /^Checked at 3:07 PM\. /);
    await page.clock.runFor(3000);
    assert.equal(await page.textContent('#msg'), second, "the first check's time is up, not the second's");
    await page.clock.runFor(4999);
    assert.equal(await page.textContent('#msg'), second);
    await page.clock.runFor(1);
    assert.equal(await page.textContent('#msg'), '');
    await finish(s);
  });

  test('a failed check keeps its text after 8000 ms', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(THREE) }, { error: 'No route to the list.' }] },
      { clock: AT_3_07_PM });
    const { page } = s;
    await idle(page);
    await page.click('#check');
    await page.clock.runFor(800);
    assert.equal(await page.textContent('#msg'), 'Could not reach the tool list. Nothing was changed.');
    await page.clock.runFor(20_000);
    assert.equal(await page.textContent('#msg'), 'Could not reach the tool list. Nothing was changed.');
    assert.equal(await page.textContent('#checked'), 'Last check failed. Last good check 3:07 PM');
    await finish(s);
  });
});

describe('start-up update run', () => {
  const tools = [
    app({ id: 'vantor', name: 'Vantor', status: 'update_available', installed: '1.0.0' }),
    app({ id: 'mellic', name: 'Mellic', status: 'not_installed' }),
    app({ id: 'orlend', name: 'Orlend', status: 'update_available', installed: '0.9.0' }),
    app({ id: 'quenby', name: 'Quenby', status: 'up_to_date', installed: '1.2.0' }),
  ];
  const cases = [
    { name: 'on: installs only the updates, in list order', keep: true, apps: tools, installs: [{ ids: ['vantor', 'orlend'] }] },
    { name: 'off: installs nothing', keep: false, apps: tools, installs: [] },
    { name: 'on without updates: installs nothing', keep: true, apps: tools.filter((t) => t.status !== 'update_available'), installs: [] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const refused = 'This first version installs on macOS only. Windows is not available yet.';
      const s = await openPage(env, {
        get_state: [{ value: snapshot(c.apps, { settings: { keep_apps_updated: c.keep } }) }],
        install: [{ value: ['vantor', 'orlend'].map((id) => ({ id, ok: false, outcome: 'failed', message: refused })) }],
      }, { clock: AT_3_07_PM });
      const { page, fake } = s;
      await page.waitForFunction((n) => window.__fake.calls.filter((x) => x.command === 'get_state').length === n,
        c.installs.length ? 2 : 1);
      await idle(page);
      assert.deepEqual((await fake.calls('install')).map((x) => x.args), c.installs);
      if (c.installs.length) {
        assert.deepEqual(await page.$$eval('#msg .msg-line', (l) => l.map((x) => [x.className, x.textContent])), [
          ['msg-line bad', 'Vantor: ' + refused], ['msg-line bad', 'Orlend: ' + refused]]);
        await page.click('#check');
        await page.clock.runFor(800);
        assert.equal((await fake.calls('install')).length, 1, 'the run is made once');
      }
      await finish(s);
    });
  }
});

describe('size format', () => {
  const sizes = [
    [0, ''], [null, ''], [100, '1 KB'], [512, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'],
    [1310720, '1.3 MB'], [1572864, '1.5 MB'], [10485759, '10.0 MB'], [10485760, '10 MB'], [15204352, '15 MB'],
  ];
  test('byte counts read as KB and MB, halves rounded up', async () => {
    const apps = sizes.map(([size], i) => app({ id: 'sz' + i, name: 'Size ' + i, size }));
    const s = await openPage(env, { get_state: [{ value: snapshot(apps) }] });
    await idle(s.page);
    const shown = await s.page.$$eval('#list .card .size', (n) => n.map((x) => x.textContent));
    assert.deepEqual(shown, sizes.map(([, text]) => (text ? text + ' download' : '')));
    await finish(s);
  });
});

describe('texts from the back end', () => {
  test('a name, summary and error that look like markup are shown as text', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const apps = [
      app({ id: 'evil', name: evil, summary: '<b>bold</b>', has_info: true }),
      app({ id: 'worse', name: '<script>alert(2)</script>', status: 'unavailable', error: '<i>nope</i>' }),
    ];
    const s = await openPage(env, { get_state: [{ value: snapshot(apps) }] });
    const { page } = s;
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    await idle(page);
    const seen = await page.$$eval('#list .card', (items) => items.map((c) => [
      c.querySelector('.name').textContent, c.querySelector('.sum').textContent, c.querySelector('.note')?.textContent ?? null,
      c.querySelector('.pick').getAttribute('aria-label')]));
    assert.deepEqual(seen, [
      [evil, '<b>bold</b>', null, 'Select ' + evil],
      ['<script>alert(2)</script>', 'Finds things fast.', '<i>nope</i>', 'Select <script>alert(2)</script>'],
    ]);
    assert.equal(await page.locator('#list img:not(.art img), #list b, #list i, #list script').count(), 0);
    assert.equal(await page.getAttribute('#list .more', 'aria-label'), 'More about ' + evil);
    assert.deepEqual(dialogs, []);
    await finish(s);
  });
});

describe('a long list', () => {
  test('draws only the cards in view; a card scrolled away keeps the height it was drawn at', async () => {
    const reason = 'The manifest of this tool could not be read: the server sent a list far longer than any list of ours. '.repeat(3);
    const apps = Array.from({ length: 200 }, (_, i) => app({ id: 't' + i, name: 'Tool ' + i,
      ...(i === 120 ? { status: 'unavailable', error: reason } : {}) }));
    const s = await openPage(env, { get_state: [{ value: snapshot(apps) }] });
    const { page } = s;
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 200);
    await idle(page);
    // The cards whose contents are drawn, in list order.
    const drawn = () => page.$$eval('#list .card', (items) => items
      .filter((c) => c.querySelector('.name').checkVisibility({ contentVisibilityAuto: true })).map((c) => c.dataset.id));
    const first = await drawn();
    assert.equal(first[0], 't0');
    assert.ok(first.length < 20, first.length + ' cards drawn');
    const height = (id) => page.$eval(`#list .card[data-id="${id}"]`, (c) => c.getBoundingClientRect().height);
    // Scrolls a card into view and waits until it is drawn and the cards left behind are not.
    const scrollTo = async (id, left) => {
      await page.$eval(`#list .card[data-id="${id}"]`, (c) => c.scrollIntoView());
      await page.waitForFunction(([wanted, gone]) => {
        const shown = (each) => document.querySelector(`#list .card[data-id="${each}"] .name`).checkVisibility({ contentVisibilityAuto: true });
        return shown(wanted) && !gone.some(shown);
      }, [id, left]);
    };
    await scrollTo('t120', ['t0']);
    const tall = await height('t120');
    assert.ok(tall > (await height('t119')) + 10, `the card with a long note is ${tall} px high`);
    assert.equal(await page.textContent('#list .card[data-id="t120"] .note'), reason);
    // Asking a card left undrawn for its size would draw it: its sizes are watched instead.
    await page.$eval('#list .card[data-id="t120"]', (c) => {
      window.sizesSeen = [];
      new ResizeObserver((seen) => window.sizesSeen.push(...seen.map((e) => e.borderBoxSize[0].blockSize))).observe(c);
    });
    await page.waitForFunction(() => window.sizesSeen.length === 1);
    await scrollTo('t199', ['t120']);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.deepEqual(await page.evaluate(() => window.sizesSeen), [tall]);
    await finish(s);
  });

  test('builds every card in list order, those built after the first ones as the page stands then', async () => {
    const apps = Array.from({ length: 120 }, (_, i) => app({ id: 't' + i, name: 'Tool ' + i, status: 'up_to_date', installed: '1.2.0' }));
    apps[100] = app({ id: 't100', name: 'Tool 100', status: 'update_available', installed: '1.0.0' });
    const s = await openPage(env, {
      get_state: [{ value: snapshot(apps, { settings: { keep_apps_updated: true } }) }],
      install: [{ hold: true }],
    });
    const { page, fake } = s;
    await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 120 && window.__fake.held.length === 1);
    assert.deepEqual((await fake.calls('install')).map((x) => x.args), [{ ids: ['t100'] }]);
    const shown = await cards(page);
    assert.deepEqual(shown.map((c) => c.id), apps.map((a) => a.id));
    assert.deepEqual(shown[100], { id: 't100', state: 'working', badge: 'Waiting', line: null, ticked: true, enabled: false });
    assert.deepEqual(shown[99], { id: 't99', state: 'up_to_date', badge: 'Installed', line: 'Version 1.2.0', ticked: false, enabled: false });
    assert.equal(await page.getAttribute('#list .card[data-id="t100"]', 'data-busy'), '1');
    await fake.release('install', { value: [{ id: 't100', ok: true, outcome: 'updated', message: 'Tool 100 was updated.' }] });
    await idle(page);
    assert.equal((await cards(page))[100].badge, 'Updated just now');
    await finish(s);
  });

  test('a list drawn again before its later cards are built is built once, from the newer drawing', async () => {
    const apps = Array.from({ length: 120 }, (_, i) => app({ id: 't' + i, name: 'Tool ' + i, status: 'up_to_date', installed: '1.2.0' }));
    const before = apps.map((a, i) => (i === 100 ? { ...a, status: 'update_available', installed: '1.0.0' } : a));
    // The start-up run's install answers at once: the list is drawn again, from the reload, before any later card is built.
    const s = await openPage(env, {
      get_state: [{ value: snapshot(before, { settings: { keep_apps_updated: true } }) }, { value: snapshot(apps, { settings: { keep_apps_updated: true } }) }],
      install: [{ value: [{ id: 't100', ok: true, outcome: 'updated', message: 'Tool 100 was updated.' }] }],
    });
    const { page } = s;
    await page.waitForFunction(() => window.__fake.calls.filter((x) => x.command === 'get_state').length === 2);
    await idle(page);
    // Timers run in turn: once three more have run, every batch of later cards has had its turn.
    await page.evaluate(() => new Promise((done) => setTimeout(() => setTimeout(() => setTimeout(done)))));
    const shown = await cards(page);
    assert.deepEqual(shown.map((c) => c.id), apps.map((a) => a.id));
    assert.deepEqual(shown[100], { id: 't100', state: 'up_to_date', badge: 'Installed just now', line: 'Version 1.2.0', ticked: false, enabled: false });
    await finish(s);
  });
});
