// The Windows installer as a person uses it (scripts/package-msi.sh, run by scripts/msi-stage.sh), under
// Wine in a prefix made for this run: what the installer database says, its signatures and the
// programs', then `msiexec /i … /qn`, the installed quillbeat-cli.exe, the next version over it, the
// older one refused, and `msiexec /x … /qn`. The tests run in order, each from where the last left off.
//   QUILLBEAT_MSI, QUILLBEAT_MSI_NEXT          the installers at the build's version and at the next
//   QUILLBEAT_VERSION, QUILLBEAT_NEXT_VERSION  those versions
//   QUILLBEAT_SIGNING_DIR                      the throwaway signer (signer.pem, password, stranger.pem)
//   QUILLBEAT_PACKAGE_TRACE, QUILLBEAT_PACKAGE_LOG  the traced packaging's programs and its output
//   QUILLBEAT_WINDOWS_BIN                      the built programs the installers were made from
//   WINEPREFIX                                 the fresh Wine prefix
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through scripts/msi-stage.sh`);
  return value;
};
const msi = env('QUILLBEAT_MSI');
const nextMsi = env('QUILLBEAT_MSI_NEXT');
const version = env('QUILLBEAT_VERSION');
const nextVersion = env('QUILLBEAT_NEXT_VERSION');
const signing = env('QUILLBEAT_SIGNING_DIR');
const prefix = env('WINEPREFIX');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbeat-msi-'));
const packageMsi = fileURLToPath(new URL('../../scripts/package-msi.sh', import.meta.url));

const user = fs.readdirSync(path.join(prefix, 'drive_c/users')).find((name) => name !== 'Public');
const home = path.join(prefix, 'drive_c/users', user);
const installDir = path.join(home, 'AppData/Local/Programs/Quillbeat');
const shortcut = path.join(home, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillbeat.lnk');
const settingsFile = path.join(home, 'AppData/Roaming/com.quillbeat.app/settings.json');
const windowsPath = (file) => `Z:${path.resolve(file).replaceAll('/', '\\')}`;
const installedCli = `C:\\users\\${user}\\AppData\\Local\\Programs\\Quillbeat\\quillbeat-cli.exe`;

// Runs a Wine program to its end, its output through a file (Wine's helpers keep pipes open).
let runs = 0;
async function wine(args) {
  const out = path.join(scratch, `wine-${++runs}.out`);
  const fd = fs.openSync(out, 'w');
  const child = spawn('wine', args, { stdio: ['ignore', fd, fd] });
  const [code] = await once(child, 'exit');
  fs.closeSync(fd);
  return { code, output: fs.readFileSync(out, 'utf8') };
}

// The entries of the system's list of installed programs named Quillbeat: { key, DisplayName, ... }.
async function installedEntries() {
  const entries = [];
  for (const root of ['HKLM', 'HKCU']) {
    const { output } = await wine(['reg', 'query', `${root}\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall`, '/s']);
    let entry = null;
    for (const line of output.split(/\r?\n/)) {
      if (/^HKEY_/.test(line)) {
        entry = { key: line.trim() };
        entries.push(entry);
      } else if (entry) {
        const value = /^\s+(\S+)\s+REG_\S+\s+(.*)$/.exec(line);
        if (value) entry[value[1]] = value[2];
      }
    }
  }
  return entries.filter((entry) => entry.DisplayName === 'Quillbeat');
}

async function runValue() {
  const { output } = await wine(['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', '/v', 'Quillbeat']);
  const line = output.split(/\r?\n/).find((text) => /^\s+Quillbeat\s+REG_SZ\s+/.test(text));
  return line ? line.replace(/^\s+Quillbeat\s+REG_SZ\s+/, '') : null;
}

// Every registry line of both hives that names the program.
async function registryMentions() {
  const mentions = [];
  for (const root of ['HKCU', 'HKLM']) {
    const file = path.join(scratch, `${root}.reg`);
    await wine(['reg', 'export', root, windowsPath(file), '/y']);
    const text = fs.readFileSync(file).toString('utf16le');
    mentions.push(...text.split(/\r?\n/).filter((line) => /quillbeat/i.test(line)));
  }
  return mentions;
}

// Every file and folder of the prefix's drive C: outside the system's own scratch folders.
function driveListing() {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      const relative = path.relative(path.join(prefix, 'drive_c'), full);
      if (/^windows[\\/]temp$|^users[\\/][^\\/]+[\\/]AppData[\\/]Local[\\/]Temp$/i.test(relative)) continue;
      found.push(relative);
      if (entry.isDirectory() && !entry.isSymbolicLink()) walk(full);
    }
  };
  walk(path.join(prefix, 'drive_c'));
  return found.sort();
}

const msiTable = (file, table) => execFileSync('msiinfo', ['export', file, table], { encoding: 'utf8' })
  .split(/\r?\n/).slice(3).filter(Boolean).map((line) => line.split('\t'));
const verify = (file, authority) => spawnSync('osslsigncode', ['verify', '-CAfile', authority, '-in', file], { encoding: 'utf8' });

let driveBefore;
before(async () => {
  driveBefore = driveListing();
  assert.deepEqual(await installedEntries(), []);
});

test('the installer: named for the build\'s version, per user, with the upgrade rule and the refusal sentence', () => {
  assert.equal(path.basename(msi), `quillbeat-${version}-x64.msi`);
  const properties = new Map(msiTable(msi, 'Property').map(([name, value]) => [name, value]));
  assert.equal(properties.get('ProductName'), 'Quillbeat');
  assert.equal(properties.get('ProductVersion'), version);
  assert.equal(properties.has('ALLUSERS'), false);
  assert.equal(new Map(msiTable(nextMsi, 'Property').map(([name, value]) => [name, value])).get('ProductVersion'), nextVersion);
  // The summary's word count: compressed, and no administrator needed (bit 3).
  const source = Number(/^Source: (\d+)/m.exec(execFileSync('msiinfo', ['suminfo', msi], { encoding: 'utf8' }))[1]);
  assert.equal(source & 8, 8);
  // %LOCALAPPDATA%\Programs\Quillbeat, and the shortcut in the person's Start menu.
  const directories = new Map(msiTable(msi, 'Directory').map(([id, parent, name]) => [id, { parent, name }]));
  assert.deepEqual(directories.get('INSTALLDIR'), { parent: 'UserPrograms', name: 'Quillbeat' });
  assert.deepEqual(directories.get('UserPrograms'), { parent: 'LocalAppDataFolder', name: 'Programs' });
  const [row] = msiTable(msi, 'Shortcut');
  assert.deepEqual([row[1], row[2], row[4]], ['ProgramMenuFolder', 'Quillbeat', '[INSTALLDIR]quillbeat.exe']);
  assert.deepEqual(msiTable(msi, 'LaunchCondition'),
    [['NOT WIX_DOWNGRADE_DETECTED', 'A newer version of Quillbeat is already installed, so this older one was not installed.']]);
});

test('the installer is signed by the build\'s signer and by no one else, and the password was never shown', () => {
  for (const file of [msi, nextMsi]) {
    const result = verify(file, path.join(signing, 'signer.pem'));
    assert.equal(result.status, 0, result.stdout + result.stderr);
    assert.match(result.stdout, /Signature verification: ok/);
    assert.notEqual(verify(file, path.join(signing, 'stranger.pem')).status, 0);
  }
  const password = fs.readFileSync(path.join(signing, 'password'), 'utf8').trim();
  const trace = fs.readFileSync(env('QUILLBEAT_PACKAGE_TRACE'), 'utf8');
  const signings = trace.split('\n').filter((line) => /execve\("[^"]*osslsigncode"/.test(line));
  assert.equal(signings.length, 3); // both programs, then the installer
  for (const line of signings) assert.match(line, /"-readpass", "[^"]*password"/);
  assert.equal(trace.includes(password), false);
  assert.equal(fs.readFileSync(env('QUILLBEAT_PACKAGE_LOG'), 'utf8').includes(password), false);
});

// A build tree of the same programs whose settings say `signing` (lines of packaging/release.env), and
// what packaging it gives: { status, output, installer }.
function packageWith(name, signing) {
  const tree = path.join(scratch, name);
  fs.mkdirSync(path.join(tree, 'bin'), { recursive: true });
  fs.mkdirSync(path.join(tree, 'packaging'));
  for (const file of ['quillbeat.exe', 'quillbeat-cli.exe', 'WebView2Loader.dll']) {
    fs.symlinkSync(path.join(env('QUILLBEAT_WINDOWS_BIN'), file), path.join(tree, 'bin', file));
  }
  fs.writeFileSync(path.join(tree, 'packaging/release.env'), `version=${version}\nproduct_name=Quillbeat\n${signing}`);
  const result = spawnSync(packageMsi, [tree, path.join(tree, 'out')], { encoding: 'utf8' });
  return { status: result.status, output: result.stdout + result.stderr, installer: path.join(tree, 'out', `quillbeat-${version}-x64.msi`) };
}

test('without a certificate nothing is signed; a certificate not there, or the wrong password, stops the packaging', () => {
  const unsigned = packageWith('unsigned', 'signing_pkcs12=\nsigning_password_file=\n');
  assert.equal(unsigned.status, 0, unsigned.output);
  const check = verify(unsigned.installer, path.join(signing, 'signer.pem'));
  assert.notEqual(check.status, 0);
  assert.match(check.stdout + check.stderr, /has no signature|No signature found/);

  const missing = packageWith('missing', `signing_pkcs12=${scratch}/nowhere.p12\nsigning_password_file=${signing}/password\n`);
  assert.equal(missing.status, 1);
  assert.match(missing.output, /the signing certificate .*nowhere\.p12 or its password file .* is not there/);
  assert.equal(fs.existsSync(missing.installer), false);

  const wrong = path.join(scratch, 'wrong-password');
  fs.writeFileSync(wrong, 'not-the-password\n');
  const refused = packageWith('wrong', `signing_pkcs12=${signing}/signer.p12\nsigning_password_file=${wrong}\n`);
  assert.equal(refused.status, 1);
  assert.match(refused.output, /quillbeat\.exe could not be signed/);
  assert.equal(refused.output.includes('not-the-password'), false);
  assert.equal(fs.existsSync(refused.installer), false);
});

test('msiexec /i … /qn puts the programs, the shortcut and the entry in place; the installed quillbeat-cli.exe answers', async () => {
  const { code, output } = await wine(['msiexec', '/i', windowsPath(msi), '/qn']);
  assert.equal(code, 0, output);
  assert.deepEqual(fs.readdirSync(installDir).sort(), ['WebView2Loader.dll', 'quillbeat-cli.exe', 'quillbeat.exe']);
  for (const program of ['quillbeat.exe', 'quillbeat-cli.exe']) {
    const result = verify(path.join(installDir, program), path.join(signing, 'signer.pem'));
    assert.equal(result.status, 0, `${program}: ${result.stdout}${result.stderr}`);
  }
  // The shortcut names the installed window program.
  const link = fs.readFileSync(shortcut);
  assert.equal(link.readUInt32LE(0), 0x4c);
  assert.ok(link.toString('latin1').includes('Programs\\Quillbeat\\quillbeat.exe') ||
    link.toString('utf16le').includes('Programs\\Quillbeat\\quillbeat.exe'));
  const entries = await installedEntries();
  assert.equal(entries.length, 1);
  assert.equal(entries[0].DisplayVersion, version);
  assert.match(entries[0].UninstallString, /^MsiExec\.exe \/X\{[0-9A-F-]{36}\}$/);
  const answer = await wine([installedCli, '--version']);
  assert.equal(answer.code, 0);
  assert.equal(answer.output.trim(), `quillbeat-cli ${version}`);
});

const settings = { keep_apps_updated: true, channel: 'early', install_location: 'user', start_at_login: true, theme: 'dark' };
const runValueForm = /^"C:\\users\\[^\\]+\\AppData\\Local\\Programs\\Quillbeat\\quillbeat\.exe" "--at-login"$/;

// The person turns start at login on with the installed program: settings.json and the Run value.
async function startAtLogin() {
  const set = await wine([installedCli, 'set_settings', JSON.stringify({ settings })]);
  assert.equal(set.code, 0, set.output);
  assert.match(await runValue(), runValueForm);
}

// Windows removes the older product during an upgrade with UPGRADINGPRODUCTCODE set, and the Run value
// must outlive that removal. Wine's RemoveExistingProducts leaves the property out (its msi trace shows
// the older product configured with " REMOVE=ALL" alone), so the removal is made here as Windows makes it.
test('removed as an upgrade removes the older version, the program keeps its Run value', async () => {
  await startAtLogin();
  const removed = await wine(['msiexec', '/x', windowsPath(msi), 'UPGRADINGPRODUCTCODE={00000000-0000-0000-0000-000000000001}', '/qn']);
  assert.equal(removed.code, 0, removed.output);
  assert.equal(fs.existsSync(installDir), false);
  assert.match(await runValue(), runValueForm);
  const again = await wine(['msiexec', '/i', windowsPath(msi), '/qn']);
  assert.equal(again.code, 0, again.output);
});

test('the next version installs over it: one copy, at the new version, the person\'s settings untouched', async () => {
  const { code, output } = await wine(['msiexec', '/i', windowsPath(nextMsi), '/qn']);
  assert.equal(code, 0, output);
  const entries = await installedEntries();
  assert.equal(entries.length, 1);
  assert.equal(entries[0].DisplayVersion, nextVersion);
  assert.deepEqual(fs.readdirSync(installDir).sort(), ['WebView2Loader.dll', 'quillbeat-cli.exe', 'quillbeat.exe']);
  assert.deepEqual(driveListing().filter((file) => /quillbeat[^\\/]*\.exe$/i.test(file)),
    ['quillbeat-cli.exe', 'quillbeat.exe'].map((name) => `users/${user}/AppData/Local/Programs/Quillbeat/${name}`));
  assert.ok(fs.existsSync(shortcut));
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')), settings);
});

test('an older installer refuses and changes nothing', async () => {
  const before = fs.statSync(path.join(installDir, 'quillbeat.exe')).mtimeMs;
  const { code } = await wine(['msiexec', '/i', windowsPath(msi), '/qn']);
  assert.equal(code & 0xff, 1603 & 0xff); // ERROR_INSTALL_FAILURE, as Wine's exit status carries it
  const entries = await installedEntries();
  assert.equal(entries.length, 1);
  assert.equal(entries[0].DisplayVersion, nextVersion);
  assert.equal(fs.statSync(path.join(installDir, 'quillbeat.exe')).mtimeMs, before);
});

test('msiexec /x … /qn leaves nothing of the program: settings.json stays, the Run value goes', async () => {
  await startAtLogin();
  assert.notDeepEqual(await registryMentions(), []);
  const { code, output } = await wine(['msiexec', '/x', windowsPath(nextMsi), '/qn']);
  assert.equal(code, 0, output);
  assert.equal(fs.existsSync(installDir), false);
  assert.equal(fs.existsSync(shortcut), false);
  assert.deepEqual(await installedEntries(), []);
  assert.equal(await runValue(), null);
  assert.deepEqual(await registryMentions(), []);
  assert.deepEqual(JSON.parse(fs.readFileSync(settingsFile, 'utf8')), settings);
  // Besides the person's settings, only the empty folders that are the system's own: the per-user
  // programs folder, which other programs share, and Windows Installer's caches.
  const before = new Set(driveBefore);
  const left = driveListing().filter((file) => !before.has(file));
  const shared = [`users/${user}/AppData/Local/Programs`, `users/${user}/AppData/Roaming/Microsoft/Installer`, 'windows/Installer'];
  for (const folder of shared.filter((name) => left.includes(name))) {
    assert.deepEqual(fs.readdirSync(path.join(prefix, 'drive_c', folder)), [], folder);
  }
  assert.deepEqual(left.filter((file) => !shared.includes(file)),
    [`users/${user}/AppData/Roaming/com.quillbeat.app`, `users/${user}/AppData/Roaming/com.quillbeat.app/settings.json`]);
});
