// The two programs' command lines as real processes: help and version, the command-line program's
// usage errors (one line naming the fault, the usage, exit 2), the readable list, and the
// exit status of an install that could not install a tool, against the demo catalogue.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { demoTools, startDemoServer } from './demo_catalogue.mjs';
import { buildDir, ensureDisplay, freshHome, programIdentity, programPath } from './webdriver.mjs';

const cli = path.join(buildDir, 'bin/quillbeat-cli');
const { version } = programIdentity();

// Runs a program to its end: its exit status, standard output and standard error. A variable given
// as undefined is taken out of the environment.
function run(program, args, env = {}, timeout = 30000, cwd = undefined) {
  const merged = Object.fromEntries(Object.entries({ ...process.env, ...env }).filter(([, value]) => value !== undefined));
  return new Promise((resolve) => {
    execFile(program, args, { env: merged, timeout, cwd }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr });
    });
  });
}

describe('help, version and usage errors', () => {
  let home;
  let usage;
  let windowUsage;
  before(async () => {
    home = freshHome();
    usage = (await run(cli, ['--help'], home)).stdout;
    windowUsage = (await run(programPath(), ['--help'], home)).stdout;
  });

  test('the usages name every command and option', () => {
    assert.match(usage, /^usage: quillbeat-cli COMMAND \[JSON-ARGUMENTS\]\n/);
    for (const command of ['list', 'get_state', 'install {"ids":[…]}', 'app_info {"id":…}', 'open_link {"url":…}', 'set_settings {"settings":{…}}']) {
      assert.ok(usage.includes(`\n  ${command}`), `${command} in:\n${usage}`);
    }
    assert.match(windowUsage, /^usage: quillbeat \[--at-login\]\n/);
    for (const option of ['--at-login', '--help', '--version']) assert.ok(windowUsage.includes(`  ${option} `), option);
  });

  // Each row: the program, its arguments, the exit status, and what standard output and standard
  // error hold (USAGE: the program's usage).
  const rows = [
    { program: 'cli', args: ['--help'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'cli', args: ['-h'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'cli', args: ['help'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'cli', args: ['--version'], code: 0, stdout: `quillbeat-cli ${version}\n`, stderr: '' },
    { program: 'cli', args: [], code: 2, stdout: '', stderr: 'quillbeat-cli: No command was given.\nUSAGE' },
    { program: 'cli', args: ['bogus'], code: 2, stdout: '', stderr: 'quillbeat-cli: Unknown command "bogus".\nUSAGE' },
    { program: 'cli', args: ['--bogus'], code: 2, stdout: '', stderr: 'quillbeat-cli: Unknown command "--bogus".\nUSAGE' },
    { program: 'cli', args: ['bo\x1b[2Jgus'], code: 2, stdout: '', stderr: 'quillbeat-cli: Unknown command "bo?[2Jgus".\nUSAGE' },
    { program: 'cli', args: ['install'], code: 2, stdout: '',
      stderr: 'quillbeat-cli: The command install needs its arguments: {"ids":[…]}.\nUSAGE' },
    { program: 'cli', args: ['app_info'], code: 2, stdout: '',
      stderr: 'quillbeat-cli: The command app_info needs its arguments: {"id":…}.\nUSAGE' },
    { program: 'cli', args: ['install', '["vantor"]'], code: 2, stdout: '',
      stderr: 'quillbeat-cli: The arguments must be one JSON object.\nUSAGE' },
    { program: 'cli', args: ['get_state', '{}', '{}'], code: 2, stdout: '',
      stderr: 'quillbeat-cli: Only one JSON argument object may follow the command.\nUSAGE' },
    { program: 'window', args: ['--help'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'window', args: ['-h'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'window', args: ['--version'], code: 0, stdout: `quillbeat ${version}\n`, stderr: '' },
    { program: 'window', args: ['--at-login', '--version'], code: 0, stdout: `quillbeat ${version}\n`, stderr: '' },
  ];
  test('each program answers its arguments as the table says; the window program opens no window for help or version', async () => {
    // With a display at hand a window could open: a program that opened one would not end by itself.
    const display = await ensureDisplay();
    for (const row of rows) {
      const window = row.program === 'window';
      const shownUsage = window ? windowUsage : usage;
      const ended = await run(window ? programPath() : cli, row.args, { ...home, DISPLAY: display }, 15000);
      const expected = { code: row.code, stdout: row.stdout.replace('USAGE', shownUsage), stderr: row.stderr.replace('USAGE', shownUsage) };
      assert.deepEqual(ended, expected, `${row.program} ${JSON.stringify(row.args)}`);
    }
  });
});

describe('against the demo catalogue', () => {
  let demo;
  before(async () => {
    demo = await startDemoServer();
  });
  after(() => demo?.stop());

  test('list prints one line per listed tool: name, installed, offered, status', async () => {
    const ended = await run(cli, ['list'], freshHome());
    assert.equal(ended.code, 0, ended.stderr);
    const listed = demoTools.filter((tool) => tool.enabled);
    const names = listed.map((tool) => tool.name);
    const width = Math.max(...names.map((name) => name.length), 'NAME'.length);
    const reason = (tool) => tool.id === 'quenby' ? "The app's signed manifest is missing, unsigned or invalid. Refused."
      : `Version ${tool.version} has no package for linux x64.`;
    const line = (name, installed, offered, status) =>
      `${name.padEnd(width)}  ${installed.padEnd('INSTALLED'.length)}  ${offered.padEnd('OFFERED'.length)}  ${status}`;
    assert.equal(ended.stdout, [
      line('NAME', 'INSTALLED', 'OFFERED', 'STATUS'),
      ...listed.map((tool) => line(tool.name, '-', '-', `unavailable: ${reason(tool)}`)),
    ].join('\n') + '\n');
    assert.equal(ended.stderr, '');
  });

  test('an install that installs none of its tools prints every result and exits 1', async () => {
    const ended = await run(cli, ['install', JSON.stringify({ ids: ['vantor', 'nosuch'] })], freshHome());
    assert.equal(ended.code, 1);
    const results = JSON.parse(ended.stdout);
    assert.deepEqual(results.map((result) => [result.id, result.ok]), [['vantor', false], ['nosuch', false]]);
    assert.equal(results[0].message, 'Version 3.1.0 has no package for linux x64.');
    // Piped, the events stay lines for scripts: one install-result line per tool.
    const events = ended.stderr.trimEnd().split('\n').map((text) => text.slice(0, text.indexOf(' ')));
    assert.deepEqual(events, ['install-result', 'install-result']);
  });

  // Without an absolute data folder the program's folder would be ".", the working folder, where a
  // settings.json is the person's own: it is neither replaced nor read.
  test('with no home, set_settings saves nothing and get_state reads the defaults, not ./settings.json', async () => {
    const working = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbeat-no-home-'));
    const theirs = '{"keep_apps_updated": true, "channel": "early", "install_location": "user", "theme": "dark"}';
    fs.writeFileSync(path.join(working, 'settings.json'), theirs);
    const record = { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'light' };
    const homes = [{ HOME: undefined }, { HOME: 'relative/home' }, { HOME: '' }];
    try {
      for (const home of homes) {
        const env = { ...home, XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined };
        const stored = await run(cli, ['set_settings', JSON.stringify({ settings: record })], env, 30000, working);
        assert.deepEqual(stored, { code: 1, stdout: '',
          stderr: 'The settings could not be saved: this account has no home folder to keep them in.\n' }, JSON.stringify(home));
        const shown = await run(cli, ['get_state'], env, 30000, working);
        assert.equal(shown.code, 0, shown.stderr);
        assert.deepEqual(JSON.parse(shown.stdout).settings,
          { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'system' });
        assert.deepEqual(fs.readdirSync(working), ['settings.json']);
        assert.equal(fs.readFileSync(path.join(working, 'settings.json'), 'utf8'), theirs);
      }
    } finally {
      fs.rmSync(working, { recursive: true, force: true });
    }
  });

  test('a command the handler answers with its own message still exits 1, with that message', async () => {
    const ended = await run(cli, ['install', '{"ids": "vantor"}'], freshHome());
    assert.equal(ended.code, 1);
    assert.equal(ended.stdout, '');
    assert.match(ended.stderr, /^invalid args `ids` for command `install`/);
  });
});
