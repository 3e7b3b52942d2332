// The look: theme switching, the narrow layout, reduced motion, tiles and icons, the pictures
// themselves, the page files' script rules, accessibility (axe-core) and screenshots to look at.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { inflateSync } from 'node:zlib';
import { app, ARTIFACTS, forEachCase, idle, openPage, pageScripts, snapshot, UI_DIR, useBrowser } from './harness.mjs';

const env = useBrowser();
const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const MB = 1048576;

const CLEAN = { errors: [], problems: [], foreign: [] };

async function finish(session) {
  assert.deepEqual(await session.close(), CLEAN);
}

// Waits until every transition and finite animation on the page has ended, so that a panel is checked
// and pictured where it comes to rest, however slowly the machine draws.
async function settled(page) {
  await page.waitForFunction(() => document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect.getComputedTiming().iterations === Infinity));
}

const ALL = [
  app({ id: 'vantor', name: 'Vantor', summary: 'Finds anything on your Mac in a blink.', has_info: true, size: 4.2 * MB }),
  app({ id: 'mellic', name: 'Mellic', summary: 'Charts your disk use as it changes.', status: 'update_available', installed: '2.0.1', latest: '2.1.0', size: 18 * MB, has_info: true }),
  app({ id: 'orlend', name: 'Orlend', summary: 'Plain notes that stay out of your way.', status: 'up_to_date', installed: '1.4.0', latest: '1.4.0', has_info: true }),
  app({ id: 'pasquen', name: 'Pasquen', summary: 'Keeps your windows in tidy places.', status: 'newer_installed', installed: '3.1.0', latest: '3.0.0' }),
  app({ id: 'torvish', name: 'Torvish', summary: 'Watches the weather for your trips.', status: 'unavailable', error: 'Version 0.9.0 has no package for windows x86_64.' }),
  app({ id: 'quenby', name: 'Quenby', summary: 'Packs folders into neat archives.', size: 700 * 1024 }),
];

describe('theme', () => {
  // The computer's preference, the stored theme, and the look the page takes.
  const cases = [
    { scheme: 'dark', stored: 'system', look: 'dark' },
    { scheme: 'light', stored: 'system', look: 'light' },
    { scheme: 'dark', stored: 'light', look: 'light' },
    { scheme: 'light', stored: 'dark', look: 'dark' },
    { scheme: 'light', stored: 'sepia', look: 'light' },
    { scheme: 'dark', stored: '', look: 'dark' },
  ];
  const BACKGROUND = { dark: 'rgb(15, 18, 32)', light: 'rgb(243, 244, 249)' };
  const FLIP = { dark: 'light', light: 'dark' };
  test('the page follows the computer in System mode and keeps a forced theme', async () => {
    const report = await forEachCase(env, cases,
      (c) => ({ table: { get_state: [{ value: snapshot(ALL, { settings: { theme: c.stored } }) }] }, options: { colorScheme: c.scheme } }),
      async ({ page }, c) => {
        await idle(page);
        const look = () => page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor]);
        const label = JSON.stringify(c);
        assert.deepEqual(await look(), [c.look, BACKGROUND[c.look]], label);
        await page.emulateMedia({ colorScheme: FLIP[c.scheme] });
        // The change event comes with a later rendering update: give it up to two seconds.
        const following = c.stored !== 'light' && c.stored !== 'dark';
        const now = following ? FLIP[c.scheme] : c.look;
        for (let i = 0; i < 40 && (await look())[0] !== FLIP[c.scheme]; i += 1) {
          await new Promise((done) => setTimeout(done, 50));
        }
        assert.deepEqual(await look(), [now, BACKGROUND[now]], label + ' after the computer changed');
      });
    assert.deepEqual(report, CLEAN);
  });

  // A computer that states no colour preference at all (Chromium always states one), and a host
  // without media queries.
  const silent = [
    { name: 'no preference', script: () => {
      const real = window.matchMedia.bind(window);
      window.matchMedia = (q) => (q.includes('prefers-color-scheme')
        ? { matches: false, media: q, addEventListener() {}, removeEventListener() {} } : real(q));
    } },
    { name: 'no media queries', script: () => { window.matchMedia = undefined; } },
  ];
  for (const c of silent) {
    test(`a computer with ${c.name} gets the dark look in System mode`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] }, { colorScheme: 'light', before: [c.script] });
      await idle(s.page);
      assert.equal(await s.page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      await finish(s);
    });
  }

  test('the theme is set before the page is first drawn', async () => {
    const s = await openPage(env, { get_state: [{ hold: true }] }, { colorScheme: 'light' });
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await finish(s);
  });

  test('the light theme uses the darker inks', async () => {
    const inks = (page) => page.evaluate(() => {
      const css = getComputedStyle(document.documentElement);
      return ['--cta', '--cta-text', '--accent-ink', '--ok-ink', '--warn-ink'].map((v) => css.getPropertyValue(v).trim());
    });
    const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] }, { colorScheme: 'light' });
    await idle(s.page);
    assert.deepEqual(await inks(s.page), ['#c2410c', '#fff', '#b23a08', '#14754b', '#8f5200']);
    await s.page.emulateMedia({ colorScheme: 'dark' });
    await s.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await inks(s.page), ['#ff9f45', '#1b1204', '#ff9f45', '#5fd39a', '#ffc857']);
    await finish(s);
  });
});

