// Desktop integration: `cmake --install` puts the program, its desktop entry and its icons where a
// Linux desktop looks for them, the installed program runs, and the start-at-login entry it keeps
// starts it. The prefix has a space in it, as a person's folders may.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { buildDir, freshHome, programIdentity, repoRoot, startSession } from './webdriver.mjs';

const run = promisify(execFile);
const { identifier } = programIdentity();

// The [Desktop Entry] group of a desktop file as key → value.
function desktopEntry(text) {
  const entry = {};
  let inGroup = false;
  for (const line of text.split('\n')) {
    if (line.startsWith('[')) inGroup = line === '[Desktop Entry]';
    else if (inGroup && line.includes('=')) entry[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return entry;
}

// The arguments of a desktop entry's Exec value as the desktop reads them: the string escapes of the
// value first, then arguments split at spaces outside double quotes, with \" \` \$ \\ inside them, and
// %% for a literal %. Field codes (%f, %u, ...) are not expected here and are refused.
function execArguments(value) {
  const text = value.replace(/\\([sntr\\])/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r', '\\': '\\' })[c]);
  const args = [];
  let current = null;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === ' ' && current !== null && !current.quoted) {
      args.push(current.text);
      current = null;
    } else if (c === ' ' && current === null) {
      continue;
    } else if (c === '"' && (current === null || current.quoted)) {
      if (current === null) current = { text: '', quoted: true };
      else {
        args.push(current.text);
        current = null;
      }
    } else if (c === '\\' && current?.quoted) {
      i += 1;
      assert.ok('"`$\\'.includes(text[i]), `an escape in quotes is one of " \` $ \\: ${value}`);
      current.text += text[i];
    } else if (c === '%') {
      i += 1;
      assert.equal(text[i], '%', `no field codes: ${value}`);
      current ??= { text: '', quoted: false };
      current.text += '%';
    } else {
      current ??= { text: '', quoted: false };
      current.text += c;
    }
  }
  assert.ok(current === null || !current.quoted, `unbalanced quotes: ${value}`);
  if (current !== null) args.push(current.text);
  return args;
}

// Runs `program` without a display, where the program stops at once with its own complaint.
async function runWithoutDisplay(program, args = []) {
  const env = { ...process.env, ...freshHome() };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return run(program, args, { env }).then(
    () => assert.fail('without a display the program fails'),
    (error) => error,
  );
}

describe('cmake --install', () => {
  let prefix;

  before(async () => {
    prefix = mkdtempSync(path.join(tmpdir(), 'quillbeat install '));
    await run('cmake', ['--install', buildDir, '--prefix', prefix]);
  });

  it('installs the program, which runs', async () => {
    const program = path.join(prefix, 'bin/quillbeat');
    accessSync(program, constants.X_OK);
    const failure = await runWithoutDisplay(program);
    assert.equal(failure.stderr, 'error while running Quillbeat: Quillbeat could not open its window because the display cannot be opened. Start Quillbeat from a desktop session.\n');
  });

  it('keeps a start-at-login entry that desktop-file-validate accepts and that starts the installed program for the login run', async () => {
    const program = realpathSync(path.join(prefix, 'bin/quillbeat'));
    const home = freshHome();
    const file = path.join(home.XDG_CONFIG_HOME, 'autostart', `${identifier}.desktop`);
    const settings = (on) => ({
      settings: { keep_apps_updated: false, channel: 'stable', install_location: 'system', start_at_login: on },
    });
    const session = await startSession({ binary: program, env: home });
    try {
      assert.deepEqual(await session.invoke('set_settings', settings(true)), { ok: true, value: null });
      assert.equal((await run('desktop-file-validate', [file])).stdout, '');
      const entry = desktopEntry(readFileSync(file, 'utf8'));
      assert.equal(entry.Type, 'Application');
      assert.match(entry.Exec, /^"/, 'a path with a space is quoted');
      const command = execArguments(entry.Exec);
      assert.deepEqual(command, [program, '--at-login']);
      // The login run needs no display: with no list to be had (no demo server here) it tries again
      // after four waits of a shortened minute, then ends quietly.
      const env = { ...process.env, ...freshHome(), QUILLBEAT_TEST_LOGIN_MINUTE_MS: '10' };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      delete env.DBUS_SESSION_BUS_ADDRESS;
      const started = await run(command[0], command.slice(1), { env, timeout: 60000 });
      assert.deepEqual([started.stdout, started.stderr], ['', '']);

      assert.deepEqual(await session.invoke('set_settings', settings(false)), { ok: true, value: null });
      assert.equal(existsSync(file), false, 'off removes the entry');
    } finally {
      await session.end();
    }
  });

  it('installs a desktop entry that starts the program with its icon', () => {
    const entry = desktopEntry(readFileSync(path.join(prefix, 'share/applications', `${identifier}.desktop`), 'utf8'));
    assert.deepEqual(
      {
        Type: entry.Type,
        Name: entry.Name,
        Exec: entry.Exec,
        Icon: entry.Icon,
        Terminal: entry.Terminal,
        StartupWMClass: entry.StartupWMClass,
      },
      {
        Type: 'Application',
        Name: 'Quillbeat',
        Exec: 'quillbeat',
        Icon: identifier,
        Terminal: 'false',
        StartupWMClass: identifier,
      },
    );
    assert.match(entry.Categories, /^([A-Za-z]+;)+$/);
  });

  it('installs the application icon in the hicolor theme at 128 and 256 pixels', async () => {
    for (const size of [128, 256]) {
      const installed = path.join(prefix, `share/icons/hicolor/${size}x${size}/apps/${identifier}.png`);
      assert.ok(readFileSync(installed).equals(readFileSync(path.join(repoRoot, `icons/${size}x${size}.png`))));
      const { stdout } = await run('identify', ['-format', '%m %w %h', installed]);
      assert.equal(stdout, `PNG ${size} ${size}`);
    }
  });
});
