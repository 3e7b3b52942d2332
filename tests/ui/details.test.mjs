// The details panel and the site links: app_info with its token, the three layouts, focus given
// back, and every external link handed to open_link.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { app, forEachCase, idle, openPage, snapshot, useBrowser } from './harness.mjs';

const env = useBrowser();
const TOOLS = [
  app({ id: 'vantor', name: 'Vantor', has_info: true }),
  app({ id: 'mellic', name: 'Mellic', has_info: true, status: 'up_to_date', installed: '1.2.0' }),
];

function details(fields = {}) {
  return {
    version: '1.2.0', released: '2024-05-01', notes: ['Faster search.', 'Fewer clicks.'], needs: 'macOS 13 or later',
    platforms: ['macOS 13', 'macOS 14'], site: 'https://vantor.app/releases', support: 'https://vantor.app/support', ...fields,
  };
}

const CLEAN = { errors: [], problems: [], foreign: [] };

async function finish(session) {
  assert.deepEqual(await session.close(), CLEAN);
}

function panel(page) {
  return page.evaluate(() => {
    const info = document.getElementById('info');
    return {
      hidden: info.hidden,
      title: document.getElementById('info-title').textContent,
      body: document.getElementById('info-body').textContent,
      facts: [...info.querySelectorAll('.fact')].map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent]),
    };
  });
}

async function openMore(page, id) {
  await page.click(`#list .card[data-id="${id}"] .more`);
  await page.waitForFunction(() => document.getElementById('info').classList.contains('open'));
}

describe('details', () => {
  test('shows Loading…, then the release, the facts and the links; closing gives the focus back', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], app_info: [{ hold: true }] });
    const { page, fake } = s;
    await idle(page);
    await openMore(page, 'vantor');
    assert.deepEqual(await panel(page), { hidden: false, title: 'Vantor', body: 'Loading…', facts: [] });
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('shell').inert]), ['close-info', true]);
    assert.deepEqual((await fake.calls('app_info')).map((c) => c.args), [{ id: 'vantor' }]);
    await fake.release('app_info', { value: details({ notes: ['Faster search.', '<b>Bold</b> claims.'] }) });
    await page.waitForSelector('#info-body .details');
    const shown = await page.evaluate(() => ({
      version: document.querySelector('#info-body .version-line').textContent,
      heading: document.querySelector('#info-body h3').textContent,
      notes: [...document.querySelectorAll('#info-body .notes li')].map((li) => li.textContent),
      markup: document.querySelectorAll('#info-body .notes b').length,
      links: [...document.querySelectorAll('#info-body a')].map((a) => [a.textContent, a.getAttribute('href'), a.hasAttribute('data-ext'), a.rel]),
    }));
    assert.deepEqual(shown, {
      version: 'Version 1.2.0 · 2024-05-01',
      heading: 'What is in this release',
      notes: ['Faster search.', '<b>Bold</b> claims.'],
      markup: 0,
      links: [['vantor.app/releases', 'https://vantor.app/releases', true, 'noopener noreferrer'],
        ['vantor.app/support', 'https://vantor.app/support', true, 'noopener noreferrer']],
    });
    assert.deepEqual((await panel(page)).facts, [['Needs', 'macOS 13 or later'], ['Built for', 'macOS 13, macOS 14'],
      ['Website', 'vantor.app/releases'], ['Support', 'vantor.app/support']]);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('info').hidden && document.getElementById('scrim').hidden);
    assert.deepEqual(await page.evaluate(() => [document.activeElement.closest('.card')?.dataset.id, document.activeElement.className,
      document.getElementById('shell').inert]), ['vantor', 'more icon-btn', false]);
    await finish(s);
  });

  // Which addresses the details carry, and which facts are then listed.
  const facts = [
    { fields: {}, terms: ['Needs', 'Built for', 'Website', 'Support'] },
    { fields: { site: null, support: null }, terms: ['Needs', 'Built for'] },
    { fields: { support: null }, terms: ['Needs', 'Built for', 'Website'] },
    { fields: { site: undefined }, terms: ['Needs', 'Built for', 'Support'] },
  ];
  test('the facts list holds Website and Support only when the details give them', async () => {
    const report = await forEachCase(env, facts,
      (f) => ({ table: { get_state: [{ value: snapshot(TOOLS) }], app_info: [{ value: details(f.fields) }] } }),
      async ({ page }, f) => {
        await idle(page);
        await openMore(page, 'vantor');
        await page.waitForSelector('#info-body .details');
        assert.deepEqual((await panel(page)).facts.map(([term]) => term), f.terms, JSON.stringify(f.fields));
      });
    assert.deepEqual(report, CLEAN);
  });

  test('a refusal shows the message and "Nothing was changed."', async () => {
    const refusal = "The tool's signed details are missing or invalid. Refused.";
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], app_info: [{ error: refusal }] });
    const { page } = s;
    await idle(page);
    await openMore(page, 'mellic');
    await page.waitForSelector('#info-body .nothing');
    assert.deepEqual(await page.$$eval('#info-body p', (p) => p.map((x) => [x.className, x.textContent])),
      [['note', refusal], ['nothing', 'Nothing was changed.']]);
    assert.equal((await panel(page)).title, 'Mellic');
    await finish(s);
  });

  test('a click on the scrim closes the panel and not the drawer', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], app_info: [{ value: details() }] });
    const { page } = s;
    await idle(page);
    await openMore(page, 'vantor');
    await page.mouse.click(20, 300);
    await page.waitForFunction(() => document.getElementById('info').hidden);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('scrim').hidden, document.getElementById('drawer').hidden,
      document.getElementById('open-settings').getAttribute('aria-expanded')]), [true, true, 'false']);
    await finish(s);
  });
});