describe('layout', () => {
  // Window width, the card's columns, and where the status column sits.
  const widths = [
    { width: 640, columns: 3, statusBelow: true, heading: '24px', grooves: 'none' },
    { width: 641, columns: 4, statusBelow: false, heading: '28px', grooves: 'block' },
    { width: 900, columns: 4, statusBelow: false, heading: '28px', grooves: 'block' },
  ];
  for (const w of widths) {
    test(`at ${w.width}px the card has ${w.columns} columns`, async () => {
      const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] }, { viewport: { width: w.width, height: 660 } });
      const { page } = s;
      await idle(page);
      const seen = await page.evaluate(() => {
        const card = document.querySelector('#list .card[data-id="mellic"]');
        const grid = card.querySelector('.card-in');
        const text = card.querySelector('.text').getBoundingClientRect();
        const status = card.querySelector('.status').getBoundingClientRect();
        return {
          columns: getComputedStyle(grid).gridTemplateColumns.split(' ').length,
          statusBelow: status.top >= text.bottom - 0.5 && Math.abs(status.left - text.left) < 0.5,
          heading: getComputedStyle(document.querySelector('.hero h1')).fontSize,
          grooves: getComputedStyle(document.getElementById('shell'), '::before').display,
        };
      });
      assert.deepEqual(seen, { columns: w.columns, statusBelow: w.statusBelow, heading: w.heading, grooves: w.grooves });
      await finish(s);
    });
  }

  test('the window at its smallest size keeps the dock and the strip in view', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] }, { viewport: { width: 760, height: 560 } });
    const { page } = s;
    await idle(page);
    const boxes = await page.evaluate(() => ['strip', 'list', 'dock', 'go'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [id, r.top >= 0 && r.bottom <= innerHeight && r.right <= innerWidth];
    }));
    assert.deepEqual(boxes, [['strip', true], ['list', true], ['dock', true], ['go', true]]);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true, 'only the list scrolls');
    await finish(s);
  });
});

describe('figures', () => {
  test('numbers that change in place use tabular figures', async () => {
    const tools = [app({ id: 'vantor', status: 'update_available', installed: '1.0.0' }),
      app({ id: 'mellic', name: 'Mellic', status: 'update_available', installed: '1.0.0' })];
    const s = await openPage(env, { get_state: [{ value: snapshot(tools) }] });
    const { page } = s;
    await idle(page);
    const places = ['#summary', '#checked', '#update-all', '#dock-text', '#msg', '#settings-check-msg', '#list .size', '#list .line'];
    const figures = await page.evaluate((list) => list.map((p) => [p, getComputedStyle(document.querySelector(p)).fontVariantNumeric]), places);
    assert.deepEqual(figures, places.map((p) => [p, 'tabular-nums']));
    await finish(s);
  });
});

