// The Debian package as a person gets it (scripts/package-deb.sh, run by scripts/package-stage.sh):
// what it holds, lintian, desktop-file-validate and appstreamcli on it, and then `dpkg -i`, the
// installed quillbeat-cli, and `dpkg -r` in a throwaway root: a copy-on-write view of this machine
// (bubblewrap's overlay on /, its changes held in memory and dropped when it ends), so the machine
// itself is never changed.
//   QUILLBEAT_DEB       the package
//   QUILLBEAT_VERSION   the build's version
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through scripts/package-stage.sh`);
  return value;
};
const deb = env('QUILLBEAT_DEB');
const version = env('QUILLBEAT_VERSION');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbeat-deb-'));
const tree = path.join(scratch, 'tree');

const run = (program, args, options = {}) => spawnSync(program, args, { encoding: 'utf8', ...options });

before(() => {
  execFileSync('dpkg-deb', ['-x', deb, tree]);
});

test('the package is named for its version and holds both programs, the desktop entry, icons, metainfo and copyright', () => {
  assert.equal(path.basename(deb), `quillbeat_${version}_amd64.deb`);
  const listing = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' });
  const modes = new Map(listing.trim().split('\n').map((line) => {
    const fields = line.split(/\s+/);
    return [fields.slice(5).join(' ').replace(/^\.\//, '/'), { mode: fields[0], owner: fields[1] }];
  }));
  for (const program of ['/usr/bin/quillbeat', '/usr/bin/quillbeat-cli']) {
    assert.equal(modes.get(program)?.mode, '-rwxr-xr-x', program);
    // Stripped: no symbol table left.
    assert.doesNotMatch(execFileSync('readelf', ['-S', path.join(tree, program)], { encoding: 'utf8' }), /\.symtab/);
  }
  for (const [file, { owner }] of modes) assert.equal(owner, 'root/root', file);
  for (const file of ['/usr/share/applications/com.quillbeat.app.desktop', '/usr/share/metainfo/com.quillbeat.app.metainfo.xml',
    '/usr/share/doc/quillbeat/copyright', '/usr/share/doc/quillbeat/changelog.gz', '/usr/share/man/man1/quillbeat.1.gz',
    '/usr/share/man/man1/quillbeat-cli.1.gz']) {
    assert.equal(modes.get(file)?.mode, '-rw-r--r--', file);
  }
  // Each icon is the size its folder names (the width and height of the PNG header).
  for (const size of [128, 256]) {
    const icon = fs.readFileSync(path.join(tree, `usr/share/icons/hicolor/${size}x${size}/apps/com.quillbeat.app.png`));
    assert.equal(icon.subarray(1, 4).toString('latin1'), 'PNG');
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [size, size]);
  }
  assert.match(fs.readFileSync(path.join(tree, 'usr/share/applications/com.quillbeat.app.desktop'), 'utf8'),
    /^Exec=quillbeat$/m);
});

test('the control file: the version, and dependencies on the libraries the programs link', () => {
  const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
  assert.equal(field('Package'), 'quillbeat');
  assert.equal(field('Version'), version);
  assert.equal(field('Architecture'), 'amd64');
  const depends = field('Depends').split(/,\s*/).map((entry) => entry.split(' ')[0]);
  // Each library the programs load directly, by the package that holds it here.
  const owners = new Set();
  for (const program of ['usr/bin/quillbeat', 'usr/bin/quillbeat-cli']) {
    const needed = execFileSync('readelf', ['-d', path.join(tree, program)], { encoding: 'utf8' })
      .split('\n').map((line) => /\(NEEDED\)\s+Shared library: \[(.+)\]/.exec(line)?.[1]).filter(Boolean);
    const resolved = new Map(execFileSync('ldd', [path.join(tree, program)], { encoding: 'utf8' }).split('\n')
      .map((line) => /^\s*(\S+) => (\S+)/.exec(line)).filter(Boolean).map((match) => [match[1], match[2]]));
    for (const library of needed) {
      const file = resolved.get(library);
      assert.ok(file, `${library} is not found here`);
      const candidates = [file, file.replace(/^\/lib\//, '/usr/lib/'), file.replace(/^\/usr\/lib\//, '/lib/')];
      const owner = candidates.map((candidate) => run('dpkg', ['-S', candidate]))
        .find((result) => result.status === 0)?.stdout.split(':')[0];
      assert.ok(owner, `no package holds ${file}`);
      owners.add(owner);
    }
  }
  assert.ok(owners.size >= 5, [...owners].join(', '));
  for (const owner of owners) assert.ok(depends.includes(owner), `${owner} in ${depends.join(', ')}`);
  const kib = Number(field('Installed-Size'));
  const bytes = fs.statSync(path.join(tree, 'usr/bin/quillbeat')).size + fs.statSync(path.join(tree, 'usr/bin/quillbeat-cli')).size;
  assert.ok(kib * 1024 >= bytes && kib * 1024 < bytes + 1024 * 1024, `Installed-Size ${kib} KiB for ${bytes} bytes of programs`);
});

test('lintian finds nothing to say', () => {
  // The two tags that depend on the compiler's and linker's flags, not on the package: the tests
  // package the test build, while ./run package builds with dpkg-buildflags' hardening, where lintian
  // reports neither.
  const result = run('lintian', ['--fail-on', 'error,warning,info', '--display-info', '--pedantic',
    '--suppress-tags', 'hardening-no-bindnow,hardening-no-fortify-functions', deb]);
  assert.equal(result.status, 0, result.stdout + result.stderr);
  assert.equal(result.stdout.trim(), '');
});

test('the desktop entry and the AppStream metainfo are valid', () => {
  const desktop = run('desktop-file-validate', [path.join(tree, 'usr/share/applications/com.quillbeat.app.desktop')]);
  assert.equal(desktop.status, 0, desktop.stdout + desktop.stderr);
  assert.equal(desktop.stdout + desktop.stderr, '');
  const metainfo = run('appstreamcli', ['validate', '--no-net', '--pedantic', '--no-color',
    path.join(tree, 'usr/share/metainfo/com.quillbeat.app.metainfo.xml')]);
  assert.equal(metainfo.status, 0, metainfo.stdout + metainfo.stderr);
  assert.match(metainfo.stdout, /Validation was successful\.$/m);
  const xml = fs.readFileSync(path.join(tree, 'usr/share/metainfo/com.quillbeat.app.metainfo.xml'), 'utf8');
  assert.match(xml, new RegExp(`<release version="${version.replaceAll('.', '\\.')}"`));
  assert.match(xml, /<launchable type="desktop-id">com\.quillbeat\.app\.desktop<\/launchable>/);
});

// In the throwaway root: the system's folders listed before the install and after the removal, the
// install, the installed programs, a person's settings written by the installed quillbeat-cli, and the
// removal, after which the person's start-at-login entry no longer loads as an application (GLib passes
// by an entry whose program is not there). The listings cover the folders a package installs into and the person's home; they leave
// out the package manager's own records, logs and caches, and the folders other programs on this
// machine may be writing to meanwhile (the root is a view of the live system), such as /root and /tmp.
const inRoot = `set -eu
listing() {
  find /usr /etc /opt /var /srv /home -xdev 2>/dev/null |
    grep -Ev '^/var/(lib/dpkg|log|cache|tmp)(/|$)|^/usr/share/(icons/hicolor/icon-theme\\.cache|applications/mimeinfo\\.cache)$' |
    LC_ALL=C sort
}
listing >/out/before
dpkg -i /out/package.deb >/out/install.log 2>&1
command -v quillbeat-cli >/out/which
quillbeat-cli --version >/out/version
quillbeat --version >/out/window-version
dpkg -L quillbeat >/out/files
mkdir -p /home/person
HOME=/home/person XDG_DATA_HOME= XDG_CONFIG_HOME= quillbeat-cli set_settings \\
  '{"settings":{"keep_apps_updated":true,"channel":"early","install_location":"user","start_at_login":true,"theme":"dark"}}' >/out/settings.log