describe('the token', () => {
  // The order of the steps; each answer is released by tool id.
  const scenarios = [
    { name: 'closing before the answer drops it, and opening again asks again',
      steps: ['open vantor', 'close', 'release vantor', 'check hidden', 'open vantor', 'check loading', 'release vantor', 'check vantor'],
      calls: ['vantor', 'vantor'] },
    { name: 'opening B while A is on its way shows only B (A answers first)',
      steps: ['open vantor', 'close', 'open mellic', 'release vantor', 'check loading', 'release mellic', 'check mellic'],
      calls: ['vantor', 'mellic'] },
    { name: 'opening B while A is on its way shows only B (B answers first)',
      steps: ['open vantor', 'close', 'open mellic', 'release mellic', 'check mellic', 'release vantor', 'check mellic'],
      calls: ['vantor', 'mellic'] },
  ];
  for (const sc of scenarios) {
    test(sc.name, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], app_info: [{ hold: true }] });
      const { page, fake } = s;
      await idle(page);
      const held = new Map();
      for (const step of sc.steps) {
        const [verb, id] = step.split(' ');
        if (verb === 'open') {
          await openMore(page, id);
          await page.waitForFunction((n) => window.__fake.held.length === n, held.size + 1);
          held.set(id, true);
        } else if (verb === 'close') {
          await page.click('#close-info');
        } else if (verb === 'release') {
          const index = await page.evaluate((i) => window.__fake.held.findIndex((h) => h.args.id === i), id);
          await page.evaluate(([i, value]) => {
            const [call] = window.__fake.held.splice(i, 1);
            call.resolve(value);
          }, [index, details({ version: id === 'vantor' ? '1.2.0' : '7.0.0' })]);
          held.delete(id);
          await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
        } else if (id === 'hidden') {
          await page.waitForFunction(() => document.getElementById('info').hidden);
          assert.equal(await page.locator('#info-body .details').count(), 0, step);
        } else if (id === 'loading') {
          assert.equal((await panel(page)).body, 'Loading…', step);
        } else {
          await page.waitForSelector('#info-body .details');
          const p = await panel(page);
          const title = id === 'vantor' ? 'Vantor' : 'Mellic';
          const version = id === 'vantor' ? 'Version 1.2.0 · 2024-05-01' : 'Version 7.0.0 · 2024-05-01';
          assert.deepEqual([p.title, await page.textContent('#info-body .version-line')], [title, version], step);
        }
      }
      assert.deepEqual((await fake.calls('app_info')).map((c) => c.args.id), sc.calls);
      await finish(s);
    });
  }
});

describe('site links', () => {
  // Where the link is, what open_link answers, and what the status line then says.
  const links = [
    { where: 'details', selector: '#info-body a[href="https://vantor.app/releases"]', answer: { value: null },
      url: 'https://vantor.app/releases', msg: '' },
    { where: 'details', selector: '#info-body a[href="https://vantor.app/support"]', answer: { error: 'That address is not one of the Quillbeat sites.' },
      url: 'https://vantor.app/support', msg: 'That address is not one of the Quillbeat sites.' },
    { where: 'drawer', selector: '.sites a[href="https://pasquen.torvish.app/"]', answer: { value: null },
      url: 'https://pasquen.torvish.app/', msg: '' },
    { where: 'drawer', selector: '.sites a[href="https://quillbeat.app/privacy"]', answer: { error: 'That is not a plain https address.' },
      url: 'https://quillbeat.app/privacy', msg: 'That is not a plain https address.' },
  ];
  for (const l of links) {
    test(`a ${l.where} link ${'error' in l.answer ? 'that is refused' : 'that is opened'}`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(TOOLS) }], app_info: [{ value: details() }], open_link: [l.answer] });
      const { page, fake, context } = s;
      await idle(page);
      if (l.where === 'details') {
        await openMore(page, 'vantor');
        await page.waitForSelector('#info-body .details');
      } else {
        await page.click('#open-settings');
        await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
      }
      const before = page.url();
      await page.click(l.selector);
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'open_link'));
      await page.waitForFunction((m) => document.getElementById('msg').textContent === m, l.msg);
      await page.click(l.selector, { button: 'middle' });
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === 'open_link').length === 1);
      assert.deepEqual((await fake.calls('open_link')).map((c) => c.args), [{ url: l.url }]);
      assert.equal(page.url(), before, 'the window stays on its page');
      assert.equal(context.pages().length, 1, 'no other window opened');
      assert.equal(await page.evaluate((w) => !document.getElementById(w === 'details' ? 'info' : 'drawer').hidden, l.where), true);
      await finish(s);
    });
  }
});
