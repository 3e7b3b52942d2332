// The README's command-line example, run as written against the demo (the Mac-posing build of
// build-demo-mac and a demo home made as ./run demo makes it), every file the commands write traced:
// each command succeeds, and nothing is written outside the demo's home.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { repoRoot } from './webdriver.mjs';

const macBuild = process.env.QUILLBEAT_MAC_BUILD_DIR ?? path.join(repoRoot, 'build-demo-mac');

function run(program, args, env, cwd = repoRoot) {
  return new Promise((resolve) => {
    execFile(program, args, { env, cwd, timeout: 120000, maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr });
    });
  });
}

// The commands of the README's block that follows its line "After the demo".
function readmeCommands() {
  const readme = readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
  const block = readme.match(/After the demo[^\n]*\n+```sh\n([\s\S]*?)\n```/);
  assert.ok(block, 'the README has its command-line example after "After the demo"');
  return block[1].split('\n').map((line) => line.replace(/\s+#.*$/, '').trim()).filter(Boolean);
}

// The paths a traced process wrote (created, opened for writing, renamed, removed, linked), from
// strace -ff -y files, relative paths taken from the folder they were named in.
function writtenPaths(traceDir, cwd) {
  const written = [];
  const at = (dir, name) => {
    if (name.startsWith('/')) return name;
    const base = dir === 'AT_FDCWD' ? cwd : dir.match(/<(.*)>$/)?.[1];
    assert.ok(base, `a folder for ${name}: ${dir}`);
    return path.join(base, name);
  };
  for (const file of readdirSync(traceDir)) {
    for (const line of readFileSync(path.join(traceDir, file), 'utf8').split('\n')) {
      if (/= -1 /.test(line) || !/^\w+\(/.test(line)) continue;
      const name = line.slice(0, line.indexOf('('));
      const texts = [...line.matchAll(/((?:\d+|AT_FDCWD)<[^>]*>|AT_FDCWD)?,? ?"((?:[^"\\]|\\.)*)"/g)].map((m) => ({ dir: m[1] ?? 'AT_FDCWD', path: m[2] }));
      if (['open', 'openat', 'creat'].includes(name)) {
        if (name === 'creat' || /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC/.test(line)) written.push(at(texts[0].dir, texts[0].path));
      } else if (['mkdir', 'mkdirat', 'unlink', 'unlinkat', 'rmdir', 'truncate'].includes(name)) {
        written.push(at(texts[0].dir, texts[0].path));
      } else if (['rename', 'renameat', 'renameat2', 'link', 'linkat'].includes(name)) {
        written.push(...texts.map((t) => at(t.dir, t.path)));
      } else if (['symlink', 'symlinkat'].includes(name)) {
        written.push(at(texts[1].dir, texts[1].path));
      }
    }
  }
  return written;
}

test("the README's command-line example works after the demo and writes only in the demo's home", async () => {
  assert.ok(existsSync(path.join(macBuild, 'demo/site/latest-stable.json')),
    `the Mac-posing build and its demo catalogue are made by ./run test (scripts/mac-build.sh ${macBuild})`);
  const scratch = mkdtempSync(path.join(tmpdir(), 'quillbeat-readme-'));
  const demoHome = path.join(scratch, 'mac-home');
  const personHome = path.join(scratch, 'person');
  const made = await run(path.join(repoRoot, 'scripts/demo-home.sh'), [demoHome], process.env);
  assert.equal(made.code, 0, made.stderr);
  // The person's own HOME and XDG folders: the example must leave them alone.
  const env = {
    ...process.env, HOME: personHome, XDG_DATA_HOME: path.join(personHome, 'data'),
    XDG_CONFIG_HOME: path.join(personHome, 'config'), QUILLBEAT_DEMO_HOME: demoHome,
  };

  const commands = readmeCommands();
  assert.ok(commands.length >= 3, commands.join('\n'));
  const outputs = [];
  for (const [index, command] of commands.entries()) {
    const traceDir = path.join(scratch, `trace-${index}`);
    await run('mkdir', [traceDir], env);
    const traced = ['-ff', '-y', '-qq', '-o', path.join(traceDir, 'p'), '-e',
      'trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,rmdir,link,linkat,symlink,symlinkat,truncate',
      'bash', '-c', command];
    const ended = await run('strace', traced, env);
    assert.equal(ended.code, 0, `${command}\n${ended.stderr}`);
    outputs.push(ended.stdout);
    const outside = writtenPaths(traceDir, repoRoot)
      .filter((written) => !written.startsWith(demoHome + '/') && written !== demoHome && written !== '/dev/null');
    assert.deepEqual(outside, [], `${command} wrote outside the demo's home`);
  }
  assert.ok(!existsSync(personHome), 'nothing was made in the person\'s home');
  // What the example says it does: the list, then the install into the demo's Applications folder.
  assert.match(outputs[0], /^NAME +INSTALLED +OFFERED +STATUS\n/);
  assert.match(outputs[0], /\nMellic +2\.4\.0 +2\.4\.1 +update available\n/);
  assert.deepEqual(readdirSync(path.join(demoHome, 'Applications')).sort(), ['Mellic.app', 'Pasquen.app']);
});
