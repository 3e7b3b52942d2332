// Installing for real, as a Mac would: the program built to pose as an Intel Mac (scripts/mac-build.sh,
// in build-demo-mac) installs tools from the demo catalogue, whose server trickles the packages out.
// macOS's hdiutil, ditto and plutil cannot run here, so the build names the stand-ins of tools/standins
// in their place; everything else is real: the HTTPS download, the checks, the folders, the window.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { startDemoServer } from './demo_catalogue.mjs';
import { ensureDisplay, programIdentity, repoRoot, startSession } from './webdriver.mjs';

const run = promisify(execFile);
const macBuild = process.env.QUILLBEAT_MAC_BUILD_DIR ?? path.join(repoRoot, 'build-demo-mac');
const catalogue = path.join(macBuild, 'demo');
// Bytes a second: a demo package of about 1.6 MB takes about six seconds, long enough for a screenshot.
const rate = 262144;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The chosen Intel Mac package of a tool in the stable channel, from the payload the build signed.
function macPackage(id) {
  const manifest = JSON.parse(readFileSync(path.join(catalogue, `payloads/stable-${id}-manifest.json`), 'utf8'));
  const artifact = manifest.artifacts.find((a) => a.platform === 'macos' && a.architecture === 'x86_64');
  return { version: manifest.version, size: artifact.size };
}

// The page's size format.
function mb(n) {
  if (n < 1048576) return `${Math.max(1, Math.round(n / 1024))} KB`;
  if (n < 10485760) return `${(Math.round((n * 10) / 1048576) / 10).toFixed(1)} MB`;
  return `${Math.round(n / 1048576)} MB`;
}

