// The settings drawer: opening and closing, saving each option, settings that do not stick, the
// drawer's own check, the help guide and the site list.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { app, cards, DEFAULTS, idle, openDrawer, openPage, snapshot, useBrowser } from './harness.mjs';

const env = useBrowser();
const AT_3_07_PM = new Date('2024-05-01T15:07:00Z');
const NOT_SAVED = 'That setting could not be saved. It is shown as it is stored.';
const TOOLS = [app({ id: 'vantor', name: 'Vantor' }), app({ id: 'mellic', name: 'Mellic', status: 'up_to_date', installed: '1.2.0' })];

async function finish(session) {
  const report = await session.close();
  assert.deepEqual(report, { errors: [], problems: [], foreign: [] });
}

function controls(page) {
  return page.evaluate(() => ({
    keep_apps_updated: document.getElementById('auto').checked,
    channel: document.querySelector('input[name="chan"]:checked')?.value ?? null,
    install_location: document.querySelector('input[name="loc"]:checked')?.value ?? null,
    start_at_login: document.getElementById('login').checked,
    theme: document.querySelector('input[name="theme"]:checked')?.value ?? null,
  }));
}

async function settled(page, getStateCalls) {
  await page.waitForFunction((n) => window.__fake.calls.filter((c) => c.command === 'get_state').length === n, getStateCalls);
  await idle(page);
}

describe('opening and closing', () => {
  // How the drawer is closed, and whether the page prefers reduced motion.
  const ways = [
    { how: 'the close button', close: (page) => page.click('#close-settings') },
    { how: 'Escape', close: (page) => page.keyboard.press('Escape') },
    { how: 'the scrim', close: (page) => page.mouse.click(20, 300) },
  ];
  for (const way of ways) {
    test(`opens with the focus on its close button and gives it back when closed by ${way.how}`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }] });
      const { page } = s;
      await idle(page);
      await page.focus('#open-settings');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
      const opened = await page.evaluate(() => ({
        visible: !document.getElementById('drawer').hidden && !document.getElementById('scrim').hidden,
        scrimOpen: document.getElementById('scrim').classList.contains('open'),
        expanded: document.getElementById('open-settings').getAttribute('aria-expanded'),
        inert: document.getElementById('shell').inert,
        focus: document.activeElement.id,
      }));
      assert.deepEqual(opened, { visible: true, scrimOpen: true, expanded: 'true', inert: true, focus: 'close-settings' });
      await way.close(page);
      await page.waitForFunction(() => document.getElementById('drawer').hidden && document.getElementById('scrim').hidden);
      const closed = await page.evaluate(() => ({
        expanded: document.getElementById('open-settings').getAttribute('aria-expanded'),
        inert: document.getElementById('shell').inert,
        focus: document.activeElement.id,
      }));
      assert.deepEqual(closed, { expanded: 'false', inert: false, focus: 'open-settings' });
      await finish(s);
    });
  }

  test('the settings button takes the focus back when nothing had it before', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }] });
    const { page } = s;
    await idle(page);
    await page.evaluate(() => {
      document.activeElement.blur();
      document.getElementById('open-settings').dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
    await page.mouse.click(20, 300);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'open-settings');
    await finish(s);
  });

  test('Escape does nothing while the drawer is hidden', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }] });
    const { page } = s;
    await idle(page);
    await page.focus('#check');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('drawer').hidden, document.activeElement.id,
      document.getElementById('open-settings').getAttribute('aria-expanded')]), [true, 'check', 'false']);
    await finish(s);
  });

  // Right after closing: is the drawer hidden at once, and after 220 ms?
  const motions = [
    { reducedMotion: 'reduce', atOnce: true },
    { reducedMotion: 'no-preference', atOnce: false },
  ];
  for (const m of motions) {
    test(`closing with reduced motion "${m.reducedMotion}" hides ${m.atOnce ? 'at once' : 'after 220 ms'}`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }] }, { reducedMotion: m.reducedMotion, clock: AT_3_07_PM });
      const { page } = s;
      await idle(page);
      await page.click('#open-settings');
      await page.clock.runFor(50);
      assert.equal(await page.evaluate(() => document.getElementById('drawer').classList.contains('open')), true);
      const right = await page.evaluate(() => {
        document.getElementById('close-settings').click();
        return [document.getElementById('drawer').hidden, document.getElementById('drawer').classList.contains('open')];
      });
      assert.deepEqual(right, [m.atOnce, false]);
      await page.clock.runFor(219);
      assert.equal(await page.evaluate(() => document.getElementById('drawer').hidden), m.atOnce);
      await page.clock.runFor(1);
      assert.equal(await page.evaluate(() => document.getElementById('drawer').hidden), true);
      assert.equal(await page.evaluate(() => document.getElementById('scrim').hidden), true);
      await finish(s);
    });
  }
});

