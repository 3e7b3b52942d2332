// The login run and the one copy per person, through real parts: the program built to pose as an
// Intel Mac (scripts/mac-build.sh, in build-demo-mac) against the demo catalogue, so an update really
// happens through the stand-ins for hdiutil, ditto and plutil; a private session bus with Debian's
// dunst as the desktop's notification server, and dbus-monitor recording every notification it is
// asked to show; the X display, to see which windows are mapped. The build is a test build, so the
// login run's minute is shortened (QUILLBEAT_TEST_LOGIN_MINUTE_MS) and its waits can be watched whole.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { startDemoServer } from './demo_catalogue.mjs';
import { ensureDisplay, programIdentity, programPids, repoRoot } from './webdriver.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const macBuild = process.env.QUILLBEAT_MAC_BUILD_DIR ?? path.join(repoRoot, 'build-demo-mac');
const catalogue = path.join(macBuild, 'demo');
const { identifier } = existsSync(path.join(macBuild, 'generated/core/build_config.h'))
  ? programIdentity(macBuild)
  : { identifier: '' };

const macVersion = (id) =>
  JSON.parse(readFileSync(path.join(catalogue, `payloads/stable-${id}-manifest.json`), 'utf8')).version;

function writeBundle(home, name, bundleId, version) {
  const contents = path.join(home, `Applications/${name}.app/Contents`);
  mkdirSync(contents, { recursive: true });
  writeFileSync(
    path.join(contents, 'Info.plist'),
    JSON.stringify({ CFBundleIdentifier: bundleId, CFBundleShortVersionString: version }),
  );
}

const installedVersion = (home, name) =>
  JSON.parse(readFileSync(path.join(home, `Applications/${name}.app/Contents/Info.plist`), 'utf8'))
    .CFBundleShortVersionString;

// A fresh person: the "user" install location, keep_apps_updated as given, and Mellic at `mellic`.
function person({ keepUpdated, mellic = '2.4.0' }) {
  const home = mkdtempSync(path.join(tmpdir(), 'quillbeat-login-'));
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
  };
  mkdirSync(path.join(env.XDG_DATA_HOME, identifier), { recursive: true });
  writeFileSync(
    path.join(env.XDG_DATA_HOME, identifier, 'settings.json'),
    JSON.stringify({ keep_apps_updated: keepUpdated, channel: 'stable', install_location: 'user' }),
  );
  writeBundle(home, 'Mellic', 'app.quillbeat.mellic', mellic);
  return env;
}

