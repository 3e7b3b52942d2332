// The whole command-line program, one table run against two programs connected to the same demo
// catalogue (scripts/windows-stage.sh builds both): quillbeat-cli.exe under Wine, and the Linux
// quillbeat-cli built with Windows' words (QUILLBEAT_TARGET_OS=windows). Each row's answer, exit code
// and message must be the same from both, and as the row says. The catalogue is served here, natively,
// at the address both were built with (https://localhost:PORT), and each row may change what it answers.
//   QUILLBEAT_CLI_LINUX, QUILLBEAT_CLI_WINDOWS   the two programs
//   QUILLBEAT_DEMO_DIR, QUILLBEAT_DEMO_PORT     the demo catalogue (scripts/make-demo-catalogue.sh)
//   QUILLBEAT_SIGN                              the signing tool, for a list signed by another key
//   QUILLBEAT_WINDOWS_FIXTURES                  the Windows fixtures (the stand-in explorer)
//   WINEPREFIX                                  the Wine prefix the Windows program runs in
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through scripts/windows-stage.sh`);
  return value;
};
const linuxCli = env('QUILLBEAT_CLI_LINUX');
const windowsCli = env('QUILLBEAT_CLI_WINDOWS');
const demoDir = env('QUILLBEAT_DEMO_DIR');
const port = Number(env('QUILLBEAT_DEMO_PORT'));
const sign = env('QUILLBEAT_SIGN');
const fixtures = env('QUILLBEAT_WINDOWS_FIXTURES');
const prefix = env('WINEPREFIX');
const site = path.join(demoDir, 'site');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbeat-cli-table-'));

// ---- The catalogue's server --------------------------------------------------------------------------

let answers = new Map(); // path -> { status, body, headers } in place of the site's file
let server = null;

function certificate(name) {
  return { cert: fs.readFileSync(path.join(demoDir, 'tls', `${name}.pem`)), key: fs.readFileSync(path.join(demoDir, 'tls', `${name}.key`)) };
}

// A self-signed certificate for localhost from no authority either program trusts.
function strangerCertificate() {
  const key = path.join(scratch, 'stranger.key');
  const cert = path.join(scratch, 'stranger.pem');
  if (!fs.existsSync(cert)) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '7',
      '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  }
  return { cert: fs.readFileSync(cert), key: fs.readFileSync(key) };
}

function serve(request, response) {
  const url = request.url.split('?')[0];
  const answer = answers.get(url);
  if (answer) {
    response.writeHead(answer.status, { 'content-type': 'application/json', ...(answer.headers ?? {}) });
    response.end(answer.body ?? '');
    return;
  }
  const file = path.join(site, path.normalize(url).replace(/^(\.\.[/\\])+/, ''));
  if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    response.writeHead(404);
    response.end('not found');
    return;
  }
  response.writeHead(200, { 'content-type': 'application/json' });
  response.end(fs.readFileSync(file));
}

async function listen(tls) {
  await stop();
  server = https.createServer(tls, serve);
  server.keepAliveTimeout = 500;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
}

async function stop() {
  if (!server) return;
  const closing = server;
  server = null;
  closing.closeAllConnections();
  await new Promise((resolve) => closing.close(resolve));
}

// ---- Running the two programs ------------------------------------------------------------------------

// The Windows program's data folder, inside the Wine prefix.
function windowsDataDir(dataDir) {
  const match = /^C:\\(.*)$/i.exec(dataDir);
  assert.ok(match, `not a C: path: ${dataDir}`);
  return path.join(prefix, 'drive_c', ...match[1].split('\\'));
}

// Runs one program with a fresh home (Linux) and the stand-in openers; its output goes to files, as
// Wine's helper processes would otherwise keep a pipe open. Never synchronously: the catalogue's server
// runs in this process. `noHome` runs it in that working folder instead, with no data folder named:
// on Linux HOME takes noHome.home (undefined: none) and XDG_DATA_HOME and XDG_CONFIG_HOME are gone, on
// Windows APPDATA takes noHome.appdata ('': none) through the fixture without_variable, since Wine
// gives every program started from outside it the profile's APPDATA.
async function run(which, args, noHome = null) {
  const home = fs.mkdtempSync(path.join(scratch, `${which}-`));
  const record = path.join(home, 'opened');
  const bin = path.join(home, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$@" > '${record}.tmp' && mv '${record}.tmp' '${record}'\n`);
  fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const out = path.join(home, 'stdout');
  const err = path.join(home, 'stderr');
  const stdio = ['ignore', fs.openSync(out, 'w'), fs.openSync(err, 'w')];
  const common = { stdio, timeout: 120000, cwd: noHome?.cwd };
  let child;
  if (which === 'linux') {
    const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
      PATH: `${bin}:${process.env.PATH}` };
    if (noHome) {
      for (const name of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME']) delete env[name];
      if (noHome.home !== undefined) env.HOME = noHome.home;
    }
    child = spawn(linuxCli, args, { ...common, env });
  } else {
    const program = noHome ? [path.join(fixtures, 'without_variable.exe'), `APPDATA=${noHome.appdata}`, '--', windowsCli] : [windowsCli];
    child = spawn('wine', [...program, ...args], {
      ...common,
      env: { ...process.env, WINEPATH: `Z:${fixtures.replaceAll('/', '\\')}`, QUILLBEAT_OPENER_RECORD: `Z:${record.replaceAll('/', '\\')}` },
    });
  }
  const [code] = await once(child, 'exit');
  for (const fd of stdio.slice(1)) fs.closeSync(fd);
  // The opener is let go, not waited for: give it a while to write its record.
  for (let i = 0; i < 200 && code === 0 && args[0] === 'open_link' && !fs.existsSync(record); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const opened = fs.existsSync(record) ? fs.readFileSync(record, 'utf8').replace(/\0$/, '') : null;
  return { code, stdout: fs.readFileSync(out, 'utf8'), stderr: fs.readFileSync(err, 'utf8'), home, opened };
}