describe('motion', () => {
  // What moves with and without reduced motion while one tool downloads and another waits.
  const cases = [
    { motion: 'no-preference', ring: 'spin', dash: '56px, 200px', bar: 'slide', barWidth: 38, panel: '0.22s, 0.18s' },
    { motion: 'reduce', ring: 'none', dash: '120px, 200px', bar: 'none', barWidth: 100, panel: '0s' },
  ];
  for (const c of cases) {
    test(`reduced motion "${c.motion}"`, async () => {
      const s = await openPage(env, {
        get_state: [{ value: snapshot([app({ id: 'vantor' }), app({ id: 'quenby', name: 'Quenby' })]) }],
        install: [{ hold: true }],
      }, { reducedMotion: c.motion });
      const { page, fake } = s;
      await idle(page);
      await page.click('#go');
      await page.waitForFunction(() => window.__fake.held.length === 1);
      await fake.emit('install-phase', { id: 'vantor', phase: 'verifying' });
      // The rings fade in over 0.15 s (at once with reduced motion).
      await page.waitForFunction(() => [...document.querySelectorAll('#list .ring')].every((r) => !r.getAnimations().some((a) => a.transitionProperty === 'opacity')));
      const seen = await page.evaluate(() => {
        const working = document.querySelector('#list .card[data-id="vantor"]');
        const queued = document.querySelector('#list .card[data-id="quenby"]');
        const fill = working.querySelector('.bar .fill');
        const bar = working.querySelector('.bar');
        return {
          ring: getComputedStyle(working.querySelector('.ring')).animationName,
          dash: getComputedStyle(working.querySelector('.ring-arc')).strokeDasharray,
          queuedDash: getComputedStyle(queued.querySelector('.ring-arc')).strokeDasharray,
          queuedRing: getComputedStyle(queued.querySelector('.ring')).animationName,
          ringOpacity: getComputedStyle(working.querySelector('.ring')).opacity,
          bar: getComputedStyle(fill).animationName,
          barWidth: Math.round((fill.getBoundingClientRect().width / bar.getBoundingClientRect().width) * 100),
          panel: getComputedStyle(document.getElementById('drawer')).transitionDuration,
        };
      });
      assert.deepEqual(seen, { ring: c.ring, dash: c.dash, queuedDash: '3px, 9px', queuedRing: 'none', ringOpacity: '1',
        bar: c.bar, barWidth: c.barWidth, panel: c.panel });
      await fake.release('install', { value: [] });
      await idle(page);
      await finish(s);
    });
  }
});

describe('tiles', () => {
  const FIT = { vantor: 51.6, mellic: 51.6, orlend: 51.6, pasquen: 49.1, torvish: 52.6, quenby: 56.6 };

  test('each known tool shows its icon at its fit size, centred and clipped to the 46px tile', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] });
    const { page } = s;
    await idle(page);
    await page.waitForFunction(() => [...document.querySelectorAll('#list .art img')].every((i) => i.complete && i.naturalWidth === 128));
    const tiles = await page.$$eval('#list .card', (items) => items.map((c) => {
      const art = c.querySelector('.art');
      const img = art.querySelector('img');
      const a = art.getBoundingClientRect();
      const i = img.getBoundingClientRect();
      return [c.dataset.id, {
        src: img.getAttribute('src'), alt: img.alt, draggable: img.draggable,
        size: [i.width, i.height].map((v) => Math.round(v * 10) / 10),
        centred: Math.abs(i.left + i.width / 2 - (a.left + a.width / 2)) < 0.3 && Math.abs(i.top + i.height / 2 - (a.top + a.height / 2)) < 0.3,
        box: [a.width, a.height], clip: getComputedStyle(art).overflow, radius: getComputedStyle(art).borderRadius,
      }];
    }));
    assert.deepEqual(Object.fromEntries(tiles), Object.fromEntries(Object.entries(FIT).map(([id, fit]) => [id, {
      src: `icons/${id}.png`, alt: '', draggable: false, size: [fit, fit], centred: true, box: [46, 46], clip: 'hidden', radius: '11px',
    }])));
    await finish(s);
  });

  // A tool without an icon: its glyph, or the first letter of its name.
  const others = [
    { tool: app({ id: 'zephyr', name: '  émile tools ' }), letter: 'É', glyph: false },
    { tool: app({ id: 'blank', name: '   ' }), letter: '?', glyph: false },
    { tool: app({ id: 'x-ray', name: 'x' }), letter: 'X', glyph: false },
    { tool: app({ id: 'mellic', name: 'Mellic' }), letter: null, glyph: true },
  ];
  test('a tool without an icon shows its glyph or its letter', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(others.map((o) => o.tool)) }] }, { missing: ['/icons/mellic.png'] });
    const { page } = s;
    await idle(page);
    await page.waitForFunction(() => !document.querySelector('#list .art img'));
    const seen = await page.$$eval('#list .art', (arts) => arts.map((a) => ({
      letter: a.querySelector('.letter')?.textContent ?? null,
      glyph: Boolean(a.querySelector('svg.glyph')),
    })));
    assert.deepEqual(seen, others.map(({ letter, glyph }) => ({ letter, glyph })));
    const report = await s.close();
    assert.deepEqual(report.errors, ['Failed to load resource: the server responded with a status of 404 (Not Found)']);
  });
});

