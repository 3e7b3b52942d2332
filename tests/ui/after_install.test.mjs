// What a card says once its install is over and the list has been read again, where no tool is made
// for this computer, and sizes that keep their number and unit on one line.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { app, cards, idle, openPage, snapshot, useBrowser } from './harness.mjs';

const env = useBrowser();
const MB = 1048576;
const CLEAN = { errors: [], problems: [], foreign: [] };
const UPDATED = { id: 'mellic', ok: true, message: 'Mellic is up to date.', outcome: 'updated' };

const mellic = (fields) => app({ id: 'mellic', name: 'Mellic', size: 2 * MB, ...fields });
const BEFORE = mellic({ status: 'update_available', installed: '2.4.0', latest: '2.4.1' });

// Presses "Check for updates" and waits for the check to end.
async function check(page) {
  await page.click('#check');
  await page.waitForFunction(() => document.getElementById('check').textContent === 'Check for updates'
    && !document.getElementById('check').disabled);
  await idle(page);
}

describe('a card after its install and a later reload', () => {
  // Each row: what the reload right after the update of Mellic from 2.4.0 to 2.4.1 says, and the card.
  const rows = [
    { name: 'the update is in place', reload: mellic({ status: 'up_to_date', installed: '2.4.1', latest: '2.4.1' }),
      card: { state: 'up_to_date', badge: 'Installed just now', line: 'Version 2.4.1', ticked: false } },
    { name: 'a newer version was left in place', reload: mellic({ status: 'newer_installed', installed: '2.5.0', latest: '2.4.1' }),
      card: { state: 'done', badge: 'Updated just now', line: null, ticked: false } },
    { name: 'the list still offers the version installed', reload: BEFORE,
      card: { state: 'done', badge: 'Updated just now', line: null, ticked: false } },
    { name: 'the list already offers more', reload: mellic({ status: 'update_available', installed: '2.4.1', latest: '2.4.2' }),
      card: { state: 'update_available', badge: 'Update available', line: '2.4.1 to 2.4.2', ticked: false } },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const s = await openPage(env, {
        get_state: [{ value: snapshot([BEFORE]) }, { value: snapshot([row.reload]) }],
        install: [{ value: [UPDATED] }],
      });
      await idle(s.page);
      await s.page.click('#go');
      await s.page.waitForFunction(() => document.getElementById('msg').textContent.includes('Mellic is up to date.'));
      await idle(s.page);
      const [shown] = await cards(s.page);
      assert.deepEqual({ state: shown.state, badge: shown.badge, line: shown.line, ticked: shown.ticked }, row.card);
      assert.deepEqual(await s.close(), CLEAN);
    });
  }

  // Each row: what a check after the install and its reload finds; the card must say what the list says.
  const later = [
    { name: 'removed by hand', check: mellic({ status: 'not_installed', installed: null, latest: '2.4.1' }),
      card: { state: 'not_installed', badge: 'Not installed', line: 'Version 2.4.1', ticked: true } },
    { name: 'an older version put back', check: BEFORE,
      card: { state: 'update_available', badge: 'Update available', line: '2.4.0 to 2.4.1', ticked: true } },
    { name: 'a newer version put in place', check: mellic({ status: 'newer_installed', installed: '2.5.0', latest: '2.4.1' }),
      card: { state: 'newer_installed', badge: 'Installed', line: 'Version 2.5.0 is newer', ticked: false } },
    { name: 'still in place', check: mellic({ status: 'up_to_date', installed: '2.4.1', latest: '2.4.1' }),
      card: { state: 'up_to_date', badge: 'Installed just now', line: 'Version 2.4.1', ticked: false } },
  ];
  test('a later check that contradicts the install shows what the list says', async () => {
    for (const row of later) {
      const s = await openPage(env, {
        get_state: [{ value: snapshot([BEFORE]) }, { value: snapshot([mellic({ status: 'up_to_date', installed: '2.4.1', latest: '2.4.1' })]) },
          { value: snapshot([row.check]) }],
        install: [{ value: [UPDATED] }],
      });
      const { page } = s;
      await idle(page);
      await page.click('#go');
      await page.waitForFunction(() => document.getElementById('msg').textContent.includes('Mellic is up to date.'));
      await idle(page);
      await check(page);
      const [shown] = await cards(page);
      assert.deepEqual({ state: shown.state, badge: shown.badge, line: shown.line, ticked: shown.ticked }, row.card, row.name);
      assert.equal(await page.textContent('#dock-text'), row.card.ticked ? '1 selected, 2.0 MB to download' : 'Nothing selected', row.name);
      assert.deepEqual(await s.close(), CLEAN);
    }
  });

  test('"Updated just now" gives way to the update that a later check finds', async () => {
    const s = await openPage(env, {
      get_state: [
        { value: snapshot([BEFORE]) },
        { value: snapshot([mellic({ status: 'up_to_date', installed: '2.4.1', latest: '2.4.1' })]) },
        { value: snapshot([mellic({ status: 'update_available', installed: '2.4.1', latest: '2.4.2' })], { settings: { channel: 'early' } }) },
      ],
      install: [{ value: [UPDATED] }],
    });
    const { page } = s;
    await idle(page);
    await page.click('#go');
    await page.waitForFunction(() => document.getElementById('msg').textContent.includes('Mellic is up to date.'));
    await idle(page);
    assert.deepEqual((await cards(page)).map((c) => [c.state, c.badge, c.line]), [['up_to_date', 'Installed just now', 'Version 2.4.1']]);
    await check(page);
    assert.deepEqual(await cards(page), [
      { id: 'mellic', state: 'update_available', badge: 'Update available', line: '2.4.1 to 2.4.2', ticked: true, enabled: true },
    ]);
    assert.equal(await page.textContent('#summary'), '1 update available');
    assert.deepEqual(await s.close(), CLEAN);
  });
});