dpkg -r quillbeat >/out/remove.log 2>&1
# The person's start-at-login entry stays, as their own file; a session no longer takes it.
if LC_ALL=C.UTF-8 gio launch /home/person/.config/autostart/com.quillbeat.app.desktop >/out/login-entry 2>&1; then
  echo launched >>/out/login-entry
fi
dpkg-query -W -f='\${db:Status-Status}' quillbeat >/out/status 2>/dev/null || echo forgotten >/out/status
listing >/out/after
`;

test('dpkg -i installs it, quillbeat-cli --version answers from /usr/bin, and dpkg -r leaves only the person\'s files', () => {
  const out = path.join(scratch, 'root-out');
  fs.mkdirSync(out);
  fs.copyFileSync(deb, path.join(out, 'package.deb'));
  fs.writeFileSync(path.join(out, 'in-root.sh'), inRoot);
  const result = run('bwrap', ['--overlay-src', '/', '--tmp-overlay', '/', '--proc', '/proc', '--dev', '/dev',
    '--tmpfs', '/tmp', '--bind', out, '/out', '--die-with-parent', '--', 'sh', '/out/in-root.sh']);
  const read = (name) => fs.readFileSync(path.join(out, name), 'utf8');
  assert.equal(result.status, 0, result.stderr + (fs.existsSync(path.join(out, 'install.log')) ? read('install.log') : ''));
  assert.equal(read('which').trim(), '/usr/bin/quillbeat-cli');
  assert.equal(read('version').trim(), `quillbeat-cli ${version}`);
  assert.match(read('window-version'), new RegExp(`${version.replaceAll('.', '\\.')}`));
  const installed = read('files').split('\n');
  for (const file of ['/usr/bin/quillbeat', '/usr/bin/quillbeat-cli', '/usr/share/applications/com.quillbeat.app.desktop']) {
    assert.ok(installed.includes(file), file);
  }
  // No record left either, not even of configuration files.
  assert.equal(read('status').trim(), 'forgotten');
  const before = new Set(read('before').split('\n'));
  const left = read('after').split('\n').filter((line) => !before.has(line));
  assert.deepEqual(left, ['/home/person', '/home/person/.config', '/home/person/.config/autostart',
    '/home/person/.config/autostart/com.quillbeat.app.desktop', '/home/person/.local', '/home/person/.local/share',
    '/home/person/.local/share/com.quillbeat.app', '/home/person/.local/share/com.quillbeat.app/settings.json']);
  assert.match(read('login-entry'), /^gio: Unable to load application information/);
  const after = new Set(read('after').split('\n'));
  const gone = read('before').split('\n').filter((line) => !after.has(line));
  assert.deepEqual(gone, []);
  // The machine itself never saw the package.
  assert.equal(run('dpkg-query', ['-W', 'quillbeat']).status, 1);
});