// Reads a PNG's size and the columns and rows its opaque pixels span.
function pngExtent(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  let pos = 8;
  let header = null;
  const data = [];
  while (pos < bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const kind = bytes.subarray(pos + 4, pos + 8).toString('latin1');
    const body = bytes.subarray(pos + 8, pos + 8 + length);
    if (kind === 'IHDR') header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9] };
    if (kind === 'IDAT') data.push(body);
    pos += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = header.width * 4 + 1;
  let [left, right, top, bottom] = [Infinity, -1, Infinity, -1];
  for (let y = 0; y < header.height; y++) {
    assert.equal(raw[y * stride], 0, 'rows are stored unfiltered');
    for (let x = 0; x < header.width; x++) {
      if (raw[y * stride + 1 + x * 4 + 3] > 0) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  }
  return { ...header, across: right - left + 1, down: bottom - top + 1, left, top };
}

describe('pictures', () => {
  const COVERED = { vantor: 114, mellic: 114, orlend: 114, pasquen: 120, torvish: 112, quenby: 104 };
  test('each tool icon is 128 × 128 RGBA with its artwork covering the table width, centred', () => {
    for (const [key, covered] of Object.entries(COVERED)) {
      const margin = (128 - covered) / 2;
      assert.deepEqual(pngExtent(join(UI_DIR, 'icons', key + '.png')),
        { width: 128, height: 128, depth: 8, colour: 6, across: covered, down: covered, left: margin, top: margin }, key);
    }
  });

  test('the application icon comes in 128 and 256 pixels', () => {
    for (const size of [128, 256]) {
      const path = new URL(`../../icons/${size}x${size}.png`, import.meta.url);
      assert.deepEqual(pngExtent(path), { width: size, height: size, depth: 8, colour: 6, across: size, down: size, left: 0, top: 0 });
    }
  });

  test('the emblem is drawn in a 256-unit square and shown at 46 × 46 with rounded corners', async () => {
    const svg = readFileSync(join(UI_DIR, 'mark.svg'), 'utf8');
    assert.match(svg, /viewBox="0 0 256 256"/);
    assert.match(svg, /rx="58" fill="#0e0b1d"/);
    const s = await openPage(env, { get_state: [{ value: snapshot([]) }] });
    await idle(s.page);
    await s.page.waitForFunction(() => document.querySelector('.mark').complete);
    const mark = await s.page.$eval('.mark', (m) => [m.getAttribute('src'), m.alt, m.naturalWidth, m.getBoundingClientRect().width,
      m.getBoundingClientRect().height, getComputedStyle(m).borderRadius]);
    assert.deepEqual(mark, ['mark.svg', '', 256, 46, 46, '11px']);
    await finish(s);
  });
});