// A fresh home with the "user" install location chosen and Mellic 2.4.0 installed in it.
function macHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'quillbeat-mac-'));
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  mkdirSync(path.join(env.XDG_DATA_HOME, programIdentity(macBuild).identifier), { recursive: true });
  writeFileSync(
    path.join(env.XDG_DATA_HOME, programIdentity(macBuild).identifier, 'settings.json'),
    '{"keep_apps_updated": false, "channel": "stable", "install_location": "user"}',
  );
  writeBundle(home, 'Mellic', 'app.quillbeat.mellic', '2.4.0');
  // Animations off (the page's reduced-motion look): a screenshot shows each bar at its value, not part
  // of the way along a transition that the virtual display may not have finished.
  mkdirSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  writeFileSync(path.join(env.XDG_CONFIG_HOME, 'gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  return env;
}

function writeBundle(home, name, identifier, version) {
  const contents = path.join(home, `Applications/${name}.app/Contents`);
  mkdirSync(contents, { recursive: true });
  writeFileSync(
    path.join(contents, 'Info.plist'),
    JSON.stringify({ CFBundleIdentifier: identifier, CFBundleShortVersionString: version }),
  );
}

const installedVersion = (home, name) =>
  JSON.parse(readFileSync(path.join(home, `Applications/${name}.app/Contents/Info.plist`), 'utf8'))
    .CFBundleShortVersionString;

// What the page shows: every card, the dock, the status line, whether it is busy.
const pageView = `return {
  busy: !!document.querySelector('[data-busy]'),
  dock: document.getElementById('dock-text').textContent,
  msg: document.getElementById('msg').textContent,
  summary: document.getElementById('summary').textContent,
  cards: Object.fromEntries([...document.querySelectorAll('#list li.card')].map((card) => [card.dataset.id, {
    state: card.dataset.state,
    phase: card.dataset.phase ?? null,
    badge: card.querySelector('.badge').textContent,
    line: card.querySelector('.line')?.textContent ?? null,
    label: card.querySelector('.bar-label')?.textContent ?? null,
    ticked: card.querySelector('.pick').checked,
  }])),
};`;

// The view once the list is drawn and the page is idle, for waitFor.
// A card well into its download: the bar between 20% and 80%.
function midDownload(card) {
  const percent = Number(card.label?.match(/\((\d+)%\)$/)?.[1] ?? 0);
  return card.state === 'working' && card.badge.includes('Downloading') && percent >= 20 && percent <= 80;
}

const drawnView = `const view = (() => { ${pageView} })();
  return Object.keys(view.cards).length > 0 && !view.busy ? view : null;`;

describe('a Mac without the list', () => {
  it('quillbeat-cli list shows the bundles installed and their versions, then that the list could not be reached', async () => {
    const env = macHome();
    writeBundle(env.HOME, 'Vantor', 'app.quillbeat.vantor', '3.0.2');
    mkdirSync(path.join(env.HOME, 'Applications/Notes.app'), { recursive: true });  // no Info.plist: passed over
    writeFileSync(path.join(env.HOME, 'Applications/readme.txt'), 'not a bundle');
    const ended = await run(path.join(macBuild, 'bin/quillbeat-cli'), ['list'], { env: { ...process.env, ...env } })
      .then(() => ({ code: 0 }), (failure) => failure);
    assert.equal(ended.code, 1);
    assert.equal(ended.stdout, 'NAME    INSTALLED\nMellic  2.4.0\nVantor  3.0.2\n');
    assert.match(ended.stderr, /^quillbeat-cli: The tool list could not be read: Could not reach 127\.0\.0\.1: [^\n]+\.\n$/);
  });
});

describe('installing as a Mac would', () => {
  let server;

  before(async () => {
    assert.ok(
      existsSync(path.join(catalogue, 'site/latest-stable.json')),
      `the Mac-posing build and its demo catalogue are made by ./run test (scripts/mac-build.sh ${macBuild})`,
    );
    server = await startDemoServer({ build: macBuild, rate });
  });

  after(async () => {
    await server?.stop();
  });

  it('installs two ticked tools through the window, with live progress, and shows the new status', async () => {
    const env = macHome();
    const [vantor, mellic, pasquen, torvish] = ['vantor', 'mellic', 'pasquen', 'torvish'].map(macPackage);
    const session = await startSession({ binary: path.join(macBuild, 'bin/quillbeat'), env });
    try {
      let view = await session.waitFor(drawnView, { timeout: 60000 });
      assert.deepEqual(
        Object.fromEntries(Object.entries(view.cards).map(([id, card]) => [id, [card.state, card.line]])),
        {
          vantor: ['not_installed', `Version ${vantor.version}`],
          mellic: ['update_available', `2.4.0 to ${mellic.version}`],
          pasquen: ['not_installed', `Version ${pasquen.version}`],
          torvish: ['not_installed', `Version ${torvish.version}`],
          quenby: ['unavailable', null],
        },
      );
      const { stdout: tree } = await run('xwininfo', ['-root', '-tree', '-display', await ensureDisplay()]);
      assert.match(tree, /"Quillbeat demo: what a Mac sees, through stand-ins for hdiutil, ditto and plutil"/);

      // Tick Vantor and Mellic alone, then install.
      await session.click(await session.find('#select-all'));
      for (const id of ['vantor', 'mellic']) await session.click(await session.find(`li.card[data-id="${id}"] .pick`));
      // The first screenshot of a session is slow; take it before the clock runs.
      await session.screenshot('install-ticked');
      await session.click(await session.find('#go'));

      // Watch the page until the install and its reload are over.
      const seen = [];
      let screenshot = null;
      const deadline = Date.now() + 120000;
      do {
        await sleep(100);
        view = await session.execute(pageView);
        seen.push(view);
        // A screenshot counts as mid-download when the tool is still downloading once it is taken.
        const tool = screenshot ? null : ['vantor', 'mellic'].find((id) => midDownload(view.cards[id]));
        if (tool) {
          const file = await session.screenshot('install-downloading');
          if (midDownload((await session.execute(pageView)).cards[tool])) screenshot = file;
        }
        assert.ok(Date.now() < deadline, 'the install ended within two minutes');
      } while (view.busy || Object.values(view.cards).some((card) => card.state === 'working'));
      assert.ok(screenshot, 'a screenshot was taken mid-download');

      // Each tool downloaded with growing byte counts of its signed size, one tool after the other.
      for (const [id, { size }] of [['vantor', vantor], ['mellic', mellic]]) {
        const labels = seen
          .map((v) => v.cards[id])
          .filter((card) => card.state === 'working' && card.badge.includes('Downloading'))
          .map((card) => card.label);
        assert.ok(labels.length >= 3, `${id} was seen downloading (${labels.length} times)`);
        const percents = labels.map((label) => {
          const match = label.match(/^(\d+ KB|\d+\.\d MB) of (.+) \((\d+)%\)$/);
          assert.ok(match, `a download label with byte counts: ${label}`);
          assert.equal(match[2], mb(size));
          return Number(match[3]);
        });
        assert.ok(percents.some((p) => p > 0 && p < 100), `${id} was seen part-way: ${percents}`);
        assert.deepEqual(percents, [...percents].sort((a, b) => a - b), `${id}'s progress never goes back`);
      }
      assert.ok(
        seen.every((v) => v.cards.vantor.state !== 'working' || v.cards.mellic.phase === 'queued'),
        'Mellic waits while Vantor is being installed',
      );
      assert.ok(seen.some((v) => /^Installing 2 of 2, /.test(v.dock)), 'the dock counted the second tool');

      // After the reload: both installed just now, with their new versions.
      assert.deepEqual(
        [view.cards.vantor, view.cards.mellic].map((card) => [card.state, card.badge, card.line]),
        [
          ['up_to_date', 'Installed just now', `Version ${vantor.version}`],
          ['up_to_date', 'Installed just now', `Version ${mellic.version}`],
        ],
      );
      assert.equal(view.msg, `Vantor ${vantor.version} is installed. Mellic is updated to ${mellic.version}.`);
      assert.equal(installedVersion(env.HOME, 'Vantor'), vantor.version);
      assert.equal(installedVersion(env.HOME, 'Mellic'), mellic.version);
      assert.deepEqual(readdirSync(path.join(env.HOME, 'Applications')).sort(), ['Mellic.app', 'Vantor.app']);

      // A new page load shows the plain new status.
      await session.command('POST', '/refresh', {});
      view = await session.waitFor(drawnView, { timeout: 60000 });
      assert.deepEqual(
        [view.cards.vantor, view.cards.mellic].map((card) => [card.state, card.badge, card.line]),
        [
          ['up_to_date', 'Installed', `Version ${vantor.version}`],
          ['up_to_date', 'Installed', `Version ${mellic.version}`],
        ],
      );
      assert.equal(view.summary, 'Everything you have installed is up to date');
    } finally {
      await session.end();
    }
  });

  it('keeps an install\'s progress and its result lines when the channel is switched during it', async () => {
    const env = macHome();
    const [vantor, mellic] = ['vantor', 'mellic'].map(macPackage);
    const session = await startSession({ binary: path.join(macBuild, 'bin/quillbeat'), env });
    try {
      await session.waitFor(drawnView, { timeout: 60000 });
      await session.click(await session.find('#select-all'));
      for (const id of ['vantor', 'mellic']) await session.click(await session.find(`li.card[data-id="${id}"] .pick`));
      await session.click(await session.find('#go'));
      await session.waitFor(`return document.querySelector('li.card[data-id="vantor"]').dataset.phase === 'working';`);

      // As a person would: open the drawer, and once it is in, choose the early channel.
      await session.click(await session.find('#open-settings'));
      await session.waitFor(`const d = document.getElementById('drawer');
        return d.classList.contains('open') && d.getAnimations().every((a) => a.playState !== 'running');`);
      await session.click(await session.find('#chan input[value="early"]'));

      const seen = [];
      let view;
      const deadline = Date.now() + 120000;
      do {
        await sleep(100);
        view = await session.execute(pageView);
        seen.push(view);
        assert.ok(Date.now() < deadline, 'the install ended within two minutes');
      } while (view.busy || Object.values(view.cards).some((card) => card.state === 'working'));

      // Until the install's own reload, each tool of the batch is in progress or done; the status line
      // speaks of the install, or of the save's reload while it runs.
      const during = seen.filter((v) => v.busy && v.dock.startsWith('Installing'));
      assert.ok(during.length > 5, `the install was watched after the switch (${during.length} times)`);
      for (const v of during) {
        for (const id of ['vantor', 'mellic']) {
          assert.ok(['working', 'done'].includes(v.cards[id].state), `${id} during the install: ${JSON.stringify(v.cards[id])}`);
        }
        assert.ok(['Installing. Large tools can take a few minutes.', 'Updating the tool list…'].includes(v.msg), `the status line: "${v.msg}"`);
      }
      assert.ok(during.some((v) => v.cards.vantor.state === 'done' && v.cards.mellic.state === 'working'),
        'Vantor showed as done while Mellic went on');
      assert.equal(view.msg, `Vantor ${vantor.version} is installed. Mellic is updated to ${mellic.version}.`);
      assert.equal(installedVersion(env.HOME, 'Vantor'), vantor.version);
      assert.equal(installedVersion(env.HOME, 'Mellic'), mellic.version);
      const stored = JSON.parse(readFileSync(path.join(env.XDG_DATA_HOME, programIdentity(macBuild).identifier, 'settings.json'), 'utf8'));
      assert.equal(stored.channel, 'early');
    } finally {
      await session.end();
    }
  });

  it('installs through quillbeat-cli, which prints every phase and the result, and exits 1 for the tool it could not install', async () => {
    const env = macHome();
    const pasquen = macPackage('pasquen');
    const ended = await run(
      path.join(macBuild, 'bin/quillbeat-cli'),
      ['install', JSON.stringify({ ids: ['pasquen', 'quenby'] })],
      { env: { ...process.env, ...env } },
    ).then(() => ({ code: 0 }), (failure) => failure);
    assert.equal(ended.code, 1, 'quenby was not installed');
    const { stdout, stderr } = ended;
    const events = stderr
      .trimEnd()
      .split('\n')
      .map((line) => ({ name: line.slice(0, line.indexOf(' ')), payload: JSON.parse(line.slice(line.indexOf(' ') + 1)) }));
    const pasquenPhases = events.filter((e) => e.name === 'install-phase' && e.payload.id === 'pasquen').map((e) => e.payload);
    const phases = pasquenPhases.map((payload) => payload.phase);
    // Piped, a download's counts are JSON numbers beside the phase word.
    const downloads = pasquenPhases.filter((p) => p.phase === 'downloading').map((p) => [p.done, p.total]);
    assert.ok(downloads.flat().every(Number.isInteger), JSON.stringify(pasquenPhases));
    assert.deepEqual(downloads[0], [0, pasquen.size]);
    assert.deepEqual(downloads.at(-1), [pasquen.size, pasquen.size]);
    assert.ok(downloads.length >= 3, `progress while downloading: ${phases.join(', ')}`);
    assert.deepEqual(downloads.map(([done]) => done), downloads.map(([done]) => done).sort((a, b) => a - b));
    assert.deepEqual(phases.slice(downloads.length), ['verifying', 'installing']);

    const pasquenResult = { id: 'pasquen', ok: true, outcome: 'installed', message: `Pasquen ${pasquen.version} is installed.` };
    const quenbyResult = {
      id: 'quenby',
      ok: false,
      outcome: 'failed',
      message: "The app's signed manifest is missing, unsigned or invalid. Refused.",
    };
    assert.deepEqual(
      events.filter((e) => e.name === 'install-result').map((e) => e.payload),
      [pasquenResult, quenbyResult],
    );
    assert.equal(events.at(-1).name, 'install-result', 'every phase comes before the results');
    assert.deepEqual(JSON.parse(stdout), [pasquenResult, quenbyResult]);
    assert.equal(installedVersion(env.HOME, 'Pasquen'), pasquen.version);
    assert.deepEqual(readdirSync(path.join(env.HOME, 'Applications')).sort(), ['Mellic.app', 'Pasquen.app']);
  });

  // quillbeat-cli installing Pasquen, its event lines read as they come.
  function startCliInstall(env, ids = ['pasquen']) {
    const child = spawn(path.join(macBuild, 'bin/quillbeat-cli'), ['install', JSON.stringify({ ids })],
      { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    const cli = { child, stdout: '', stderr: '', waiters: [] };
    child.stdout.on('data', (chunk) => (cli.stdout += chunk));
    child.stderr.on('data', (chunk) => {
      cli.stderr += chunk;
      for (const waiter of cli.waiters.splice(0)) waiter();
    });
    cli.ended = once(child, 'exit').then(([code, signal]) => {
      for (const waiter of cli.waiters.splice(0)) waiter();
      return { code, signal };
    });
    return cli;
  }

  // Waits until the install has told some bytes of its download: mid-way, well before its end.
  async function downloadingSome(cli) {
    const some = () => /"phase":"downloading","done":[1-9]\d*,/.test(cli.stderr);
    while (!some()) {
      if (cli.child.exitCode !== null) throw new Error('the install ended before it downloaded: ' + cli.stderr);
      await new Promise((resolve) => cli.waiters.push(resolve));
    }
  }

  const dataDir = (env) => path.join(env.XDG_DATA_HOME, programIdentity(macBuild).identifier);
  // What stands in the install folder and the install's work folder: the bundles and the lock files alone.
  const standing = (env) => ({
    applications: readdirSync(path.join(env.HOME, 'Applications')).sort(),
    work: existsSync(path.join(dataDir(env), 'installing'))
      ? readdirSync(path.join(dataDir(env), 'installing')).filter((name) => !name.endsWith('.lock')) : [],
  });
  const cancelledPasquen = { id: 'pasquen', ok: false, outcome: 'cancelled', message: 'The install of Pasquen was cancelled. Nothing was changed.' };

  it('a Ctrl-C or SIGTERM during a quillbeat-cli install cancels it: the results printed, exit 130, nothing left', async () => {
    for (const signal of ['SIGINT', 'SIGTERM']) {
      const env = macHome();
      const cli = startCliInstall(env);
      await downloadingSome(cli);
      const sent = Date.now();
      cli.child.kill(signal);
      const ended = await cli.ended;
      const took = Date.now() - sent;
      assert.deepEqual(ended, { code: 130, signal: null }, signal);
      assert.deepEqual(JSON.parse(cli.stdout), [cancelledPasquen], signal);
      const lines = cli.stderr.trimEnd().split('\n');
      assert.equal(lines.at(-1), 'install-result ' + JSON.stringify(cancelledPasquen), signal);
      assert.ok(took < 1500, `${signal}: ended ${took} ms after the signal`);
      assert.deepEqual(standing(env), { applications: ['Mellic.app'], work: [] }, signal);
    }
  });

  it('a second Ctrl-C ends quillbeat-cli at once, and after it or a kill -9 the next install clears up and resumes the download', async () => {
    const pasquen = macPackage('pasquen');
    for (const end of ['two Ctrl-C', 'kill -9']) {
      const env = macHome();
      const cli = startCliInstall(env);
      await downloadingSome(cli);
      if (end === 'kill -9') {
        cli.child.kill('SIGKILL');
        assert.deepEqual(await cli.ended, { code: null, signal: 'SIGKILL' });
      } else {
        cli.child.kill('SIGINT');
        cli.child.kill('SIGINT');
        const ended = await cli.ended;
        assert.deepEqual(ended, { code: 130, signal: null }, end);
      }
      assert.deepEqual(standing(env).applications.filter((name) => !name.startsWith('.')), ['Mellic.app'], end);
      // What came is kept, with the server's ETag beside it, and the next install asks only for the rest.
      const partials = path.join(dataDir(env), 'partials');
      const kept = readdirSync(partials).sort();
      assert.deepEqual(kept.map((name) => name.replace(/^[0-9a-f]{64}/, 'SHA')), ['SHA.part', 'SHA.validator'], end);
      const keptBytes = statSync(path.join(partials, kept[0])).size;
      assert.ok(keptBytes > 0 && keptBytes < pasquen.size, `${end}: ${keptBytes} bytes kept`);
      const again = startCliInstall(env);
      assert.deepEqual(await again.ended, { code: 0, signal: null }, end + ': ' + again.stderr);
      const counts = [...again.stderr.matchAll(/"id":"pasquen","phase":"downloading","done":(\d+),/g)].map((m) => Number(m[1]));
      assert.equal(counts[0], 0, end);
      assert.ok(counts[1] >= keptBytes, `${end}: the count goes on from what was kept: ${counts.slice(0, 3).join(', ')}`);
      assert.deepEqual(readdirSync(partials), [], end);
      assert.deepEqual(JSON.parse(again.stdout),
        [{ id: 'pasquen', ok: true, outcome: 'installed', message: `Pasquen ${pasquen.version} is installed.` }], end);
      assert.equal(installedVersion(env.HOME, 'Pasquen'), pasquen.version, end);
      assert.deepEqual(standing(env), { applications: ['Mellic.app', 'Pasquen.app'], work: [] }, end);
    }
  });

  it('on a terminal, quillbeat-cli redraws one line per tool instead of the event lines', async () => {
    const env = macHome();
    const vantor = macPackage('vantor');
    const args = JSON.stringify({ ids: ['vantor', 'quenby'] });
    // script(1) gives the program a terminal; -e passes on its exit status.
    const ended = await run('script', ['-qec', `'${path.join(macBuild, 'bin/quillbeat-cli')}' install '${args}'`, '/dev/null'],
      { env: { ...process.env, ...env } }).then(() => ({ code: 0 }), (failure) => failure);
    assert.equal(ended.code, 1, 'quenby was not installed');
    const screen = ended.stdout;
    assert.doesNotMatch(screen, /install-(phase|result)/, 'no event lines on a terminal');
    // Each drawing is the two lines, the later ones after going back up over them.
    const drawings = screen.split('\x1b[2A').map((drawing) => [...drawing.matchAll(/\r\x1b\[2K([^\r\n]*)\r?\n/g)].map((m) => m[1]));
    assert.deepEqual(drawings[0], ['vantor  waiting', 'quenby  waiting']);
    const vantorLines = drawings.map((lines) => lines[0]);
    const downloads = vantorLines.filter((line) => line.startsWith('vantor  downloading'));
    assert.equal(downloads[0], `vantor  downloading  0%  0 KB of ${mb(vantor.size)}`);
    assert.equal(downloads.at(-1), `vantor  downloading  100%  ${mb(vantor.size)} of ${mb(vantor.size)}`);
    assert.ok(downloads.length >= 3, `progress while downloading: ${downloads.join(' | ')}`);
    const percents = downloads.map((line) => Number(line.match(/ (\d+)%/)[1]));
    assert.deepEqual(percents, [...percents].sort((a, b) => a - b));
    assert.ok(drawings.every((lines) => lines.length === 2), 'every drawing is one line per tool');
    assert.deepEqual(drawings.at(-1), [
      `vantor  done: Vantor ${vantor.version} is installed.`,
      "quenby  failed: The app's signed manifest is missing, unsigned or invalid. Ref…",
    ]);
    // The results are still printed whole after the drawing, for people: no JSON on a terminal.
    assert.ok(screen.replaceAll('\r\n', '\n').endsWith(`\nvantor: Vantor ${vantor.version} is installed.\n`
      + "quenby: The app's signed manifest is missing, unsigned or invalid. Refused.\n"), screen);
    assert.doesNotMatch(screen, /^\[/m);
    assert.equal(installedVersion(env.HOME, 'Vantor'), vantor.version);
  });

  it('on a terminal, a Ctrl-C typed during the download redraws the tool as cancelled, not failed', async () => {
    const env = macHome();
    const args = JSON.stringify({ ids: ['pasquen'] });
    // script(1) gives the program a terminal, whose line discipline turns the typed Ctrl-C into SIGINT.
    const child = spawn('script', ['-qec', `'${path.join(macBuild, 'bin/quillbeat-cli')}' install '${args}'`, '/dev/null'],
      { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let screen = '';
    const waiters = [];
    child.stdout.on('data', (chunk) => {
      screen += chunk;
      for (const waiter of waiters.splice(0)) waiter();
    });
    const ended = once(child, 'exit').then(([code, signal]) => {
      for (const waiter of waiters.splice(0)) waiter();
      return { code, signal };
    });
    // Well into the download, before its end: a drawing of some bytes of it.
    while (!/pasquen {2}downloading {2}[1-9]\d?% /.test(screen)) {
      if (child.exitCode !== null) throw new Error('the install ended before it downloaded: ' + screen);
      await new Promise((resolve) => waiters.push(resolve));
    }
    child.stdin.write('\x03');
    assert.deepEqual(await ended, { code: 130, signal: null }, screen);
    const drawings = screen.split('\x1b[1A').map((drawing) => [...drawing.matchAll(/\r\x1b\[2K([^\r\n]*)\r?\n/g)].map((m) => m[1]));
    const cancelled = 'The install of Pasquen was cancelled. Nothing was changed.';
    assert.deepEqual(drawings.at(-1), [`pasquen  cancelled: ${cancelled}`]);
    assert.doesNotMatch(screen, /failed:/);
    assert.ok(drawings.slice(0, -1).every((lines) => lines.length === 1 && !lines[0].includes('cancelled')),
      'only the last drawing, the result\'s, says cancelled');
    assert.ok(screen.replaceAll('\r\n', '\n').endsWith(`\npasquen: ${cancelled}\n`), screen);
    assert.deepEqual(standing(env).applications, ['Mellic.app']);
  });
});
