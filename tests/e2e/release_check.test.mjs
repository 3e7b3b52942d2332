// The maker's release check, quillbeat-sign check (the copy built with the stand-ins for hdiutil and
// plutil), run against the demo catalogue as the demo server serves it, on both channels: every package
// of every enabled tool downloads and passes (the Windows installers, the Intel and the Apple-silicon
// images), and the one document refused is quenby's manifest, signed with the list key on purpose.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { demoDir, demoPort, demoTools, startDemoServer } from './demo_catalogue.mjs';
import { buildDir } from './webdriver.mjs';

const run = promisify(execFile);

let demo;

before(async () => {
  demo = await startDemoServer();
});

after(() => demo?.stop());

// The check's JSON report and exit status for one channel.
async function check(channel) {
  const args = ['check', '--base', `https://127.0.0.1:${demoPort}`, '--key', readFileSync(path.join(demoDir, 'list.pub'), 'utf8').trim(),
    '--ca', path.join(demoDir, 'tls/ca.pem'), '--channel', channel, '--json'];
  try {
    const { stdout } = await run(path.join(buildDir, 'bin/quillbeat-sign-standins'), args, { timeout: 120000 });
    return { code: 0, report: JSON.parse(stdout) };
  } catch (error) {
    if (typeof error.code !== 'number') throw error;
    return { code: error.code, report: JSON.parse(error.stdout) };
  }
}

for (const channel of ['stable', 'early']) {
  test(`check on the ${channel} channel: every package passes, only quenby's manifest is refused`, async () => {
    const { code, report } = await check(channel);
    const packages = report.rows.filter((row) => row.check === 'package');
    const failed = packages.filter((row) => !row.ok);
    assert.deepEqual(failed, [], 'no package row fails');

    // Three packages for each enabled tool whose manifest is read, at the channel's version.
    const read = demoTools.filter((tool) => tool.enabled && tool.id !== 'quenby');
    const bump = (version) => (channel === 'early' ? version.replace(/\d+$/, (last) => String(Number(last) + 1)) : version);
    const expected = read.flatMap(({ id, version }) => [
      `${id} ${bump(version)} windows x64 ${id}-${bump(version)}-Windows-x64.msi`,
      `${id} ${bump(version)} macos x86_64 ${id}-macOS-x86_64.dmg`,
      `${id} ${bump(version)} macos arm64 ${id}-${bump(version)}-macOS-arm64.dmg`,
    ]);
    assert.deepEqual(packages.map((row) => `${row.id} ${row.version} ${row.platform} ${row.architecture} ${row.filename}`),
      expected);

    const documents = report.rows.filter((row) => row.check !== 'package');
    assert.deepEqual(documents.map((row) => ({ ok: row.ok, check: row.check, id: row.id })),
      [{ ok: false, check: 'manifest', id: 'quenby' }]);
    assert.equal(documents[0].message.split('\n')[0], "The app's signed manifest is missing, unsigned or invalid. Refused.");
    assert.deepEqual([report.checked, report.failed, code], [expected.length + 1, 1, 1]);
  });
}
