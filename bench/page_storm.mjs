// The page from its start to a settled list, and under a storm of install-phase events, in the
// system Chromium, for lists of several sizes (`--tools`: 6, 40 and 200 tools by default).
//
// Start-up: a new tab loads index.html, its first get_state answered at once with the list, and is
// traced until the list is settled (every card drawn, no load running) and painted.
// Storm: all but three tools unticked, the page is traced from the press of "Install selected":
// half a second later each of the three is sent `--rate` events a second (20 by default) for
// `--seconds` (10); the same page left alone for as long is the baseline.
//
// Reports the longest main-thread task (the trace's RunTask events on the page's renderer thread:
// its wall time, and the processor time the thread itself spent in it, which a busy machine does
// not inflate) with the longest events it held, and, for the storm, the longest gap between
// animation frames (requestAnimationFrame times in the page); with --compare REV, the page files
// of that commit too. Goals: no start-up task over 50 ms; no storm task over 16 ms, no frame gap
// over 50 ms.
//
//   node bench/page_storm.mjs [--tools 6,40,200] [--seconds 10] [--rate 20] [--runs 3] [--compare REV]
//
// Needs `npm ci` in tests/ once (playwright-core); never downloads a browser.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { app, openPage, snapshot, startServer, UI_DIR } from '../tests/ui/harness.mjs';

const ROOT = resolve(fileURLToPath(new URL('..', import.meta.url)));
const require = createRequire(join(ROOT, 'tests', 'package.json'));
const { chromium } = require('playwright-core');

const START_GOAL_MS = 50;
const TASK_GOAL_MS = 16;
const GAP_GOAL_MS = 50;
const MB = 1048576;

const { values: args } = parseArgs({
  options: {
    tools: { type: 'string', default: '6,40,200' },
    seconds: { type: 'string', default: '10' },
    rate: { type: 'string', default: '20' },
    runs: { type: 'string', default: '3' },
    compare: { type: 'string' },
  },
});
const seconds = Number(args.seconds);
const rate = Number(args.rate);
const runs = Number(args.runs);
const sizes = args.tools.split(',').map(Number);
if (!(seconds > 0 && rate > 0 && Number.isInteger(runs) && runs > 0 &&
  sizes.every((count) => Number.isInteger(count) && count >= 3 && count <= 1000))) {
  console.error('usage: node bench/page_storm.mjs [--tools N,N...] [--seconds N] [--rate N] [--runs N] [--compare REV]');
  process.exit(2);
}

// Six tools, three of them installing: the storm's cards sit among others, as in the window.
const FIRST_TOOLS = [
  app({ id: 'vantor', name: 'Vantor', size: 40 * MB, has_info: true }),
  app({ id: 'mellic', name: 'Mellic', status: 'update_available', installed: '1.0.0', latest: '1.1.0', size: 25 * MB, has_info: true }),
  app({ id: 'orlend', name: 'Orlend', size: 12 * MB }),
  app({ id: 'pasquen', name: 'Pasquen', status: 'up_to_date', installed: '2.0.0', latest: '2.0.0' }),
  app({ id: 'torvish', name: 'Torvish', status: 'newer_installed', installed: '3.1.0', latest: '3.0.0' }),
  app({ id: 'quenby', name: 'Quenby', status: 'unavailable', error: 'Version 1.0.0 has no package for windows x86_64.' }),
];
const STORM_IDS = ['vantor', 'mellic', 'orlend'];

// A list of `count` tools: the six above, then tools of every status in turn (about two in five of
// them ticked by default, as new tools and updates are), half with details, of varied sizes.
function toolList(count) {
  const tools = FIRST_TOOLS.slice(0, count);
  const syllables = ['ka', 'lo', 'mer', 'vin', 'tas', 'ru', 'del', 'fen', 'qui', 'bor'];
  for (let i = tools.length; i < count; i++) {
    const name = syllables[i % 10][0].toUpperCase() + syllables[i % 10].slice(1) + syllables[Math.floor(i / 10) % 10] + ' ' + i;
    const fields = { id: 'tool-' + i, name, summary: 'Tool number ' + i + ' of the list, with a summary of one line.',
      has_info: i % 2 === 0, size: ((i * 7919) % 90 + 1) * MB };
    const kind = i % 5;
    if (kind === 0) Object.assign(fields, { status: 'up_to_date', installed: '1.' + i + '.0', latest: '1.' + i + '.0' });
    if (kind === 1) Object.assign(fields, { status: 'not_installed' });
    if (kind === 2) Object.assign(fields, { status: 'update_available', installed: '1.0.0', latest: '1.' + i + '.0' });
    if (kind === 3) Object.assign(fields, { status: 'newer_installed', installed: '9.0.0', latest: '1.0.0' });
    if (kind === 4) Object.assign(fields, { status: 'unavailable', error: 'The manifest of tool ' + i + ' could not be read.' });
    tools.push(app(fields));
  }
  return tools;
}