// A private session bus with dunst serving notifications and dbus-monitor writing down every Notify.
class Desktop {
  async start() {
    this.display = await ensureDisplay();
    this.bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.address = await new Promise((resolve, reject) => {
      let text = '';
      this.bus.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      this.bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with status ${code}`)));
    });
    this.env = { DISPLAY: this.display, DBUS_SESSION_BUS_ADDRESS: this.address };
    this.server = spawn('dunst', [], { env: { ...process.env, ...this.env }, stdio: 'ignore' });
    this.recorded = '';
    this.monitor = spawn(
      'dbus-monitor',
      ['--address', this.address, "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    this.monitor.stdout.on('data', (chunk) => {
      this.recorded += chunk;
    });
    await this.waitFor(async () => (await this.busNames()).includes('org.freedesktop.Notifications'), 'dunst on the bus');
  }

  async busNames() {
    const { stdout } = await run('dbus-send', ['--bus=' + this.address, '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames']);
    return [...stdout.matchAll(/string "([^"]*)"/g)].map((m) => m[1]);
  }

  async waitFor(check, what, timeout = 15000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await check();
      if (value) return value;
      assert.ok(Date.now() < deadline, `waited for ${what}`);
      await sleep(100);
    }
  }

  // Every notification asked for since the last call: {app, summary, body}.
  notifications() {
    const found = [...this.recorded.matchAll(
      /member=Notify\n\s+string "([^"]*)"\n\s+uint32 \d+\n\s+string "[^"]*"\n\s+string "([^"]*)"\n\s+string "([^"]*)"\n/g,
    )].map(([, app, summary, body]) => ({ app, summary, body }));
    this.recorded = '';
    return found;
  }

  async stop() {
    for (const child of [this.monitor, this.server, this.bus]) {
      if (child && child.exitCode === null && child.signalCode === null) {
        child.kill();
        await once(child, 'exit');
      }
    }
  }
}

// The names of the mapped top-level windows on the display whose name holds "Quillbeat".
async function quillbeatWindows(display) {
  const { stdout } = await run('xwininfo', ['-root', '-children', '-display', display]);
  const ids = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*Quillbeat[^"]*)"/gm)].map((m) => m[1]);
  const mapped = [];
  for (const id of ids) {
    // A window of a program that has just ended may be gone by now: not mapped.
    const info = await run('xwininfo', ['-id', id, '-display', display]).then(({ stdout }) => stdout, () => '');
    if (/Map State: IsViewable/.test(info)) mapped.push(id);
  }
  return mapped;
}

// The command lines of every process started by `pid`, and by those, and so on.
function descendants(pid) {
  const found = [];
  const walk = (parent) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${parent}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = '';
      try {
        children = readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const child of children.split(' ').filter(Boolean)) {
        try {
          found.push(readFileSync(`/proc/${child}/cmdline`, 'utf8').replaceAll('\0', ' '));
        } catch {
          // It ended meanwhile.
        }
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

const program = path.join(macBuild, 'bin/quillbeat');

// Starts `binary` with `args` for `env`, watching the whole time that it maps no window and starts no
// web process. Gives its exit status, how long it took and what it started.
async function loginRun(desktop, env, { binary = program, args = ['--at-login'], minuteMs = 50, timeout = 60000 } = {}) {
  const started = Date.now();
  const child = spawn(binary, args, {
    env: { ...process.env, ...desktop.env, ...env, QUILLBEAT_TEST_LOGIN_MINUTE_MS: String(minuteMs) },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const ended = once(child, 'exit');
  let windows = 0;
  const started_programs = new Set();
  let exited = false;
  ended.then(() => {
    exited = true;
  });
  while (!exited) {
    windows = Math.max(windows, (await quillbeatWindows(desktop.display)).length);
    for (const line of descendants(child.pid)) started_programs.add(line);
    assert.ok(Date.now() - started < timeout, 'the login run ended by itself');
    await sleep(100);
  }
  const [code] = await ended;
  return { code, windows, started: [...started_programs], seconds: (Date.now() - started) / 1000 };
}

describe('the login run and one copy per person', () => {
  let server;
  const desktop = new Desktop();

  before(async () => {
    assert.ok(
      existsSync(path.join(catalogue, 'site/latest-stable.json')),
      `the Mac-posing build and its demo catalogue are made by ./run test (scripts/mac-build.sh ${macBuild})`,
    );
    await desktop.start();
  });

  after(async () => {
    await server?.stop();
    await desktop.stop();
  });

  async function startServer() {
    server = await startDemoServer({ build: macBuild });
  }

  it('with the list unreachable, tries again, tells nothing and ends without a crash', async () => {
    const env = person({ keepUpdated: true });
    desktop.notifications();
    // 1 + 2 + 4 + 8 minutes of 50 ms each: 0.75 s of waiting, then five tries in all.
    const result = await loginRun(desktop, env);
    assert.equal(result.code, 0);
    assert.ok(result.seconds >= 0.75, `it waited between tries (${result.seconds} s)`);
    assert.equal(result.windows, 0);
    assert.deepEqual(desktop.notifications(), []);
    assert.equal(installedVersion(env.HOME, 'Mellic'), '2.4.0');
  });

  it('with an update and keep_apps_updated on, installs it and one notification names it', async () => {
    await startServer();
    const env = person({ keepUpdated: true });
    const mellic = macVersion('mellic');
    const result = await loginRun(desktop, env);
    assert.equal(result.code, 0);
    assert.equal(result.windows, 0, 'no window was mapped');
    assert.deepEqual(result.started.filter((line) => /WebKit/.test(line)), [], 'no web process was started');
    assert.equal(installedVersion(env.HOME, 'Mellic'), mellic);
    assert.deepEqual(readdirSync(path.join(env.HOME, 'Applications')), ['Mellic.app'], 'nothing else was installed');
    assert.deepEqual(desktop.notifications(), [
      { app: 'Quillbeat', summary: 'Quillbeat updated Mellic', body: `Mellic is updated to ${mellic}.` },
    ]);
    console.log(`login run updating one tool: ${result.seconds} s`);
  });

  it('with keep_apps_updated off, installs nothing and one notification names the update', async () => {
    const env = person({ keepUpdated: false });
    const mellic = macVersion('mellic');
    const result = await loginRun(desktop, env);
    assert.equal(result.code, 0);
    assert.equal(result.windows, 0);
    assert.equal(installedVersion(env.HOME, 'Mellic'), '2.4.0');
    assert.deepEqual(desktop.notifications(), [
      { app: 'Quillbeat', summary: 'An update is available for Mellic', body: `Mellic ${mellic}` },
    ]);
  });

  it('with everything up to date, tells nothing and ends on its own at once', async () => {
    const env = person({ keepUpdated: true, mellic: macVersion('mellic') });
    // A minute of 2 s: a notification would keep the program for 30 s; with none it ends at once.
    const result = await loginRun(desktop, env, { minuteMs: 2000 });
    assert.equal(result.code, 0);
    assert.equal(result.windows, 0);
    assert.ok(result.seconds < 20, `it ended when done (${result.seconds} s)`);
    assert.deepEqual(desktop.notifications(), []);
  });

  it('opens the window when the notification is chosen, and then ends with it', async () => {
    const env = person({ keepUpdated: false });
    const child = spawn(program, ['--at-login'], {
      env: { ...process.env, ...desktop.env, ...env, QUILLBEAT_TEST_LOGIN_MINUTE_MS: '2000' },
      stdio: 'inherit',
    });
    try {
      await desktop.waitFor(() => desktop.notifications().length === 1, 'the notification', 30000);
      assert.deepEqual(await quillbeatWindows(desktop.display), []);
      // dunst draws the notification a moment after it is asked to; choose it once it is shown.
      const dunstctl = async (...args) =>
        (await run('dunstctl', args, { env: { ...process.env, ...desktop.env } })).stdout.trim();
      await desktop.waitFor(async () => Number(await dunstctl('count', 'displayed')) === 1, 'dunst showing it');
      await dunstctl('action', '0');
      const windows = await desktop.waitFor(
        async () => {
          const found = await quillbeatWindows(desktop.display);
          return found.length > 0 && found;
        },
        'the window',
        30000,
      );
      assert.equal(windows.length, 1);
      assert.deepEqual(programPids(program), [child.pid]);
    } finally {
      child.kill();
      await once(child, 'exit');
    }
  });

  it('a second start brings the running copy forward and ends; quillbeat-cli runs beside it', async () => {
    const env = person({ keepUpdated: false, mellic: macVersion('mellic') });
    const options = { env: { ...process.env, ...desktop.env, ...env } };
    const first = spawn(program, [], { ...options, stdio: 'inherit' });
    try {
      await desktop.waitFor(async () => (await quillbeatWindows(desktop.display)).length === 1, 'the first window');
      for (const args of [[], ['--at-login']]) {
        const startedAt = Date.now();
        await run(program, args, { ...options, timeout: 20000 });
        assert.ok(Date.now() - startedAt < 20000, `the second start (${args}) ended`);
        assert.deepEqual(programPids(program), [first.pid], 'one copy runs');
        assert.equal((await quillbeatWindows(desktop.display)).length, 1, 'one window');
      }
      const { stdout } = await run(path.join(macBuild, 'bin/quillbeat-cli'), ['get_state'], options);
      assert.equal(JSON.parse(stdout).catalogue_error, null);
    } finally {
      first.kill();
      await once(first, 'exit');
    }
  });

  it('a start while a login run waits opens that copy\'s window', async () => {
    const env = person({ keepUpdated: false });
    const options = { env: { ...process.env, ...desktop.env, ...env, QUILLBEAT_TEST_LOGIN_MINUTE_MS: '2000' } };
    const login = spawn(program, ['--at-login'], { ...options, stdio: 'inherit' });
    try {
      await desktop.waitFor(() => desktop.notifications().length === 1, 'the notification', 30000);
      await run(program, [], { ...options, timeout: 20000 });
      await desktop.waitFor(async () => (await quillbeatWindows(desktop.display)).length === 1, 'the window');
      assert.deepEqual(programPids(program), [login.pid]);
    } finally {
      login.kill();
      await once(login, 'exit');
    }
  });

  it('the entry quillbeat-cli writes starts the installed quillbeat for the login run', async () => {
    const prefix = mkdtempSync(path.join(tmpdir(), 'quillbeat-prefix-'));
    await run('cmake', ['--install', macBuild, '--prefix', prefix]);
    const env = person({ keepUpdated: false });
    const settings = { keep_apps_updated: false, channel: 'stable', install_location: 'user', start_at_login: true };
    await run(path.join(prefix, 'bin/quillbeat-cli'), ['set_settings', JSON.stringify({ settings })], {
      env: { ...process.env, ...env },
    });
    const entry = path.join(env.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`);
    const { stdout: said } = await run('desktop-file-validate', [entry]);
    assert.equal(said, '');
    const exec = readFileSync(entry, 'utf8').split('\n').filter((line) => line.startsWith('Exec='));
    assert.deepEqual(exec, [`Exec=${path.join(prefix, 'bin/quillbeat')} --at-login`]);

    // The Exec line as a session would run it (the path holds no character that needs quoting).
    const [binary, ...args] = exec[0].slice('Exec='.length).split(' ');
    const result = await loginRun(desktop, env, { binary, args });
    assert.equal(result.code, 0);
    assert.equal(result.windows, 0);
    assert.deepEqual(desktop.notifications(), [
      { app: 'Quillbeat', summary: 'An update is available for Mellic', body: `Mellic ${macVersion('mellic')}` },
    ]);
  });
});