describe('saving', () => {
  // Each option: what is clicked, the record sent, and the theme the page shows (system is dark here).
  const options = [
    { click: '#auto', sent: { keep_apps_updated: true }, theme: 'dark' },
    { click: '#login', sent: { start_at_login: true }, theme: 'dark' },
    { click: 'input[name="theme"][value="light"]', sent: { theme: 'light' }, theme: 'light' },
    { click: 'input[name="theme"][value="dark"]', sent: { theme: 'dark' }, theme: 'dark', from: { theme: 'light' } },
    { click: 'input[name="theme"][value="system"]', sent: { theme: 'system' }, theme: 'dark', from: { theme: 'light' } },
    { click: 'input[name="chan"][value="early"]', sent: { channel: 'early' }, theme: 'dark' },
    { click: 'input[name="loc"][value="user"]', sent: { install_location: 'user' }, theme: 'dark',
      root: '/home/someone/Applications' },
  ];
  for (const o of options) {
    test(`${o.click} is saved at once with the whole record and shown as stored`, async () => {
      const before = { ...DEFAULTS, ...(o.from || {}) };
      const stored = { ...before, ...o.sent };
      const s = await openPage(env, {
        get_state: [{ value: snapshot(TOOLS, { settings: before }) },
          { value: snapshot(TOOLS, { settings: stored, install_root: o.root || '/Applications' }) }],
        set_settings: [{ value: null }],
      });
      const { page, fake } = s;
      await idle(page);
      await openDrawer(page);
      await page.click(o.click, { force: true });
      await settled(page, 2);
      const sent = await fake.calls('set_settings');
      assert.deepEqual(sent, [{ command: 'set_settings', args: { settings: stored } }]);
      assert.deepEqual(Object.keys(sent[0].args.settings), ['keep_apps_updated', 'channel', 'install_location', 'start_at_login', 'theme']);
      assert.deepEqual(await controls(page), stored);
      assert.equal(await page.getAttribute('html', 'data-theme'), o.theme);
      assert.equal(await page.textContent('#msg'), '');
      assert.equal(await page.textContent('#locNote'), 'Now: ' + (o.root || '/Applications'));
      assert.equal(await page.evaluate(() => document.getElementById('drawer').hidden), false, 'the drawer stays open');
      await finish(s);
    });
  }

  // What set_settings answers, what the reload stores, and what the status line then says.
  const outcomes = [
    { name: 'accepted but not kept', click: 'input[name="chan"][value="early"]', answer: { value: null },
      stored: DEFAULTS, msg: NOT_SAVED, shown: DEFAULTS },
    { name: 'start at login refused', click: '#login', answer: { error: 'Permission denied (os error 13)' },
      stored: DEFAULTS, msg: 'Permission denied (os error 13)', shown: DEFAULTS },
    { name: 'another option refused', click: 'input[name="loc"][value="user"]', answer: { error: 'Permission denied (os error 13)' },
      stored: DEFAULTS, msg: NOT_SAVED, shown: DEFAULTS },
    { name: 'start at login kept despite an error', click: '#login', answer: { error: 'Disk hiccup.' },
      stored: { ...DEFAULTS, start_at_login: true }, msg: 'Disk hiccup.', shown: { ...DEFAULTS, start_at_login: true } },
  ];
  for (const o of outcomes) {
    test(`a setting ${o.name}`, async () => {
      const s = await openPage(env, {
        get_state: [{ value: snapshot(TOOLS) }, { value: snapshot(TOOLS, { settings: o.stored }) }],
        set_settings: [o.answer],
      });
      const { page } = s;
      await idle(page);
      await openDrawer(page);
      await page.click(o.click, { force: true });
      await settled(page, 2);
      await page.waitForFunction((m) => document.getElementById('msg').textContent === m, o.msg);
      assert.deepEqual(await controls(page), o.shown);
      await finish(s);
    });
  }

  // A change of install location forgets the failures in the folder chosen away from, and only those.
  test('choosing the home folder clears the failures of the Applications folder it explains', async () => {
    const tools = [app({ id: 'vantor', name: 'Vantor' }), app({ id: 'pasquen', name: 'Pasquen' })];
    const denied = 'Vantor could not be installed: the folder /Applications cannot be written (Permission denied). '
      + 'To install without admin rights, choose "Applications folder in my home folder" in Settings. Nothing was installed.';
    const checksum = 'The download of Pasquen does not match its signed checksum. Nothing was installed.';
    const home = { settings: { install_location: 'user' }, install_root: '/home/someone/Applications' };
    const s = await openPage(env, {
      get_state: [{ value: snapshot(tools) }, { value: snapshot(tools) }, { value: snapshot(tools, home) }],
      install: [{ value: [
        { id: 'vantor', ok: false, outcome: 'failed', message: denied },
        { id: 'pasquen', ok: false, outcome: 'failed', message: checksum },
      ] }],
      set_settings: [{ value: null }],
    });
    const { page } = s;
    await idle(page);
    await page.click('#go');
    await settled(page, 2);
    const states = async () => Object.fromEntries((await cards(page)).map((c) => [c.id, c.state]));
    assert.deepEqual(await states(), { vantor: 'failed', pasquen: 'failed' });
    await openDrawer(page);
    await page.click('input[name="loc"][value="user"]', { force: true });
    await settled(page, 3);
    assert.deepEqual(await states(), { vantor: 'not_installed', pasquen: 'failed' });
    await finish(s);
  });

  // The reload after a save fails: the controls keep the choice; an error of set_settings wins.
  const reloads = [
    { answer: { value: null }, msg: 'Could not start: The job stopped.' },
    { answer: { error: 'Could not write the settings.' }, msg: 'Could not write the settings.' },
  ];
  for (const r of reloads) {
    test(`a reload that fails after a save (${'error' in r.answer ? 'with' : 'without'} a save error)`, async () => {
      const s = await openPage(env, {
        get_state: [{ value: snapshot(TOOLS) }, { error: 'The job stopped.' }],
        set_settings: [r.answer],
      });
      const { page } = s;
      await idle(page);
      await openDrawer(page);
      await page.click('#auto', { force: true });
      await settled(page, 2);
      await page.waitForFunction((m) => document.getElementById('msg').textContent === m, r.msg);
      assert.equal(await page.isChecked('#auto'), true);
      assert.equal(await page.locator('#list .card').count(), 2, 'the last snapshot stays');
      await finish(s);
    });
  }

  test('a theme change shows once set_settings has answered, before the reload', async () => {
    const light = { ...DEFAULTS, theme: 'light' };
    const s = await openPage(env, {
      get_state: [{ value: snapshot(TOOLS) }, { hold: true }],
      set_settings: [{ hold: true }],
    });
    const { page, fake } = s;
    await idle(page);
    await openDrawer(page);
    await page.click('input[name="theme"][value="light"]', { force: true });
    await page.waitForFunction(() => window.__fake.held.length === 1);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await page.isChecked('input[name="theme"][value="light"]'), true);
    await fake.release('set_settings', { value: null });
    await page.waitForFunction(() => window.__fake.held.some((h) => h.command === 'get_state'));
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.isChecked('input[name="theme"][value="light"]'), true, 'no flick back during the reload');
    assert.equal(await page.textContent('#msg'), 'Updating the tool list…');
    await fake.release('get_state', { value: snapshot(TOOLS, { settings: light }) });
    await idle(page);
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.textContent('#msg'), '');
    await finish(s);
  });

  test('a group whose stored value is not offered shows no choice and is saved as its default', async () => {
    const odd = { ...DEFAULTS, channel: 'beta', theme: 'Dark', install_location: 'user' };
    const s = await openPage(env, {
      get_state: [{ value: snapshot(TOOLS, { settings: odd }) }, { value: snapshot(TOOLS) }],
      set_settings: [{ value: null }],
    });
    const { page, fake } = s;
    await idle(page);
    assert.deepEqual(await controls(page), { ...odd, channel: null, theme: null });
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark', 'an unknown theme means System');
    await openDrawer(page);
    await page.click('#auto', { force: true });
    await settled(page, 2);
    assert.deepEqual((await fake.calls('set_settings')).map((c) => c.args.settings),
      [{ ...DEFAULTS, keep_apps_updated: true, install_location: 'user' }]);
    await finish(s);
  });

  test('a snapshot without theme chooses System', async () => {
    const settings = { ...DEFAULTS };
    delete settings.theme;
    delete settings.start_at_login;
    const raw = { ...snapshot(TOOLS), settings };
    const s = await openPage(env, { get_state: [{ value: raw }] }, { colorScheme: 'light' });
    await idle(s.page);
    assert.deepEqual(await controls(s.page), { ...DEFAULTS });
    assert.equal(await s.page.getAttribute('html', 'data-theme'), 'light');
    await finish(s);
  });
});