// Runs in the page: records frame times and, with `storm`, sends each tool `rate` events a second,
// the tools' timers a third of a period apart. Mostly byte counts; every 40th event a check phase.
function drive({ ids, rate, seconds, storm, sizes }) {
  return new Promise((done) => {
    const frames = [];
    const longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTasks.push(entry.duration);
    }).observe({ type: 'longtask' });
    const tick = (time) => {
      frames.push(time);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const period = 1000 / rate;
    const timers = [];
    let sent = 0;
    if (storm) {
      ids.forEach((id, index) => {
        let count = 0;
        setTimeout(() => {
          timers.push(setInterval(() => {
            count += 1;
            const total = sizes[index];
            const done = Math.min(total, Math.round((total * count) / (rate * seconds)));
            const phase = count % 40 === 0 ? 'verifying' : 'downloading ' + done + ' ' + total;
            window.__fake.emit('install-phase', { id, phase });
            sent += 1;
          }, period));
        }, (period * index) / ids.length);
      });
    }
    setTimeout(() => {
      timers.forEach(clearInterval);
      let gap = 0;
      for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
      done({ frames: frames.length, gap, sent, longTasks });
    }, seconds * 1000);
  });
}

// The longest RunTask on the main thread of the page's renderer, in milliseconds of wall time and
// of the thread's own processor time, the thread's processor time in all, and what the longest task
// spent its time on: the longest events inside it (they may hold one another).
function longestTask(trace) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents;
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
    .map((e) => e.pid + ':' + e.tid));
  const found = { wall: 0, cpu: 0, busy: 0, what: '' };
  let longest = null;
  for (const e of events) {
    if (e.name === 'RunTask' && e.ph === 'X' && mains.has(e.pid + ':' + e.tid)) {
      if (!longest || e.dur > longest.dur) longest = e;
      found.wall = Math.max(found.wall, e.dur / 1000);
      found.cpu = Math.max(found.cpu, (e.tdur ?? e.dur) / 1000);
      found.busy += (e.tdur ?? e.dur) / 1000;
    }
  }
  if (longest) {
    const inside = events.filter((e) => e.ph === 'X' && e !== longest && e.pid === longest.pid && e.tid === longest.tid &&
      e.ts >= longest.ts && e.ts + e.dur <= longest.ts + longest.dur && e.dur >= 500);
    found.what = inside.sort((a, b) => b.dur - a.dur).slice(0, 5).map((e) => e.name + ' ' + (e.dur / 1000).toFixed(1)).join(', ');
  }
  return found;
}

// Resolves once the page has drawn two more frames: the list that settled has then been painted.
function twoFrames() {
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now()))));
}

// One run at one list size: the page from its start (a new tab loading index.html, whose first
// get_state is answered at once with the list) to the settled list, then, with all but the storm's
// tools unticked, their install begun and `seconds` of the storm (or of nothing, for the baseline).
async function measure(browser, server, tools, storm) {
  const tracing = { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] };
  await browser.startTracing(undefined, tracing);
  const session = await openPage({ browser, server }, {
    get_state: [{ value: snapshot(tools) }],
    install: [{ hold: true }],
  });
  const { page } = session;
  await page.waitForFunction((count) => document.querySelectorAll('#list .card').length === count &&
    !document.querySelector('#list [data-busy]'), tools.length, { polling: 'raf' });
  const settled = await page.evaluate(twoFrames);
  const start = longestTask(await browser.stopTracing());

  // Only the storm's tools are installed: the others are unticked as a person would.
  await page.evaluate((ids) => {
    for (const pick of document.querySelectorAll('#list .card .pick')) {
      if (pick.checked !== ids.includes(pick.closest('.card').dataset.id)) pick.click();
    }
  }, STORM_IDS);
  await browser.startTracing(page, tracing);
  const began = Date.now();
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await page.waitForTimeout(500);
  const seen = await page.evaluate(drive, { ids: STORM_IDS, rate, seconds, storm, sizes: STORM_IDS.map((id) => tools.find((t) => t.id === id).size) });
  const span = Date.now() - began;
  const task = longestTask(await browser.stopTracing());
  const bars = await page.locator('#list .card .prog').count();
  const installing = await fakeInstallIds(page);
  const report = await session.close();
  if (report.errors.length || report.problems.length) throw new Error('the page reported ' + JSON.stringify(report));
  if (bars !== (storm ? STORM_IDS.length : 0)) throw new Error(bars + ' progress bars shown after the run');
  if (installing.join() !== STORM_IDS.join()) throw new Error('the install asked for ' + installing.join(', '));
  return {
    startTask: start.wall, startCpu: start.cpu, startWhat: start.what, settled,
    task: task.wall, cpu: task.cpu, what: task.what, busy: (100 * task.busy) / span, gap: seen.gap, frames: seen.frames,
    sent: seen.sent, longTasks: seen.longTasks.length,
  };
}

