// The page under a storm of install-phase events, in the system Chromium: three tools, each sent
// `--rate` events a second (20 by default) for `--seconds` (10), while the page's main thread is
// traced. Reports the longest main-thread task (the trace's RunTask events on the page's renderer
// thread: its wall time, and the processor time the thread itself spent in it, which a busy machine
// does not inflate) and the longest gap between animation frames (requestAnimationFrame times in the
// page), for the same page left alone as the baseline and, with --compare REV, for the page files
// of that commit too. Goals: no task over 16 ms, no frame gap over 50 ms.
//
//   node bench/page_storm.mjs [--seconds 10] [--rate 20] [--runs 3] [--compare REV]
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

const TASK_GOAL_MS = 16;
const GAP_GOAL_MS = 50;
const MB = 1048576;

const { values: args } = parseArgs({
  options: {
    seconds: { type: 'string', default: '10' },
    rate: { type: 'string', default: '20' },
    runs: { type: 'string', default: '3' },
    compare: { type: 'string' },
  },
});
const seconds = Number(args.seconds);
const rate = Number(args.rate);
const runs = Number(args.runs);
if (!(seconds > 0 && rate > 0 && Number.isInteger(runs) && runs > 0)) {
  console.error('usage: node bench/page_storm.mjs [--seconds N] [--rate N] [--runs N] [--compare REV]');
  process.exit(2);
}

// Six tools, three of them installing: the storm's cards sit among others, as in the window.
const TOOLS = [
  app({ id: 'vantor', name: 'Vantor', size: 40 * MB, has_info: true }),
  app({ id: 'mellic', name: 'Mellic', status: 'update_available', installed: '1.0.0', latest: '1.1.0', size: 25 * MB, has_info: true }),
  app({ id: 'orlend', name: 'Orlend', size: 12 * MB }),
  app({ id: 'pasquen', name: 'Pasquen', status: 'up_to_date', installed: '2.0.0', latest: '2.0.0' }),
  app({ id: 'torvish', name: 'Torvish', status: 'newer_installed', installed: '3.1.0', latest: '3.0.0' }),
  app({ id: 'quenby', name: 'Quenby', status: 'unavailable', error: 'Version 1.0.0 has no package for windows x86_64.' }),
];
const STORM_IDS = ['vantor', 'mellic', 'orlend'];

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
// of the thread's own processor time, and the thread's processor time in all.
function longestTask(trace) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents;
  const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain')
    .map((e) => e.pid + ':' + e.tid));
  const found = { wall: 0, cpu: 0, busy: 0 };
  for (const e of events) {
    if (e.name === 'RunTask' && e.ph === 'X' && mains.has(e.pid + ':' + e.tid)) {
      found.wall = Math.max(found.wall, e.dur / 1000);
      found.cpu = Math.max(found.cpu, (e.tdur ?? e.dur) / 1000);
      found.busy += (e.tdur ?? e.dur) / 1000;
    }
  }
  return found;
}

async function measure(browser, server, storm) {
  const session = await openPage({ browser, server }, {
    get_state: [{ value: snapshot(TOOLS) }],
    install: [{ hold: true }],
  });
  const { page } = session;
  await page.waitForFunction(() => document.querySelectorAll('#list .card').length === 6 && !document.querySelector('[data-busy]'));
  await page.click('#go');
  await page.waitForFunction(() => window.__fake.held.length === 1);
  await page.waitForTimeout(500);
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const seen = await page.evaluate(drive, { ids: STORM_IDS, rate, seconds, storm, sizes: STORM_IDS.map((id) => TOOLS.find((t) => t.id === id).size) });
  const task = longestTask(await browser.stopTracing());
  const bars = await page.locator('#list .card .prog').count();
  const report = await session.close();
  if (report.errors.length || report.problems.length) throw new Error('the page reported ' + JSON.stringify(report));
  if (bars !== (storm ? STORM_IDS.length : 0)) throw new Error(bars + ' progress bars shown after the run');
  return { task: task.wall, cpu: task.cpu, busy: task.busy / seconds / 10, gap: seen.gap, frames: seen.frames, sent: seen.sent,
    longTasks: seen.longTasks.length };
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
for (const p of pages) {
  const server = await startServer({}, p.dir);
  for (const storm of p.dir === UI_DIR ? [false, true] : [true]) {
    cases.push({ name: p.name + (storm ? ', storm' : ', no events (baseline)'), server, storm, results: [] });
  }
}
// Runs interleave the cases so that the machine's load falls on all of them alike.
for (let run = 0; run < runs; run++) {
  for (const c of cases) c.results.push(await measure(browser, c.server, c.storm));
}
await browser.close();
for (const server of new Set(cases.map((c) => c.server))) await server.close();

console.log(`${STORM_IDS.length} tools × ${rate} events/s for ${seconds} s, ${runs} run(s), machine load ${loadavg()[0].toFixed(1)}` +
  ` on ${cpus().length} processors; each figure the median (worst) of the runs, × the baseline's median`);
const base = cases[0];
const figure = (c, key, unit) => {
  const values = c.results.map((r) => r[key]);
  const mid = median(values);
  const ratio = median(base.results.map((r) => r[key]));
  return `${mid.toFixed(1)}${unit} (${Math.max(...values).toFixed(1)}) ×${(mid / ratio).toFixed(2)}`;
};
for (const c of cases) {
  console.log(c.name);
  console.log(`  longest task: wall ${figure(c, 'task', ' ms')}, own processor time ${figure(c, 'cpu', ' ms')}`);
  console.log(`  longest frame gap ${figure(c, 'gap', ' ms')}; main thread busy ${figure(c, 'busy', ' %')}`);
  console.log(`  frames ${median(c.results.map((r) => r.frames))}, events ${median(c.results.map((r) => r.sent))},` +
    ` long tasks of 50 ms or more ${Math.max(...c.results.map((r) => r.longTasks))}`);
}
const storm = cases[1].results;
const worst = (key) => Math.max(...storm.map((r) => r[key]));
const verdict = (value, goal) => `${value.toFixed(1)} ms ${value <= goal ? 'within' : 'over'} ${goal} ms`;
console.log(`goals for this page's storm: longest task ${verdict(worst('task'), TASK_GOAL_MS)} (own processor time ` +
  `${verdict(worst('cpu'), TASK_GOAL_MS)}), longest frame gap ${verdict(worst('gap'), GAP_GOAL_MS)}`);