describe("the drawer's check", () => {
  test('writes its result in the drawer and returns to the resting line after 8000 ms', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }] }, { clock: AT_3_07_PM });
    const { page } = s;
    await idle(page);
    await page.click('#open-settings');
    await page.clock.runFor(50);
    const resting = 'Check now for new tools and updates. This panel stays open.';
    assert.equal(await page.textContent('#settings-check-msg'), resting);
    await page.click('#check2');
    assert.deepEqual([await page.textContent('#check2'), await page.isDisabled('#check2')], ['Checking…', true]);
    await page.clock.runFor(799);
    assert.equal(await page.textContent('#check2'), 'Checking…');
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.getElementById('check2').textContent === 'Check for updates');
    assert.equal(await page.textContent('#settings-check-msg'),
      'Checked at 3:07 PM. 1 tool is ready to install or update, ticked in the list.');
    assert.equal(await page.textContent('#msg'), '');
    assert.equal(await page.evaluate(() => document.getElementById('drawer').hidden), false);
    await page.clock.runFor(8000);
    assert.equal(await page.textContent('#settings-check-msg'), resting);
    await finish(s);
  });
});

describe('help, sites and about', () => {
  test('the guide, the site list and the about line', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }] });
    const { page } = s;
    await idle(page);
    const guide = await page.$$eval('.help .guide li', (l) => l.map((x) => [x.textContent, [...x.querySelectorAll('b')].map((b) => b.textContent)]));
    assert.equal(guide.length, 5);
    assert.deepEqual(guide.map(([, bold]) => bold), [['Install selected', 'Select all', 'Clear selection'], ['Installed', 'Update available'], [],
      ['Check for updates'], []]);
    assert.equal(guide[0][0], 'Tick the tools you want and press Install selected. Every tool you do not have yet starts ticked; ' +
      'untick any you do not want, or use Select all and Clear selection.');
    const sites = await page.$$eval('.help .sites li', (l) => l.map((x) => [x.textContent,
      [...x.querySelectorAll('a')].map((a) => [a.href, a.hasAttribute('data-ext'), a.rel])]));
    const ext = (href) => [href, true, 'noopener noreferrer'];
    assert.deepEqual(sites, [
      ['Quillbeat website', [ext('https://quillbeat.app/')]],
      ['Privacy, in plain words', [ext('https://quillbeat.app/privacy')]],
      ['Vantor · support', [ext('https://vantor.app/'), ext('https://vantor.app/support')]],
      ['Mellic · support', [ext('https://mellic.app/'), ext('https://mellic.app/support')]],
      ['Pasquen', [ext('https://pasquen.torvish.app/')]],
      ['Torvish', [ext('https://torvish.app/')]],
    ]);
    await finish(s);
  });
});