describe('page files', () => {
  test('scripts are the files index.html names, with no inline script, handler or markup writing', () => {
    const html = readFileSync(join(UI_DIR, 'index.html'), 'utf8');
    const scripts = pageScripts();
    const tags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)].map((m) => [m[1].trim(), m[2]]);
    assert.deepEqual(tags, scripts.map((name) => [`src="${name}"`, '']));
    assert.equal(scripts[0], 'theme.js', 'theme.js runs first');
    assert.equal(scripts.at(-1), 'app.js', 'app.js runs last');
    assert.ok(html.indexOf('theme.js') < html.indexOf('kit.css'), 'theme.js runs before the style sheets');
    assert.ok(html.indexOf('</template>') < html.indexOf('src="' + scripts[1] + '"'), 'the other scripts run after the markup');
    assert.deepEqual(readdirSync(UI_DIR).filter((name) => name.endsWith('.js')).sort(), [...scripts].sort(),
      'every script in ui/ is one the page loads');
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\/(?!quillbeat\.app|vantor\.app|mellic\.app|pasquen\.torvish\.app|torvish\.app)/);
    for (const name of scripts) {
      const code = readFileSync(join(UI_DIR, name), 'utf8');
      assert.doesNotMatch(code, /innerHTML|outerHTML|insertAdjacentHTML|document\.write|\beval\(|new Function/, name);
    }
    for (const name of ['kit.css', 'tokens.css', 'app.css']) {
      assert.doesNotMatch(readFileSync(join(UI_DIR, name), 'utf8'), /url\((?!"tokens\.css")/, name + ' loads nothing else');
    }
  });

  test("each script adds one frozen object to the page's one global and nothing else", async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] });
    await idle(s.page);
    const added = await s.page.evaluate(() => {
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
      frame.remove();
      const page = /** @type {any} */ (window).Quillbeat;
      return {
        globals: Object.getOwnPropertyNames(window).filter((name) => !blank.has(name) && !/^[0-9]+$/.test(name)).sort(),
        members: Object.keys(page),
        frozen: Object.values(page).every((member) => Object.isFrozen(member)),
      };
    });
    assert.deepEqual(added, { globals: ['Quillbeat'], members: ['theme', 'logic', 'dom', 'draw'], frozen: true });
    await finish(s);
  });
});

// ---- Accessibility and screenshots ----------------------------------------------------------

async function axe(page) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

describe('accessibility and screenshots', () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  for (const theme of ['dark', 'light']) {
    test(`the main window, the drawer and the details panel in the ${theme} theme`, async () => {
      const s = await openPage(env, {
        get_state: [{ value: snapshot(ALL, { settings: { theme } }) }],
        app_info: [{ value: {
          version: '2.1.0', released: '2024-04-18',
          notes: ['Charts redraw twice as fast on large disks.', 'A new colour scale that reads well in the dark.', 'Fixes a crash when a drive is removed.'],
          needs: 'macOS 13 Ventura or later', platforms: ['macOS 13', 'macOS 14', 'macOS 15'],
          site: 'https://mellic.app/', support: 'https://mellic.app/support',
        } }],
        install: [{ hold: true }],
      });
      const { page, fake } = s;
      await idle(page);
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(await axe(page), [], 'main window');
      await page.screenshot({ path: join(ARTIFACTS, `main-${theme}.png`) });

      await page.click('#open-settings');
      await page.waitForFunction(() => document.getElementById('drawer').classList.contains('open'));
      await settled(page);
      assert.deepEqual(await axe(page), [], 'drawer');
      await page.screenshot({ path: join(ARTIFACTS, `drawer-${theme}.png`) });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('drawer').hidden);

      await page.click('#list .card[data-id="mellic"] .more');
      await page.waitForSelector('#info-body .details');
      await page.waitForFunction(() => document.getElementById('info').classList.contains('open'));
      await settled(page);
      assert.deepEqual(await axe(page), [], 'details panel');
      await page.screenshot({ path: join(ARTIFACTS, `details-${theme}.png`) });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('info').hidden);

      await page.click('#go');
      await page.waitForFunction(() => window.__fake.held.length === 1);
      await fake.emit('install-phase', { id: 'vantor', phase: 'downloading 1800000 4404019' });
      await fake.emit('install-phase', { id: 'mellic', phase: 'verifying' });
      assert.deepEqual(await axe(page), [], 'installing');
      await page.screenshot({ path: join(ARTIFACTS, `installing-${theme}.png`) });
      await fake.release('install', { value: [] });
      await idle(page);
      await finish(s);
    });
  }

  test('the narrow window', async () => {
    const s = await openPage(env, { get_state: [{ value: snapshot(ALL) }] }, { viewport: { width: 600, height: 660 } });
    await idle(s.page);
    assert.deepEqual(await axe(s.page), []);
    await s.page.screenshot({ path: join(ARTIFACTS, 'main-narrow.png') });
    await finish(s);
  });
});
