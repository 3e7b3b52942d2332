// The real program against the signed demo catalogue, driven through WebKitWebDriver: the list, the
// details panel, link opening through a stand-in opener, and a setting that survives a restart.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startDemoServer } from './demo_catalogue.mjs';
import { freshHome, programIdentity, startSession } from './webdriver.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let demo;
let home;
let opened;
let env;

before(async () => {
  demo = await startDemoServer();
  home = freshHome();
  // A stand-in for xdg-open that records the address it was given.
  const bin = path.join(home.HOME, 'bin');
  opened = path.join(home.HOME, 'opened.txt');
  mkdirSync(bin);
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  env = { ...home, PATH: `${bin}:${process.env.PATH}` };
});

after(() => demo?.stop());

// The cards once the list is drawn; a list that could not be loaded ends the wait with its text.
const cardsDrawn = `const empty = document.querySelector('#list .empty');
  if (empty && !document.querySelector('[data-busy]')) return [{ error: empty.textContent }];
  const cards = [...document.querySelectorAll('#list li.card')];
  if (!cards.length || document.querySelector('[data-busy]')) return null;
  return cards.map((card) => ({ id: card.dataset.id, state: card.dataset.state, text: card.textContent,
                                more: !!card.querySelector('[data-action="more"]') }));`;

test('the list shows one card per enabled tool with its status and note', async () => {
  const session = await startSession({ env });
  try {
    const cards = await session.waitFor(cardsDrawn, { timeout: 60000 });
    assert.deepEqual(
      cards.map((card) => card.id),
      ['vantor', 'mellic', 'pasquen', 'torvish', 'quenby'],
    );
    assert.ok(cards.every((card) => card.state === 'unavailable'));
    // No tool has a package for this computer: the summary says so once, the cards do not repeat it.
    assert.equal(await session.execute(`return document.getElementById('summary').textContent;`),
      'These tools are not made for this computer yet: they run on Windows and macOS.');
    assert.doesNotMatch(cards[0].text, /has no package/);
    assert.match(cards[4].text, /The app's signed manifest is missing, unsigned or invalid\. Refused\./);
    assert.deepEqual(
      cards.map((card) => card.more),
      [true, true, true, false, true],
      'torvish has no details',
    );
    await session.screenshot('catalogue-list');
  } finally {
    await session.end();
  }
});

test('details open with the signed details; a listed link reaches the opener, another is refused', async () => {
  const session = await startSession({ env });
  try {
    await session.waitFor(cardsDrawn, { timeout: 60000 });
    await session.click(await session.find('li.card[data-id="vantor"] [data-action="more"]'));
    const body = await session.waitFor(
      `const body = document.getElementById('info-body');
       return body.querySelector('.details') ? body.textContent : null;`,
    );
    assert.match(body, /Version 3\.1\.0 · 2026-11-16/);
    assert.match(body, /Starts faster on large folders\./);
    assert.match(body, /vantor\.app\/support/);
    assert.equal(await session.execute(`return document.getElementById('info-title').textContent;`), 'Vantor');

    await session.click(await session.find('#info-body a[href="https://vantor.app/support"]'));
    const written = () => existsSync(opened) && readFileSync(opened, 'utf8').endsWith('\n');
    for (const deadline = Date.now() + 10000; !written() && Date.now() < deadline; ) await sleep(50);
    assert.equal(readFileSync(opened, 'utf8'), 'https://vantor.app/support\n');
    assert.match(await session.url(), /index\.html$/, 'the window did not navigate');

    await session.execute(`const link = document.createElement('a');
      link.href = 'https://example.com/'; link.dataset.ext = ''; link.id = 'elsewhere'; link.textContent = 'x';
      document.getElementById('info-body').append(link);`);
    await session.click(await session.find('#elsewhere'));
    const status = await session.waitFor(`return document.getElementById('msg').textContent || null;`);
    assert.equal(status, 'That address is not one of the Quillbeat sites.');
    assert.equal(readFileSync(opened, 'utf8'), 'https://vantor.app/support\n');
    await session.screenshot('catalogue-details');
  } finally {
    await session.end();
  }
});

test('a settings change is written to settings.json and still shown after a restart', async () => {
  const first = await startSession({ env });
  try {
    await first.waitFor(cardsDrawn, { timeout: 60000 });
    await first.click(await first.find('#open-settings'));
    // Once the drawer has slid in: a click while it moves may land where the option is not yet.
    await first.waitFor(`const d = document.getElementById('drawer');
      return d.classList.contains('open') && d.getAnimations().every((a) => a.playState !== 'running');`);
    await first.click(await first.find('#theme input[value="light"]'));
    await first.waitFor(cardsDrawn, { timeout: 60000 });
  } finally {
    await first.end();
  }
  const stored = readFileSync(path.join(home.XDG_DATA_HOME, programIdentity().identifier, 'settings.json'), 'utf8');
  assert.equal(
    stored,
    '{\n  "keep_apps_updated": false,\n  "channel": "stable",\n  "install_location": "system",\n' +
      '  "start_at_login": false,\n  "theme": "light"\n}',
  );

  const second = await startSession({ env });
  try {
    await second.waitFor(cardsDrawn, { timeout: 60000 });
    assert.equal(await second.execute(`return document.querySelector('#theme input:checked').value;`), 'light');
    assert.equal(await second.execute(`return document.documentElement.dataset.theme;`), 'light');
  } finally {
    await second.end();
  }
});
