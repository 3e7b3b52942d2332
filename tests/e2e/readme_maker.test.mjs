// The README's maker block, run as written in a fresh folder: keys, the three documents of docs/
// signed with -o, the list verified, and the preview of what an Apple-silicon Mac is offered, against a
// local HTTPS server serving the folder's site/. The documents are docs/' complete examples, the list's
// public_key for vantor the key the block made, and the local server's base address stands in for
// https://catalogue.example.org (with --ca for its certificate); nothing else of a line is changed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { buildDir, repoRoot } from './webdriver.mjs';

const example = 'https://catalogue.example.org';
const tls = path.join(buildDir, 'demo/tls');

function run(command, cwd) {
  return new Promise((resolve) => {
    const env = { ...process.env, PATH: `${path.join(buildDir, 'bin')}:${process.env.PATH}` };
    execFile('bash', ['-c', command], { cwd, env, timeout: 60000 }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr });
    });
  });
}

// The README's first sh block under its "Publishing a catalogue" heading, one command a line, a line
// ending in "\" joined with the next, comments taken off.
function makerBlock() {
  const readme = readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
  const block = readme.match(/## Publishing a catalogue with `quillbeat-sign`[\s\S]*?```sh\n([\s\S]*?)\n```/);
  assert.ok(block, 'the README has its maker block');
  return block[1].replace(/\\\n\s*/g, '').split('\n').map((line) => line.replace(/\s+#.*$/, '').trim()).filter(Boolean);
}

// The first ```json block of a document of docs/.
function docsExample(name) {
  const text = readFileSync(path.join(repoRoot, 'docs', name), 'utf8');
  return JSON.parse(text.match(/```json\n([\s\S]*?)\n```/)[1]);
}

let server;
let base;
before(async () => {
  server = https.createServer({ cert: readFileSync(path.join(tls, 'server.pem')), key: readFileSync(path.join(tls, 'server.key')) });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `https://127.0.0.1:${server.address().port}`;
});
after(() => server?.close());

test("the README's maker block runs as written in a fresh folder", async () => {
  const folder = mkdtempSync(path.join(tmpdir(), 'quillbeat-maker-'));
  const site = path.join(folder, 'site');
  server.on('request', (request, response) => {
    const file = path.join(site, path.normalize(request.url.split('?')[0]));
    if (!file.startsWith(site + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(readFileSync(file));
  });

  const commands = makerBlock();
  assert.ok(commands.some((line) => line.includes(' -o ')), 'the block signs with -o');
  const outputs = [];
  for (const command of commands) {
    // The documents a maker writes, as docs/ shows them, before the first line that signs one.
    if (command.includes(' sign ') && !existsSync(path.join(folder, 'latest-stable.json'))) {
      const list = docsExample('list.md');
      list.apps[0].public_key = readFileSync(path.join(folder, 'vantor.pub'), 'utf8').trim();
      const local = (document) => JSON.stringify(document, null, 2).replaceAll(example, base);
      writeFileSync(path.join(folder, 'latest-stable.json'), local(list));
      writeFileSync(path.join(folder, 'vantor-manifest.json'), local(docsExample('manifest.md')));
      writeFileSync(path.join(folder, 'vantor-details.json'), local(docsExample('details.md')));
    }
    const written = command.replaceAll(example, base) + (command.includes(' preview ') ? ` --ca '${path.join(tls, 'ca.pem')}'` : '');
    const ended = await run(written, folder);
    assert.equal(ended.code, 0, `${command}\n${ended.stderr}`);
    outputs.push({ command, ...ended });
  }

  // keygen wrote the public halves the later lines read.
  for (const key of ['list.pub', 'vantor.pub']) assert.match(readFileSync(path.join(folder, key), 'utf8'), /^[A-Za-z0-9+/]{43}=\n$/);
  const verified = outputs.find((o) => o.command.includes(' verify '));
  assert.equal(JSON.parse(verified.stdout).apps[0].id, 'vantor');
  const previewed = outputs.find((o) => o.command.includes(' preview '));
  const lines = previewed.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
  assert.deepEqual(lines.map((line) => [line.id, line.package?.filename]), [['vantor', 'vantor-3.1.0-macOS-arm64.dmg']]);
  assert.equal(previewed.stderr, '', 'no refusal and no advice for the documented examples');
});