describe('a computer the tools are not made for', () => {
  const NO_PACKAGE = 'Version 3.1.0 has no package for linux x64.';
  const REFUSED = "The app's signed manifest is missing, unsigned or invalid. Refused.";
  const NOT_MADE = 'These tools are not made for this computer yet: they run on Windows and macOS.';
  const tools = [
    app({ id: 'vantor', name: 'Vantor', status: 'unavailable', error: NO_PACKAGE }),
    app({ id: 'mellic', name: 'Mellic', status: 'unavailable', error: 'Version 2.4.1 has no package for linux x64.' }),
    app({ id: 'quenby', name: 'Quenby', status: 'unavailable', error: REFUSED }),
  ];
  // Each row: the snapshot's platform, the summary line and the cards' notes.
  const rows = [
    // Only the reason the summary gives is left off the cards; any other stays.
    { platform: 'linux x86_64', summary: NOT_MADE, notes: [null, null, REFUSED] },
    { platform: 'macos aarch64', summary: 'Nothing installed yet. Tick the tools you want.',
      notes: [NO_PACKAGE, 'Version 2.4.1 has no package for linux x64.', REFUSED] },
  ];
  for (const row of rows) {
    test(`on ${row.platform} the summary says ${row.notes[0] === null ? 'once why nothing can be ticked' : 'nothing of it'}`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(tools, { platform: row.platform }) }] });
      await idle(s.page);
      assert.equal(await s.page.textContent('#summary'), row.summary);
      const shown = await s.page.$$eval('#list .card', (items) => items.map((c) => [
        c.querySelector('.badge').textContent, c.querySelector('.note')?.textContent ?? null, c.querySelector('.pick').disabled,
      ]));
      assert.deepEqual(shown, row.notes.map((note) => ['Unavailable', note, true]));
      assert.equal(await s.page.textContent('#dock-text'), 'Nothing selected');
      assert.deepEqual(await s.close(), CLEAN);
    });
  }
});

describe('sizes', () => {
  // Whether every size in the element's text lies on one line, however narrow the element.
  function sizesWhole(page, selector) {
    return page.$eval(selector, (node) => {
      const pieces = [];
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let at = 0, piece = walker.nextNode(); piece; piece = walker.nextNode()) {
        pieces.push({ piece, from: at, to: at + piece.data.length });
        at += piece.data.length;
      }
      // The text node and offset of a character position; `end` takes a piece's end before the next's start.
      const point = (index, end) => {
        const found = pieces.find(({ from, to }) => (end ? from < index && index <= to : from <= index && index < to));
        return [found.piece, index - found.from];
      };
      const text = node.textContent;
      const lines = [...text.matchAll(/\d+(?:\.\d+)? [KM]B/g)].map((match) => {
        const range = document.createRange();
        range.setStart(...point(match.index, false));
        range.setEnd(...point(match.index + match[0].length, true));
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        return [match[0], tops.size];
      });
      return { text, lines };
    });
  }

  test('a size never breaks between its number and its unit: card, tool bar and dock', async () => {
    const s = await openPage(env, {
      get_state: [{ value: snapshot([app({ id: 'vantor', name: 'Vantor', size: 200 * MB }), app({ id: 'orlend', name: 'Orlend', size: 3 * MB })]) }],
      install: [{ hold: true }],
    });
    const { page, fake } = s;
    await idle(page);
    // Every element that shows a size made as narrow as it can be: each space is a place to break.
    await page.addStyleTag({ content: '.size, .bar-label, #dock-text { display: inline-block; width: 1px; }' });
    const card = '#list .card[data-id="vantor"] .size';
    assert.deepEqual(await sizesWhole(page, card), { text: '200 MB download', lines: [['200 MB', 1]] });
    assert.deepEqual(await sizesWhole(page, '#dock-text'), { text: '2 selected, 203 MB to download', lines: [['203 MB', 1]] });
    await page.click('#go');
    await page.waitForFunction(() => window.__fake.held.length === 1);
    await fake.emit('install-phase', { id: 'vantor', phase: `downloading ${MB} ${200 * MB}` });
    assert.deepEqual(await sizesWhole(page, '#list .card[data-id="vantor"] .bar-label'),
      { text: '1.0 MB of 200 MB (0%)', lines: [['1.0 MB', 1], ['200 MB', 1]] });
    assert.deepEqual(await sizesWhole(page, '#dock-text'),
      { text: 'Installing 1 of 2, 1.0 MB of 203 MB', lines: [['1.0 MB', 1], ['203 MB', 1]] });
    await fake.release('install', { value: [] });
    await idle(page);
    assert.deepEqual(await s.close(), CLEAN);
  });
});
