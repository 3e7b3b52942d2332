// The build-time packer on its own: what it writes for a small set of files, and what it refuses.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { buildDir } from './webdriver.mjs';

const run = promisify(execFile);
const packer = path.join(buildDir, 'bin/quillbeat-pack-ui');
const png = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

// The bytes of each `const unsigned char NAME[] = {...}` array in a generated source.
function arrays(source) {
  const found = {};
  for (const [, name, body] of source.matchAll(/const unsigned char (\w+)\[\] = \{([^}]*)\}/g)) {
    found[name] = Buffer.from(body.match(/0x[0-9a-f]{2}/g).map((byte) => parseInt(byte, 16)));
  }
  return found;
}

describe('quillbeat-pack-ui', () => {
  let root;

  before(() => {
    root = mkdtempSync(path.join(tmpdir(), 'quillbeat-pack-'));
    mkdirSync(path.join(root, 'ui/icons'), { recursive: true });
    writeFileSync(path.join(root, 'ui/index.html'), '<!doctype html><title>t</title>\n');
    writeFileSync(path.join(root, 'ui/a.js'), 'window.a = 1;\n');
    writeFileSync(path.join(root, 'ui/b.js'), 'window.b = "ü";\n');
    writeFileSync(path.join(root, 'ui/icons/x.png'), png);
    writeFileSync(path.join(root, 'ui/empty.css'), '');
    writeFileSync(path.join(root, 'ui/notes.txt'), 'text');
    writeFileSync(path.join(root, 'bridge.js'), 'window.bridge = "ü";\n');
    writeFileSync(path.join(root, 'binary.js'), 'a\0b');
    writeFileSync(path.join(root, 'icon.png'), png);
    writeFileSync(path.join(root, 'not-a.png'), 'GIF89a');
  });

  it('packs each file Brotli-compressed under its path, with its type, the bridge script and the icons', async () => {
    const out = path.join(root, 'out/pack.cpp');
    await run(packer, ['--out', out, '--root', path.join(root, 'ui'), '--icon', path.join(root, 'icon.png'),
      '--bridge-script', path.join(root, 'bridge.js'), 'index.html', 'b.js', 'icons/x.png', 'a.js']);
    const source = readFileSync(out, 'utf8');
    const table = [...source.matchAll(/\{"([^"]+)", "([^"]+)", bytes\((\w+), sizeof \w+\)\}/g)].map(
      ([, servedAs, type, array]) => ({ servedAs, type, array }),
    );
    assert.deepEqual(
      table.map(({ servedAs, type }) => [servedAs, type]),
      [
        ['/index.html', 'text/html; charset=utf-8'],
        ['/b.js', 'text/javascript; charset=utf-8'],
        ['/icons/x.png', 'image/png'],
        ['/a.js', 'text/javascript; charset=utf-8'],
      ],
    );
    const bytes = arrays(source);
    for (const { servedAs, array } of table) {
      assert.ok(brotliDecompressSync(bytes[array]).equals(readFileSync(path.join(root, 'ui', servedAs))), servedAs);
    }
    // The policy admits the page's own files by origin: the packer lists no script hashes.
    assert.doesNotMatch(source, /sha256|script_sources/);
    assert.ok(bytes.kIcon0.equals(png), 'icons are kept as they are');
    assert.ok(bytes.kBridgeScript.equals(readFileSync(path.join(root, 'bridge.js'))), 'the bridge script is kept as it is');
    assert.ok(source.includes('packed_bridge_script() { return bytes(kBridgeScript, sizeof kBridgeScript); }'));
    assert.equal(table.length, 4, 'the bridge script is not a page file');
    assert.ok(!existsSync(`${out}.partial`));
  });

  it('with --stored keeps each file as it is, for the build without a Brotli decoder', async () => {
    const out = path.join(root, 'out/stored.cpp');
    await run(packer, ['--out', out, '--root', path.join(root, 'ui'), '--stored', '--icon', path.join(root, 'icon.png'),
      '--bridge-script', path.join(root, 'bridge.js'), 'index.html', 'b.js', 'icons/x.png']);
    const source = readFileSync(out, 'utf8');
    const table = [...source.matchAll(/\{"([^"]+)", "([^"]+)", bytes\((\w+), sizeof \w+\)\}/g)].map(
      ([, servedAs, , array]) => ({ servedAs, array }),
    );
    assert.deepEqual(table.map(({ servedAs }) => servedAs), ['/index.html', '/b.js', '/icons/x.png']);
    const bytes = arrays(source);
    for (const { servedAs, array } of table) {
      assert.ok(bytes[array].equals(readFileSync(path.join(root, 'ui', servedAs))), servedAs);
    }
    assert.ok(bytes.kIcon0.equals(png));
    assert.ok(bytes.kBridgeScript.equals(readFileSync(path.join(root, 'bridge.js'))));
  });

  it('refuses what it cannot pack, and writes nothing', async () => {
    const ui = path.join(root, 'ui');
    const table = [
      [['index.html'],
        'usage: quillbeat-pack-ui --out FILE.cpp --root UI_DIR [--stored] [--bridge-script JS] [--icon PNG]... PAGE_FILE...'],
      [['--root', ui, '--frobnicate', 'index.html'], 'unknown or incomplete option --frobnicate'],
      [['--root', ui, 'notes.txt'], 'notes.txt: no content type for this kind of file'],
      [['--root', ui, '../ui/index.html'], '../ui/index.html: not a plain relative path'],
      [['--root', ui, '/index.html'], '/index.html: not a plain relative path'],
      [['--root', ui, 'icons/../index.html'], 'icons/../index.html: not a plain relative path'],
      [['--root', ui, 'empty.css'], `${ui}/empty.css: 0 bytes, expected 1 to 8388608`],
      [['--root', ui, 'gone.js'], `${ui}/gone.js: No such file or directory`],
      [['--root', ui, '--icon', path.join(root, 'not-a.png'), 'index.html'], `${root}/not-a.png: not a PNG`],
      [['--root', ui, '--bridge-script', path.join(root, 'gone.js'), 'index.html'], `${root}/gone.js: No such file or directory`],
      [['--root', ui, '--bridge-script', path.join(root, 'binary.js'), 'index.html'], `${root}/binary.js: not text`],
    ];
    for (const [index, [args, message]] of table.entries()) {
      const out = path.join(root, `refused/${index}.cpp`);
      const withOut = args[0] === 'index.html' ? args : ['--out', out, ...args];
      const failure = await run(packer, withOut).then(
        () => assert.fail(`${args.join(' ')} should be refused`),
        (error) => error,
      );
      assert.equal(failure.stderr.trim(), `quillbeat-pack-ui: ${message}`, args.join(' '));
      assert.ok(!existsSync(out), `${args.join(' ')} wrote nothing`);
    }
  });
});