// The answer with what differs by system taken out: the data folder and the install folder.
function comparable(outcome) {
  const { code, stderr } = outcome;
  let answer = null;
  if (outcome.stdout.trim()) {
    answer = JSON.parse(outcome.stdout);
    if (answer && typeof answer === 'object' && 'data_dir' in answer) {
      answer = { ...answer, data_dir: '(system)', install_root: '(system)' };
    }
  }
  return { code, answer, stderr: stderr.split('\n').filter((line) => !/^(wine|[0-9a-f]{4}:)/.test(line)).join('\n') };
}

async function both(args) {
  const linux = await run('linux', args);
  // The Windows program's settings and start-at-login entry live in the prefix: start each row afresh.
  const state = await run('windows', ['get_state']);
  const dataDir = JSON.parse(state.stdout).data_dir;
  fs.rmSync(windowsDataDir(dataDir), { recursive: true, force: true });
  const windows = await run('windows', args);
  assert.deepEqual(comparable(windows), comparable(linux), `${args.join(' ')}: the two programs differ`);
  return { linux, windows, dataDir };
}

// ---- The rows ----------------------------------------------------------------------------------------

const listPath = '/latest-stable.json';
const state = (outcome) => JSON.parse(outcome.stdout);

before(async () => {
  await listen(certificate('server'));
});

