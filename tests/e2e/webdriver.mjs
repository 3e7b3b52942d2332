// A small W3C WebDriver client over HTTP (Node's fetch) for driving the real program through
// WebKitWebDriver, plus the X display the program needs. One session per driver process.
//
//   const session = await startSession({ binary: programPath(), env: freshHome() });
//   const answer = await session.invoke('get_state', {});
//   await session.end();
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildDir = process.env.QUILLBEAT_BUILD_DIR ?? path.join(repoRoot, 'build');
export const artifactsDir = path.join(repoRoot, 'tests/e2e/artifacts');
export const programPath = () => path.join(buildDir, 'bin/quillbeat');

// The build's catalogue address ('' for a build without a catalogue), from its CMake cache.
export function catalogueBase() {
  const cache = readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8');
  return cache.match(/^QUILLBEAT_CATALOGUE_BASE:STRING=(.*)$/m)?.[1] ?? '';
}

// The program's version and identifier as the build declares them, read from its generated
// core/build_config.h (the same header the program and the native tests read).
export function programIdentity(build = buildDir) {
  const header = readFileSync(path.join(build, 'generated/core/build_config.h'), 'utf8');
  const value = (name) => header.match(new RegExp(`${name} = R"qbcfg\\((.*)\\)qbcfg";`))[1];
  return { version: value('kProgramVersion'), identifier: value('kProgramIdentifier') };
}

// A fresh HOME, XDG_DATA_HOME and XDG_CONFIG_HOME for one run of the program, so it never sees or
// changes the person's files (settings.json, the start-at-login entry).
export function freshHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'quillbeat-e2e-'));
  const dataHome = path.join(home, 'data');
  const configHome = path.join(home, 'config');
  mkdirSync(dataHome);
  mkdirSync(configHome);
  return { HOME: home, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome };
}

// The ids of running processes whose program file is `binary`.
export function programPids(binary = programPath()) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === binary) pids.push(Number(entry));
    } catch {
      // The process ended meanwhile, or is not ours to look at.
    }
  }
  return pids;
}

const driverBinary = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const W3C_ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

let display = null;

// The X display for the program: the one we run under (xvfb-run), or a private Xvfb started here and
// ended when this process exits.
export async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  if (display) return display.name;
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  const number = await new Promise((resolve, reject) => {
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with status ${code}`)));
  });
  xvfb.stdio[3].destroy();
  xvfb.unref();
  process.on('exit', () => xvfb.kill());
  display = { name: `:${number}`, process: xvfb };
  return display.name;
}

async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class WebDriverError extends Error {
  constructor(method, route, status, value) {
    super(`${method} ${route}: ${status} ${value?.error ?? ''} ${value?.message ?? ''}`.trim());
    this.status = status;
    this.error = value?.error;
  }
}

async function request(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) throw new WebDriverError(method, route, response.status, reply.value);
  return reply.value;
}

// Starts WebKitWebDriver and a session whose browser is `binary`, started by the driver with `args`
// and with `env` added to the environment (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, ...).
export async function startSession({ binary = programPath(), args = [], env = {} } = {}) {
  const displayName = await ensureDisplay();
  const port = await freePort();
  const driver = spawn(driverBinary, [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      DISPLAY: displayName,
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => (driverLog = (driverLog + chunk).slice(-4000)));
  const base = `http://127.0.0.1:${port}`;
  for (let attempt = 0; ; attempt += 1) {
    try {
      const status = await request(base, 'GET', '/status');
      if (status.ready) break;
    } catch (error) {
      if (attempt > 100 || driver.exitCode !== null) {
        driver.kill();
        throw new Error(`WebKitWebDriver did not start: ${error.message}\n${driverLog}`);
      }
    }
    await sleep(100);
  }
  try {
    const created = await request(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    const session = new Session(base, created.sessionId, driver, displayName);
    await session.command('POST', '/timeouts', { script: 60000, pageLoad: 60000, implicit: 0 });
    return session;
  } catch (error) {
    driver.kill();
    throw new Error(`${error.message}\n${driverLog}`);
  }
}

export class Session {
  constructor(base, id, driver, display) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.display = display;
  }

  command(method, route, body) {
    return request(this.base, method, `/session/${this.id}${route}`, body);
  }

  // Runs a function body in the page with `args` (its `arguments`) and gives its return value.
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Like execute, with a callback as the last argument that the script calls with its result.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  // Calls the page's bridge: {ok: true, value} or {ok: false, error, type} with the rejection as it
  // reached the page.
  invoke(command, args) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       window.__QUILLBEAT__.invoke(command, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      [command, args],
    );
  }

  // Waits until `script` (a function body) returns a truthy value, and gives that value.
  async waitFor(script, { timeout = 30000, args = [] } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.execute(script, args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${script}`);
      await sleep(100);
    }
  }

  url() {
    return this.command('GET', '/url');
  }

  title() {
    return this.command('GET', '/title');
  }

  windowRect() {
    return this.command('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.command('POST', '/window/rect', rect);
  }

  windowHandles() {
    return this.command('GET', '/window/handles');
  }

  async find(selector) {
    const element = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return element[W3C_ELEMENT];
  }

  // Clicks an element, waiting up to `timeout` ms while it cannot take the click yet (still sliding
  // or fading in, or covered by something on its way out).
  async click(element, { timeout = 5000 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        return await this.command('POST', `/element/${element}/click`, {});
      } catch (error) {
        const waiting = ['element not interactable', 'element click intercepted'].includes(error.error);
        if (!waiting || Date.now() > deadline) throw error;
        await sleep(100);
      }
    }
  }

  // Saves a PNG of the window as NAME.png in `folder` (tests/e2e/artifacts/ unless given) and gives its
  // path. The picture is read from the X screen where the window is, as the person sees it:
  // WebKitWebDriver's own screenshot waits for a composited frame and never answers for a web view
  // drawn without compositing, as the program's is.
  async screenshot(name, folder = artifactsDir) {
    // What the page last changed is on the screen once its transitions have ended and two frames
    // have been drawn since.
    await this.executeAsync(`const done = arguments[0];
      const settled = () => document.getAnimations().every((a) => a.playState !== 'running'
        || a.effect.getComputedTiming().iterations === Infinity);
      const frames = () => requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
      const wait = () => (settled() ? frames() : setTimeout(wait, 20));
      wait();`);
    const { x, y, width, height } = await this.command('GET', '/window/rect');
    mkdirSync(folder, { recursive: true });
    const file = path.join(folder, `${name}.png`);
    const crop = `${width}x${height}+${x}+${y}`;
    await promisify(execFile)('import', ['-display', this.display, '-window', 'root', '-crop', crop, '+repage', file]);
    return file;
  }

  // Ends the session (the driver closes the program's window) and the driver.
  async end() {
    try {
      await this.command('DELETE', '');
    } finally {
      this.driver.kill();
      if (this.driver.exitCode === null) await once(this.driver, 'exit');
    }
  }
}
