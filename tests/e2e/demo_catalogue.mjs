// The signed demo catalogue that a connected build is built against (scripts/make-demo-catalogue.sh),
// served by quillbeat-demo-server on the build's port for the length of one test file.
//
//   const demo = await startDemoServer();   // resolves once the server answers with this catalogue
//   ...
//   await demo.stop();
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import path from 'node:path';

import { buildDir } from './webdriver.mjs';

export const demoDir = process.env.QUILLBEAT_DEMO_DIR ?? path.join(buildDir, 'demo');

// The port a build's demo catalogue is served at, recorded by scripts/demo-port.sh; null for a build
// without one.
export function demoPortOf(dir) {
  const file = path.join(dir, 'port');
  if (process.env.QUILLBEAT_DEMO_PORT) return process.env.QUILLBEAT_DEMO_PORT;
  return existsSync(file) ? readFileSync(file, 'utf8').trim() : null;
}
export const demoPort = demoPortOf(demoDir);

// The six demo tools as make-demo-catalogue.sh lists them: orlend is disabled, quenby's manifest is
// signed with the wrong key, torvish has no details. Versions are the stable channel's.
export const demoTools = [
  { id: 'vantor', name: 'Vantor', summary: 'Finds any file on your disks as you type.', version: '3.1.0', enabled: true, details: true },
  { id: 'mellic', name: 'Mellic', summary: 'Shows how loud your audio is, live, in the menu bar.', version: '2.4.1', enabled: true, details: true },
  { id: 'orlend', name: 'Orlend', summary: 'Keeps short notes one click away.', version: '1.0.0', enabled: false, details: true },
  { id: 'pasquen', name: 'Pasquen', summary: 'Renames many files at once with simple rules.', version: '1.8.0', enabled: true, details: true },
  { id: 'torvish', name: 'Torvish', summary: 'Checks the links in your documents before you share them.', version: '0.9.2', enabled: true, details: false },
  { id: 'quenby', name: 'Quenby', summary: 'Packs folders into small archives.', version: '4.0.0', enabled: true, details: true },
];

// GET of one file from the server, or null while it cannot be reached.
function fetchFromServer(port, file, ca) {
  return new Promise((resolve) => {
    const call = request(
      { host: '127.0.0.1', port: Number(port), path: `/${file}`, ca, timeout: 2000 },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve(response.statusCode === 200 ? Buffer.concat(chunks).toString() : null));
        response.on('error', () => resolve(null));
      },
    );
    call.on('timeout', () => call.destroy());
    call.on('error', () => resolve(null));
    call.end();
  });
}

// Starts the server of the build in `build` (the connected build unless given), packages trickling out
// at `rate` bytes a second if given, and waits until it serves this build's signed list, byte for
// byte, so a server of another build listening on the same port is never taken for it. Fails at once
// if the server ends (for example because the port is taken), and after `timeout` ms otherwise.
export async function startDemoServer({ timeout = 30000, build = buildDir, rate = null } = {}) {
  const dir = build === buildDir ? demoDir : path.join(build, 'demo');
  const port = demoPortOf(dir);
  if (port === null) throw new Error(`the build made no demo catalogue: ${path.join(dir, 'port')} is missing`);
  const site = path.join(dir, 'site');
  const list = path.join(site, 'latest-stable.json');
  if (!existsSync(list)) throw new Error(`the build made no demo catalogue: ${list} is missing`);
  const expected = readFileSync(list, 'utf8');
  const ca = readFileSync(path.join(dir, 'tls/ca.pem'));
  const server = spawn(
    path.join(build, 'bin/quillbeat-demo-server'),
    [site, path.join(dir, 'tls/server.pem'), path.join(dir, 'tls/server.key'), port,
      ...(rate === null ? [] : [String(rate)])],
    { stdio: ['ignore', 'inherit', 'pipe'] },
  );
  let errors = '';
  server.stderr.on('data', (chunk) => (errors += chunk));
  const deadline = Date.now() + timeout;
  for (;;) {
    if (server.exitCode !== null || server.signalCode !== null) {
      throw new Error(`the demo server ended before it served the catalogue: ${errors.trim()}`);
    }
    if ((await fetchFromServer(port, 'latest-stable.json', ca)) === expected) break;
    if (Date.now() > deadline) {
      server.kill();
      throw new Error(`the demo server did not serve this build's catalogue on port ${port} within ${timeout} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    async stop() {
      if (server.exitCode !== null || server.signalCode !== null) return;
      server.kill();
      await once(server, 'exit');
    },
  };
}