/** The ids the page asked to install. */
function fakeInstallIds(page) {
  return page.evaluate(() => window.__fake.calls.filter((c) => c.command === 'install').flatMap((c) => c.args.ids));
}

// The page files of a commit, written under build/ so that nothing outside the project is read.
function pageFilesOf(rev) {
  const dir = join(ROOT, 'build', 'page-storm', rev.replace(/[^\w.-]/g, '_'));
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const archive = execFileSync('git', ['-C', ROOT, 'archive', '--format=tar', rev, 'ui'], { maxBuffer: 64 * MB });
  execFileSync('tar', ['-x', '-C', dir, '--strip-components=1'], { input: archive });
  return dir;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run'],
});
const pages = [{ name: 'this page', dir: UI_DIR }];
if (args.compare) pages.push({ name: 'page at ' + args.compare, dir: pageFilesOf(args.compare) });

const cases = [];
for (const count of sizes) {
  const tools = toolList(count);
  for (const p of pages) {
    p.server ||= await startServer({}, p.dir);
    for (const storm of p.dir === UI_DIR ? [false, true] : [true]) {
      cases.push({ name: p.name + (storm ? ', storm' : ', no events (baseline)'), count, tools, server: p.server, storm, results: [] });
    }
  }
}
// Runs interleave the cases so that the machine's load falls on all of them alike.
const loads = [];
for (let run = 0; run < runs; run++) {
  for (const c of cases) {
    process.stderr.write(`run ${run + 1} of ${runs}: ${c.count} tools, ${c.name}\n`);
    c.results.push(await measure(browser, c.server, c.tools, c.storm));
    loads.push(loadavg()[0]);
  }
}
await browser.close();
for (const p of pages) await p.server.close();

console.log(`lists of ${sizes.join(', ')} tools; storm: ${STORM_IDS.length} tools × ${rate} events/s for ${seconds} s; ${runs} run(s);` +
  ` machine load ${median(loads).toFixed(1)} (${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}) on` +
  ` ${cpus().length} processors; each figure the median (worst) of the runs, × the baseline's median`);
const figure = (c, base, key, unit) => {
  const values = c.results.map((r) => r[key]);
  const mid = median(values);
  const ratio = median(base.results.map((r) => r[key]));
  return `${mid.toFixed(1)}${unit} (${Math.max(...values).toFixed(1)}) ×${(mid / ratio).toFixed(2)}`;
};
// What the longest of the runs' longest tasks held.
const heldBy = (c, key, what) => c.results.reduce((a, b) => (b[key] > a[key] ? b : a))[what];
const verdicts = [];
const verdict = (value, goal) => `${value.toFixed(1)} ms ${value <= goal ? 'within' : 'over'} ${goal} ms`;
for (const count of sizes) {
  const mine = cases.filter((c) => c.count === count);
  const base = mine[0];
  console.log(`${count} tools`);
  // Every run of a page starts it: the start-up figures are those of all its runs at this size.
  const starts = pages.map((p) => ({ name: p.name, results: mine.filter((c) => c.server === p.server).flatMap((c) => c.results) }));
  console.log('  start to the settled list (× this page\'s)');
  for (const c of starts) {
    console.log(`    ${c.name}: longest task wall ${figure(c, starts[0], 'startTask', ' ms')}, own processor time ` +
      `${figure(c, starts[0], 'startCpu', ' ms')}; settled and painted ${figure(c, starts[0], 'settled', ' ms')} after the tab opened`);
    console.log(`      the longest held: ${heldBy(c, 'startTask', 'startWhat')}`);
  }
  for (const c of mine) {
    console.log('  ' + c.name);
    console.log(`    longest task: wall ${figure(c, base, 'task', ' ms')}, own processor time ${figure(c, base, 'cpu', ' ms')}`);
    console.log(`    longest frame gap ${figure(c, base, 'gap', ' ms')}; main thread busy ${figure(c, base, 'busy', ' %')}`);
    console.log(`    frames ${median(c.results.map((r) => r.frames))}, events ${median(c.results.map((r) => r.sent))},` +
      ` long tasks of 50 ms or more ${Math.max(...c.results.map((r) => r.longTasks))}`);
    if (c.storm) console.log(`    the longest held: ${heldBy(c, 'task', 'what')}`);
  }
  const storm = mine[1].results;
  const all = starts[0].results;
  const worst = (list, key) => Math.max(...list.map((r) => r[key]));
  verdicts.push(`${count} tools: start-up's longest task ${verdict(worst(all, 'startTask'), START_GOAL_MS)} (own processor time ` +
    `${verdict(worst(all, 'startCpu'), START_GOAL_MS)}); storm's longest task ${verdict(worst(storm, 'task'), TASK_GOAL_MS)}` +
    ` (own processor time ${verdict(worst(storm, 'cpu'), TASK_GOAL_MS)}), longest frame gap ${verdict(worst(storm, 'gap'), GAP_GOAL_MS)}`);
}
console.log('goals for this page, the worst of its runs:');
for (const line of verdicts) console.log('  ' + line);
