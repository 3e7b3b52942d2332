// Two demo catalogues on one machine: a demo server whose port is taken ends, saying so, instead of
// sharing the port with the first (whose connections it would then answer with its own certificate),
// and the demo's port check names the program that holds the port.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { demoDir, demoPort, startDemoServer } from './demo_catalogue.mjs';
import { buildDir, repoRoot } from './webdriver.mjs';

const run = promisify(execFile);
let first;

before(async () => {
  first = await startDemoServer();
});

after(async () => {
  await first?.stop();
});

test('a second demo server on a taken port ends with a sentence naming the port', async () => {
  const ended = await run(path.join(buildDir, 'bin/quillbeat-demo-server'),
    [path.join(demoDir, 'site'), path.join(demoDir, 'tls/server.pem'), path.join(demoDir, 'tls/server.key'), demoPort],
    { timeout: 20000 }).then(() => ({ code: 0, stderr: '' }), (failure) => failure);
  assert.equal(ended.code, 1);
  assert.equal(ended.stderr, `Could not listen on 127.0.0.1:${demoPort}: another program may be using that port.\n`);
});

test('the demo\'s port check names the program holding the port', async () => {
  const ended = await run(path.join(repoRoot, 'scripts/demo-port-free.sh'), [demoPort])
    .then(() => ({ code: 0, stderr: '' }), (failure) => failure);
  assert.equal(ended.code, 1);
  assert.match(ended.stderr, new RegExp(`^The demo catalogue's port ${demoPort} is taken by quillbeat-demo-\\S* \\(process \\d+\\), so the demo cannot serve it\\.\n`));
  await first.stop();
  first = null;
  await run(path.join(repoRoot, 'scripts/demo-port-free.sh'), [demoPort]);
});