describe('answers out of order', () => {
  const DARK = { ...DEFAULTS, theme: 'dark' };
  const LIGHT = { ...DEFAULTS, theme: 'light' };

  test("a check answering after a save's reload counts for nothing", async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot(TOOLS) }, { hold: true }, { hold: true }],
      set_settings: [{ value: null }],
    });
    const { page, fake } = s;
    await idle(page);
    await openDrawer(page);
    await page.click('#check2');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await page.click('input[name="theme"][value="dark"]', { force: true });
    await page.waitForFunction(() => window.__fake.held.length === 2);
    await fake.release('get_state', { value: snapshot(TOOLS, { settings: DARK }) }, true);
    await idle(page);
    assert.deepEqual([await controls(page), await page.getAttribute('html', 'data-theme')], [DARK, 'dark']);
    await fake.release('get_state', { value: snapshot(TOOLS) });
    await page.waitForFunction(() => document.getElementById('check2').textContent === 'Check for updates');
    assert.deepEqual([await controls(page), await page.getAttribute('html', 'data-theme')], [DARK, 'dark']);
    assert.match(await page.textContent('#settings-check-msg'), /^Checked at /);
    assert.deepEqual([await page.textContent('#msg'), await page.isDisabled('#check2')], ['', false]);
    await finish(s);
  });

  test('of two quick saves, the reload of the second decides, whichever answers first', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot(TOOLS) }, { hold: true }],
      set_settings: [{ value: null }],
    });
    const { page, fake } = s;
    await idle(page);
    await openDrawer(page);
    await page.click('input[name="theme"][value="light"]', { force: true });
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await page.click('input[name="theme"][value="dark"]', { force: true });
    await page.waitForFunction(() => window.__fake.held.length === 2);
    await fake.release('get_state', { value: snapshot(TOOLS, { settings: DARK }) }, true);
    await idle(page);
    await fake.release('get_state', { value: snapshot(TOOLS, { settings: LIGHT }) });
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    assert.deepEqual((await fake.calls('set_settings')).map((c) => c.args.settings.theme), ['light', 'dark']);
    assert.deepEqual([await controls(page), await page.getAttribute('html', 'data-theme')], [DARK, 'dark']);
    assert.equal(await page.textContent('#msg'), '');
    await finish(s);
  });
});

