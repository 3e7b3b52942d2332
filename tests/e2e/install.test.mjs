// Desktop integration: `cmake --install` puts the program, its desktop entry and its icons where a
// Linux desktop looks for them, and the installed program runs.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { buildDir, freshHome, repoRoot } from './webdriver.mjs';

const run = promisify(execFile);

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

describe('cmake --install', () => {
  let prefix;

  before(async () => {
    prefix = mkdtempSync(path.join(tmpdir(), 'quillbeat-install-'));
    await run('cmake', ['--install', buildDir, '--prefix', prefix]);
  });

  it('installs the program, which runs', async () => {
    const program = path.join(prefix, 'bin/quillbeat');
    accessSync(program, constants.X_OK);
    const env = { ...process.env, ...freshHome() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const failure = await run(program, [], { env }).then(
      () => assert.fail('without a display the program fails'),
      (error) => error,
    );
    assert.equal(failure.stderr, 'error while running Quillbeat: cannot open the display\n');
  });

  it('installs a desktop entry that starts the program with its icon', () => {
    const entry = desktopEntry(readFileSync(path.join(prefix, 'share/applications/com.quillbeat.app.desktop'), 'utf8'));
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
        Icon: 'com.quillbeat.app',
        Terminal: 'false',
        StartupWMClass: 'com.quillbeat.app',
      },
    );
    assert.match(entry.Categories, /^([A-Za-z]+;)+$/);
  });

  it('installs the application icon in the hicolor theme at 128 and 256 pixels', async () => {
    for (const size of [128, 256]) {
      const installed = path.join(prefix, `share/icons/hicolor/${size}x${size}/apps/com.quillbeat.app.png`);
      assert.ok(readFileSync(installed).equals(readFileSync(path.join(repoRoot, `icons/${size}x${size}.png`))));
      const { stdout } = await run('identify', ['-format', '%m %w %h', installed]);
      assert.equal(stdout, `PNG ${size} ${size}`);
    }
  });
});
