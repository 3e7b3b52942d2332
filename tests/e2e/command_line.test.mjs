// The two programs' command lines as real processes: help and version, the command-line program's
// usage errors (one line naming the fault and where to look for help, exit 2), its plain words beside
// the JSON form, set_settings keeping the preferences it is not given, answers for people on a
// terminal and JSON when piped, failures named as the program's, the readable list, and the exit
// status of an install that could not install a tool, against the demo catalogue.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs, { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { demoTools, startDemoServer } from './demo_catalogue.mjs';
import { buildDir, ensureDisplay, freshHome, programIdentity, programPath, repoRoot } from './webdriver.mjs';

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

// Runs quillbeat-cli on a terminal (script(1) gives it one; -e passes on its exit status): its exit
// status and the screen, standard output and standard error together, lines ending in "\n".
async function runOnTerminal(args, env = {}) {
  const quoted = args.map((arg) => `'${arg.replaceAll("'", "'\\''")}'`).join(' ');
  const ended = await run('script', ['-qec', `'${cli}' ${quoted}`, '/dev/null'], env);
  return { code: ended.code, screen: ended.stdout.replaceAll('\r\n', '\n') };
}

const tryHelp = "Try 'quillbeat-cli --help'.\n";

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
    assert.match(usage, /^usage: quillbeat-cli \[--json\] COMMAND \[ARGUMENTS\]\n/);
    for (const command of ['list', 'get_state', 'install ID... | {"ids":[…]}', 'app_info ID | {"id":…}', 'open_link ADDRESS | {"url":…}',
      'set_settings NAME=VALUE... | {"settings":{…}}']) {
      assert.ok(usage.includes(`\n  ${command}`), `${command} in:\n${usage}`);
    }
    assert.match(windowUsage, /^usage: quillbeat \[--at-login\]\n/);
    for (const option of ['--at-login', '--help', '--version']) assert.ok(windowUsage.includes(`  ${option} `), option);
    // The window's help and the README say the same of start at login: no window until the notification.
    const readme = readFileSync(path.join(repoRoot, 'README.md'), 'utf8').replace(/\s+/g, ' ');
    for (const said of ['at login Quillbeat starts without a window', 'opens the window when chosen']) {
      assert.ok(windowUsage.replace(/\s+/g, ' ').includes(said), `${said} in:\n${windowUsage}`);
      assert.ok(readme.toLowerCase().includes(said.toLowerCase()), `${said} in the README`);
    }
  });

  // Each row: the program, its arguments, the exit status, and what standard output and standard
  // error hold (USAGE: the program's usage).
  const rows = [
    { program: 'cli', args: ['--help'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'cli', args: ['-h'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'cli', args: ['help'], code: 0, stdout: 'USAGE', stderr: '' },
    { program: 'cli', args: ['--version'], code: 0, stdout: `quillbeat-cli ${version}\n`, stderr: '' },
    { program: 'cli', args: [], code: 2, stdout: '', stderr: `quillbeat-cli: No command was given.\n${tryHelp}` },
    { program: 'cli', args: ['bogus'], code: 2, stdout: '', stderr: `quillbeat-cli: Unknown command "bogus".\n${tryHelp}` },
    { program: 'cli', args: ['--bogus'], code: 2, stdout: '', stderr: `quillbeat-cli: Unknown command "--bogus".\n${tryHelp}` },
    { program: 'cli', args: ['bo\x1b[2Jgus'], code: 2, stdout: '', stderr: `quillbeat-cli: Unknown command "bo?[2Jgus".\n${tryHelp}` },
    { program: 'cli', args: ['install'], code: 2, stdout: '',
      stderr: `quillbeat-cli: The command install needs its arguments: {"ids":[…]}.\n${tryHelp}` },
    { program: 'cli', args: ['app_info'], code: 2, stdout: '',
      stderr: `quillbeat-cli: The command app_info needs its arguments: {"id":…}.\n${tryHelp}` },
    { program: 'cli', args: ['install', '["vantor"]'], code: 2, stdout: '',
      stderr: `quillbeat-cli: The arguments must be one JSON object.\n${tryHelp}` },
    { program: 'cli', args: ['get_state', '{}', '{}'], code: 2, stdout: '',
      stderr: `quillbeat-cli: Only one JSON argument object may follow the command.\n${tryHelp}` },
    // Arguments of the wrong shape are usage errors in the program's own words, in either form.
    ...[
      [['install', '{"ids":"vantor"}'], 'The member "ids" must be a list of tool names, as in {"ids":["vantor"]}.'],
      [['install', '{"ids":["vantor",5]}'], 'The member "ids" must be a list of tool names, as in {"ids":["vantor"]}.'],
      [['install', '{"id":"vantor"}'], 'The command install needs the member "ids": {"ids":[…]}.'],
      [['app_info', '{"id":5}'], 'The member "id" must be a text, as in {"id":…}.'],
      [['app_info', '{"ids":["vantor"]}'], 'The command app_info needs the member "id": {"id":…}.'],
      [['open_link', '{"url":null}'], 'The member "url" must be a text, as in {"url":…}.'],
      [['set_settings', '{"settings":5}'], 'The member "settings" must be an object of preferences, as in {"settings":{"theme":"dark"}}.'],
      [['set_settings', '{"settings":{"theme":"Dark"}}'], 'The preference theme must be one of system, light, dark.'],
      [['set_settings', '{"settings":{"keep_apps_updated":"yes"}}'], 'The preference keep_apps_updated must be true or false.'],
      [['set_settings', 'theme=purple'], 'The preference theme must be one of system, light, dark.'],
      [['set_settings', 'channel=beta'], 'The preference channel must be one of stable, early.'],
      [['set_settings', 'start_at_login=yes'], 'The preference start_at_login must be true or false.'],
      [['set_settings', 'colour=red'],
        'Unknown preference "colour"; the preferences are keep_apps_updated, channel, install_location, start_at_login, theme.'],
      [['set_settings', 'theme'], 'Each preference is given as NAME=VALUE, as in theme=dark; "theme" is not.'],
      [['app_info', 'vantor', 'mellic'], 'The command app_info takes one tool name.'],
      [['open_link', 'https://a.example/', 'https://b.example/'], 'The command open_link takes one address.'],
      [['get_state', 'vantor'], 'The command get_state takes no arguments.'],
      [['list', 'vantor'], 'The command list takes no arguments.'],
      [['install', '--force', 'vantor'], 'Unknown option "--force".'],
      [['--json'], 'No command was given.'],
    ].map(([args, problem]) => ({ program: 'cli', args, code: 2, stdout: '', stderr: `quillbeat-cli: ${problem}\n${tryHelp}` })),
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

describe('without the demo catalogue', () => {
  test('list still says what is installed, then that the list could not be reached, exit 1', async () => {
    const home = freshHome();
    assert.equal((await run(cli, ['set_settings', 'install_location=user'], home)).code, 0);
    const ended = await run(cli, ['list'], home);
    assert.equal(ended.code, 1);
    // This build reads no bundle's property list (plutil is macOS's); the Mac-posing build's list of
    // installed bundles is held by the real install's test.
    assert.equal(ended.stdout, `Nothing is installed in ${home.HOME}/Applications.\n`);
    assert.match(ended.stderr, /^quillbeat-cli: The tool list could not be read: Could not reach 127\.0\.0\.1: [^\n]+\.\n$/);
  });

  test('a failed command is named as the program\'s, exit 1', async () => {
    const ended = await run(cli, ['install', 'vantor'], freshHome());
    assert.equal(ended.code, 1);
    assert.equal(ended.stdout, '');
    assert.match(ended.stderr, /^quillbeat-cli: Could not reach 127\.0\.0\.1: [^\n]+\.\n$/);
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

  test('a failure is named as the program\'s, on one line, exit 1', async () => {
    const ended = await run(cli, ['app_info', 'nosuch'], freshHome());
    assert.deepEqual(ended, { code: 1, stdout: '', stderr: 'quillbeat-cli: Not in the signed list.\n' });
  });

  // Each row: the arguments, and what a terminal shows (people's words, no JSON) or, piped, the JSON
  // answer on standard output; plain words and the JSON form give the same request.
  const answered = [
    { args: ['install', 'vantor', 'nosuch'], code: 1,
      screen: /\x1b\[2Kvantor +waiting\n.*\nvantor: Version 3\.1\.0 has no package for linux x64\.\nnosuch: Not in the signed list\.\n$/s,
      piped: [{ id: 'vantor', ok: false, outcome: 'failed', message: 'Version 3.1.0 has no package for linux x64.' },
        { id: 'nosuch', ok: false, outcome: 'failed', message: 'Not in the signed list.' }] },
    { args: ['install', '{"ids":["vantor","nosuch"]}'], code: 1, screen: /nosuch: Not in the signed list\.\n$/,
      piped: [{ id: 'vantor', ok: false, outcome: 'failed', message: 'Version 3.1.0 has no package for linux x64.' },
        { id: 'nosuch', ok: false, outcome: 'failed', message: 'Not in the signed list.' }] },
    { args: ['app_info', 'vantor'], code: 0, screen: /^Version 3\.1\.0, released [^\n]+\n(- [^\n]+\n)+Needs: [^\n]+\nPlatforms: [^\n]+\n/,
      piped: (details) => assert.equal(details.version, '3.1.0') },
    { args: ['get_state'], code: 0, screen: /^NAME +INSTALLED +OFFERED +STATUS\n/,
      piped: (snapshot) => assert.equal(snapshot.catalogue_error, null) },
  ];
  test('on a terminal the answer is for people; piped or with --json it is the JSON answer', async () => {
    for (const row of answered) {
      const shown = await runOnTerminal(row.args, freshHome());
      assert.equal(shown.code, row.code, `${row.args.join(' ')} on a terminal`);
      assert.match(shown.screen, row.screen, `${row.args.join(' ')} on a terminal`);
      assert.doesNotMatch(shown.screen, /^[[{]|install-result/m, 'no JSON on a terminal');
      for (const ended of [await run(cli, row.args, freshHome()), await runOnTerminal(['--json', ...row.args], freshHome())]) {
        const output = ended.stdout ?? ended.screen.slice(ended.screen.search(/^[[{]/m));
        assert.equal(ended.code, row.code, row.args.join(' '));
        const answer = JSON.parse(output.split('\n')[0]);
        if (typeof row.piped === 'function') row.piped(answer);
        else assert.deepEqual(answer, row.piped);
      }
    }
  });
});

describe('set_settings changes what it names and keeps the rest', () => {
  test('each call stores the whole record, the others as they were; on a terminal it says so', async () => {
    const home = freshHome();
    const file = () => JSON.parse(readFileSync(path.join(home.XDG_DATA_HOME, programIdentity().identifier, 'settings.json'), 'utf8'));
    const defaults = { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: false, theme: 'system' };
    assert.deepEqual(await run(cli, ['set_settings', 'theme=dark'], home), { code: 0, stdout: 'null\n', stderr: '' });
    assert.deepEqual(file(), { ...defaults, theme: 'dark' });
    assert.deepEqual(await run(cli, ['set_settings', '{"settings":{"channel":"early"}}'], home), { code: 0, stdout: 'null\n', stderr: '' });
    assert.deepEqual(file(), { ...defaults, theme: 'dark', channel: 'early' });
    const shown = await runOnTerminal(['set_settings', 'keep_apps_updated=true', 'install_location=user'], home);
    assert.deepEqual(shown, { code: 0, screen: 'Saved.\nkeep_apps_updated  true\nchannel  early\ninstall_location  user\nstart_at_login  false\ntheme  dark\n' });
    assert.deepEqual(file(), { ...defaults, theme: 'dark', channel: 'early', keep_apps_updated: true, install_location: 'user' });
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
          stderr: 'quillbeat-cli: The settings could not be saved: this account has no home folder to keep them in.\n' }, JSON.stringify(home));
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
});