describe('options before a snapshot is held', () => {
  const OPTIONS = '#auto, #login, input[name="theme"], input[name="chan"], input[name="loc"]';
  const usable = (page) => page.$$eval(OPTIONS, (inputs) => inputs.map((i) => !i.disabled));

  // How the first load goes: still on its way, or failed (the fallback snapshot shows).
  const firsts = [
    { name: 'while the first load is on its way', first: { hold: true } },
    { name: 'after a failed first load', first: { error: 'The job stopped.' } },
  ];
  for (const f of firsts) {
    test(`cannot be changed ${f.name}`, async () => {
      const s = await openPage(env, { get_state: [f.first, { value: snapshot(TOOLS) }], set_settings: [{ value: null }] });
      const { page, fake } = s;
      if (f.first.hold) await page.waitForFunction(() => window.__fake.held.length === 1);
      else await idle(page);
      await openDrawer(page);
      assert.deepEqual(await usable(page), Array(9).fill(false));
      for (const selector of ['#auto', '#login', 'input[name="chan"][value="early"]', 'input[name="theme"][value="light"]']) {
        await page.click(selector, { force: true });
      }
      await page.click('.switch-row b', { force: true });
      assert.deepEqual(await fake.calls('set_settings'), []);
      if (f.first.hold) await fake.release('get_state', { value: snapshot(TOOLS) });
      else await page.click('#check2');
      await page.waitForFunction(() => !document.getElementById('auto').disabled);
      assert.deepEqual(await usable(page), Array(9).fill(true));
      await page.click('#auto', { force: true });
      await settled(page, f.first.hold ? 2 : 3);
      assert.deepEqual((await fake.calls('set_settings')).map((c) => c.args.settings), [{ ...DEFAULTS, keep_apps_updated: true }]);
      await finish(s);
    });
  }
});

describe('messages while a panel is open', () => {
  // Where the message comes from, and which panel is open meanwhile.
  const cases = [
    { name: 'a refused link in the drawer', panel: 'drawer', text: 'That is not a plain https address.',
      act: (page) => page.click('.sites a[href="https://quillbeat.app/privacy"]') },
    { name: 'a setting that could not be saved', panel: 'drawer', text: NOT_SAVED,
      act: (page) => page.click('input[name="chan"][value="early"]', { force: true }) },
    { name: 'a refused link in the details panel', panel: 'info', text: 'That is not a plain https address.',
      act: async (page) => {
        await page.keyboard.press('Escape');
        await page.click('#list .card[data-id="vantor"] .more');
        await page.waitForSelector('#info-body .details a');
        await page.click('#info-body .details a');
      } },
  ];
  for (const c of cases) {
    test(`${c.name} is shown and announced in the open panel, and stays in the status line`, async () => {
      const s = await openPage(env, {
        get_state: [{ value: snapshot([{ ...TOOLS[0], has_info: true }, TOOLS[1]]) }],
        set_settings: [{ value: null }],
        open_link: [{ error: 'That is not a plain https address.' }],
        app_info: [{ value: { version: '1.2.0', released: '2024-05-01', notes: [], needs: 'macOS 13', platforms: [],
          site: 'https://vantor.app/' } }],
      });
      const { page } = s;
      await idle(page);
      await openDrawer(page);
      await c.act(page);
      await page.waitForFunction((t) => document.getElementById('msg').textContent === t, c.text);
      await idle(page);
      const seen = await page.evaluate((id) => {
        const line = document.querySelector('#' + id + ' .panel-msg');
        const box = line.getBoundingClientRect();
        const top = document.elementFromPoint(box.left + 4, box.top + box.height / 2);
        return {
          text: line.textContent, role: line.getAttribute('role'), live: line.getAttribute('aria-live'),
          inert: Boolean(line.closest('[inert]')), onTop: line.contains(top),
          inView: box.bottom <= innerHeight && box.height > 0,
          statusLine: document.getElementById('msg').parentElement.id,
        };
      }, c.panel);
      assert.deepEqual(seen, { text: c.text, role: 'status', live: 'polite', inert: false, onTop: true, inView: true, statusLine: 'shell' });
      await page.keyboard.press('Escape');
      await page.waitForFunction((id) => document.getElementById(id).hidden, c.panel);
      assert.deepEqual([await page.textContent('#msg'), await page.textContent('#' + c.panel + ' .panel-msg')], [c.text, '']);
      await finish(s);
    });
  }
});