after(async () => {
  await stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('get_state: every tool not installed or unavailable, as on Windows', async () => {
  const { windows } = await both(['get_state']);
  const snapshot = state(windows);
  assert.equal(windows.code, 0);
  assert.equal(snapshot.catalogue_error, null);
  assert.equal(snapshot.platform, 'windows x86_64');
  assert.match(snapshot.data_dir, /\\com\.quillbeat\.app$/);
  assert.deepEqual(snapshot.apps.map((app) => app.id), ['vantor', 'mellic', 'pasquen', 'torvish', 'quenby']);
  assert.ok(snapshot.apps.every((app) => ['not_installed', 'unavailable'].includes(app.status)), windows.stdout);
  assert.equal(snapshot.apps.find((app) => app.id === 'quenby').status, 'unavailable');
});

test('install: the Windows sentence for a tool with a package, and nothing written', async () => {
  const { windows, linux } = await both(['install', '{"ids":["vantor","quenby"]}']);
  assert.equal(windows.code, 1, 'no tool was installed');
  const results = state(windows);
  assert.equal(results[0].id, 'vantor');
  assert.equal(results[0].message, 'This first version installs on macOS only. Windows is not available yet.');
  assert.equal(results[1].ok, false);
  // Nothing in either install folder ("/Applications" is C:\\Applications to the Windows program).
  assert.ok(!fs.existsSync(path.join(linux.home, 'Applications')));
  assert.ok(!fs.existsSync('/Applications'));
  assert.ok(!fs.existsSync(path.join(prefix, 'drive_c', 'Applications')));
});

test('app_info: the signed details, or the message of a tool without them', async () => {
  const details = (await both(['app_info', '{"id":"vantor"}'])).windows;
  assert.equal(details.code, 0);
  assert.equal(state(details).id ?? 'vantor', 'vantor');
  const none = (await both(['app_info', '{"id":"torvish"}'])).windows;
  assert.equal(none.code, 1);
  assert.ok(none.stderr.trim().length > 0);
});

test('set_settings: settings.json in the data folder, under %APPDATA% on Windows', async () => {
  const settings = { keep_apps_updated: true, channel: 'stable', install_location: 'user', start_at_login: false, theme: 'dark' };
  const { windows, linux, dataDir } = await both(['set_settings', JSON.stringify({ settings })]);
  assert.equal(windows.code, 0);
  assert.match(dataDir, /^C:\\users\\[^\\]+\\AppData\\Roaming\\com\.quillbeat\.app$/);
  const written = JSON.parse(fs.readFileSync(path.join(windowsDataDir(dataDir), 'settings.json'), 'utf8'));
  assert.deepEqual(written, JSON.parse(fs.readFileSync(path.join(linux.home, 'data', 'com.quillbeat.app', 'settings.json'), 'utf8')));
  assert.equal(written.theme, 'dark');
});

// Without an absolute data folder each program's would be ".", the working folder, where a settings.json
// is the person's own: it is neither replaced nor read.
test('set_settings and get_state with no home: nothing saved, the defaults read, ./settings.json kept', async () => {
  const theirs = '{"keep_apps_updated": true, "channel": "early", "install_location": "user", "theme": "dark"}';
  const settings = { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'light' };
  const defaults = { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'system' };
  const rows = [{ home: undefined, appdata: '' }, { home: 'relative', appdata: 'relative' }];
  for (const row of rows) {
    const outcome = {};
    for (const which of ['linux', 'windows']) {
      const cwd = fs.mkdtempSync(path.join(scratch, `no-home-${which}-`));
      fs.writeFileSync(path.join(cwd, 'settings.json'), theirs);
      const stored = await run(which, ['set_settings', JSON.stringify({ settings })], { ...row, cwd });
      const shown = await run(which, ['get_state'], { ...row, cwd });
      assert.deepEqual(fs.readdirSync(cwd), ['settings.json'], `${which} ${JSON.stringify(row)}`);
      assert.equal(fs.readFileSync(path.join(cwd, 'settings.json'), 'utf8'), theirs);
      assert.equal(shown.code, 0, shown.stderr);
      outcome[which] = { stored: comparable(stored), settings: state(shown).settings, dataDir: state(shown).data_dir };
    }
    assert.deepEqual(outcome.windows, outcome.linux, JSON.stringify(row));
    assert.deepEqual(outcome.linux, {
      stored: { code: 1, answer: null, stderr: 'quillbeat-cli: The settings could not be saved: this account has no home folder to keep them in.\n' },
      settings: defaults,
      dataDir: '.',
    }, JSON.stringify(row));
  }
});

// The Run value of the Windows program's start-at-login entry, read back with Wine's reg, or null.
async function runValue() {
  const out = path.join(scratch, 'reg.out');
  const fd = fs.openSync(out, 'w');
  const child = spawn('wine', ['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', '/v', 'Quillbeat'],
    { stdio: ['ignore', fd, fd] });
  await once(child, 'exit');
  fs.closeSync(fd);
  const line = fs.readFileSync(out, 'utf8').split(/\r?\n/).find((text) => /^\s+Quillbeat\s+REG_SZ\s+/.test(text));
  return line ? line.replace(/^\s+Quillbeat\s+REG_SZ\s+/, '') : null;
}

test('set_settings: start at login writes the Run value on Windows and the autostart entry here', async () => {
  const settings = (on) => JSON.stringify({ settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system',
    start_at_login: on, theme: 'system' } });
  try {
    const { windows, linux } = await both(['set_settings', settings(true)]);
    assert.equal(windows.code, 0);
    const value = await runValue();
    assert.ok(value, 'no Run value');
    assert.match(value, /^"[^"]*\\quillbeat\.exe" "--at-login"$/);
    const entry = path.join(linux.home, 'config', 'autostart', 'com.quillbeat.app.desktop');
    assert.match(fs.readFileSync(entry, 'utf8'), /--at-login/);
  } finally {
    await both(['set_settings', settings(false)]);
  }
  assert.equal(await runValue(), null);
});

test('open_link: the stand-in opener receives the address exactly', async () => {
  const address = 'https://vantor.app/help/start';
  const { windows, linux } = await both(['open_link', JSON.stringify({ url: address })]);
  assert.equal(windows.code, 0);
  assert.equal(windows.opened, address);
  assert.equal(linux.opened, address);
  const refused = (await both(['open_link', '{"url":"https://elsewhere.example/"}'])).windows;
  assert.equal(refused.code, 1);
  assert.equal(refused.opened, null);
});

const failures = [
  {
    name: 'a list signed by another key',
    prepare: () => {
      const key = path.join(scratch, 'other.pem');
      if (!fs.existsSync(key)) execFileSync(sign, ['keygen', key], { stdio: 'ignore' });
      const body = execFileSync(sign, ['sign', key, path.join(demoDir, 'payloads', 'latest-stable.json')]);
      answers.set(listPath, { status: 200, body });
    },
    error: 'The signed list is missing, unsigned or invalid. Nothing was accepted.',
  },
  {
    name: 'a list past 64 KiB',
    prepare: () => answers.set(listPath, { status: 200, body: ' '.repeat(65537) }),
    error: 'The signed list exceeded the safety limit.',
  },
  { name: 'a missing list', prepare: () => answers.set(listPath, { status: 404, body: 'gone' }), error: 'Could not fetch from localhost: it answered with status 404.' },
  {
    name: 'a redirect to plain http',
    prepare: () => answers.set(listPath, { status: 302, headers: { location: `http://localhost:${port}${listPath}` } }),
    error: 'Could not fetch from localhost: it redirected to an address that is not https.',
  },
  { name: 'a certificate from an unknown authority', prepare: () => listen(strangerCertificate()), error: 'Could not reach localhost: its certificate could not be verified.' },
  { name: 'nothing listening', prepare: () => stop(), error: 'Could not reach localhost: the connection was refused or the network is unreachable.' },
];

for (const row of failures) {
  test(`get_state: ${row.name}`, async () => {
    answers = new Map();
    await row.prepare();
    try {
      const { windows } = await both(['get_state']);
      assert.equal(windows.code, 0);
      assert.equal(state(windows).catalogue_error, row.error);
      assert.deepEqual(state(windows).apps, []);
    } finally {
      answers = new Map();
      await listen(certificate('server'));
    }
  });
}

test('get_state: a broken manifest refuses only its own tool', async () => {
  answers = new Map([['/manifests/stable-vantor.json', { status: 200, body: '{"not":"an envelope"' }]]);
  try {
    const snapshot = state((await both(['get_state'])).windows);
    const vantor = snapshot.apps.find((app) => app.id === 'vantor');
    assert.equal(vantor.status, 'unavailable');
    assert.ok(snapshot.apps.some((app) => app.id === 'mellic' && app.status === 'not_installed'), JSON.stringify(snapshot.apps));
  } finally {
    answers = new Map();
  }
});

test('bad arguments: one line naming the fault and where help is, exit 2', async () => {
  for (const args of [[], ['get_state', 'not json'], ['get_state', '[]', 'extra']]) {
    const { windows } = await both(args);
    assert.equal(windows.code, 2, args.join(' '));
    assert.match(windows.stderr, /^quillbeat-cli: [^\n]+\nTry 'quillbeat-cli --help'\.\n$/);
  }
  const unknown = (await both(['no_such_command'])).windows;
  assert.equal(unknown.code, 2);
  assert.equal(unknown.stderr, 'quillbeat-cli: Unknown command "no_such_command".\nTry \'quillbeat-cli --help\'.\n');
  // The arguments come in as UTF-16 on Windows and the message goes out as UTF-8.
  const named = (await both(['Łukasz_ü中'])).windows;
  assert.equal(named.code, 2);
  assert.equal(named.stderr, 'quillbeat-cli: Unknown command "Łukasz_ü中".\nTry \'quillbeat-cli --help\'.\n');
});
