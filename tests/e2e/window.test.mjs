// The program's window as the system sees it: size, minimum size, title, icon, class, focus, the
// screenshot kept as an artefact, closing, and the failure when there is no display.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { ensureDisplay, freshHome, programIdentity, programPath, programPids, startSession } from './webdriver.mjs';

const run = promisify(execFile);
const { identifier } = programIdentity();

// The X window of the program: the largest top-level window whose class is the program's identifier.
async function programWindow(display) {
  const { stdout } = await run('xwininfo', ['-root', '-tree', '-display', display]);
  const escaped = identifier.replaceAll('.', '\\.');
  const pattern = new RegExp(`^\\s+(0x[0-9a-f]+) "([^"]*)": \\("${escaped}" "([^"]*)"\\)\\s+(\\d+)x(\\d+)`, 'gm');
  const windows = [...stdout.matchAll(pattern)]
    .map(([, id, title, className, width, height]) => ({ id, title, className, width: +width, height: +height }))
    .sort((a, b) => b.width * b.height - a.width * a.height);
  assert.ok(windows.length > 0, `no window of class ${identifier} in:\n${stdout}`);
  return windows[0];
}

describe('the main window', () => {
  let session;
  let display;

  before(async () => {
    display = await ensureDisplay();
    // Arguments other than help, version and the login run are ignored.
    session = await startSession({ args: ['--no-such-option', 'extra'], env: freshHome() });
    await session.waitFor('return document.readyState === "complete"');
  });

  after(async () => {
    await session?.end();
  });

  it('opens at an inner size of 900 by 660, titled Quillbeat, focused', async () => {
    const inner = await session.execute('return [innerWidth, innerHeight, document.hasFocus()]');
    assert.deepEqual(inner, [900, 660, true]);
    const window = await programWindow(display);
    assert.equal(window.title, 'Quillbeat');
    assert.deepEqual([window.width, window.height], [900, 660]);
  });

  it(`carries the application icon at 128 and 256 pixels and the class ${identifier}`, async () => {
    const { id } = await programWindow(display);
    // -len: by default xprop reads only the start of a long property, which holds the first icon alone.
    const { stdout } = await run('xprop', ['-display', display, '-len', '4000000', '-id', id, 'WM_CLASS', '_NET_WM_ICON'], {
      maxBuffer: 64 * 1024 * 1024,
    });
    assert.match(stdout, /WM_CLASS\(STRING\) = "com\.quillbeat\.app", "Com\.quillbeat\.app"/);
    const sizes = [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map(([, w, h]) => `${w}x${h}`);
    assert.deepEqual(sizes.sort(), ['128x128', '256x256']);
  });

  it('cannot be made smaller than 760 by 560, and can be made larger', async () => {
    const table = [
      { ask: { width: 500, height: 400 }, inner: [760, 560] },
      { ask: { width: 700, height: 900 }, inner: [760, 900] },
      { ask: { width: 1000, height: 500 }, inner: [1000, 560] },
      { ask: { width: 1100, height: 800 }, inner: [1100, 800] },
      { ask: { width: 900, height: 660 }, inner: [900, 660] },
    ];
    for (const { ask, inner } of table) {
      await session.setWindowRect(ask);
      const seen = await session.waitFor(
        `const [w, h] = arguments; return innerWidth === w && innerHeight === h && [innerWidth, innerHeight];`,
        { args: inner, timeout: 10000 },
      ).catch(async () => session.execute('return [innerWidth, innerHeight]'));
      assert.deepEqual(seen, inner, `asked for ${ask.width}x${ask.height}`);
    }
  });

  it('takes clicks from WebDriver as real pointer events', async () => {
    await session.execute(
      `const target = document.createElement('button');
       target.id = 'e2e-target';
       target.textContent = 'target';
       target.style.cssText = 'position: fixed; left: 40px; top: 40px; width: 120px; height: 40px; z-index: 99999';
       window.e2eClicks = [];
       target.addEventListener('click', (event) => window.e2eClicks.push([event.isTrusted, event.clientX, event.clientY]));
       document.body.append(target);`,
    );
    await session.click(await session.find('#e2e-target'));
    assert.deepEqual(await session.execute('const clicks = window.e2eClicks; document.getElementById("e2e-target").remove(); return clicks;'), [
      [true, 100, 60],
    ]);
  });

  it('shows the page, kept as a screenshot', async () => {
    await session.waitFor('return document.querySelector("#summary")?.textContent !== "Loading the tool list…"');
    const file = await session.screenshot('main-window');
    const { stdout } = await run('identify', ['-format', '%w %h %k', file]);
    const [width, height, colours] = stdout.split(' ').map(Number);
    assert.deepEqual([width, height], [900, 660]);
    assert.ok(colours > 50, `a drawn page has many colours, this one ${colours}`);
  });
});

describe('closing and failing', () => {
  it('ends the program when its window is closed', async () => {
    const session = await startSession({ env: freshHome() });
    assert.ok(programPids().length > 0, 'the program runs while its window is open');
    await session.end();
    const deadline = Date.now() + 15000;
    while (programPids().length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(programPids(), []);
  });

  it('without a display, says why on its error output and ends with a failure status', async () => {
    const env = { ...process.env, ...freshHome() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const failure = await run(programPath(), [], { env }).then(
      () => assert.fail('the program should fail without a display'),
      (error) => error,
    );
    assert.equal(failure.code, 1);
    assert.equal(failure.stderr, 'error while running Quillbeat: Quillbeat could not open its window because the display cannot be opened. Start Quillbeat from a desktop session.\n');
    assert.equal(failure.stdout, '');
  });

  it('stops with the thread message when the start-up thread cannot have its 8 MiB stack', async () => {
    // Run without a display under a limit on address space. Enough space gives the display failure
    // (start-up got past its thread); find the least such limit, then just below it the 8 MiB stack
    // of the start-up thread no longer fits while everything before it still does.
    const env = { ...process.env, ...freshHome() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const mib = 1024 * 1024;
    const startUnder = (limit) =>
      run('prlimit', [`--as=${limit}`, programPath()], { env }).then(
        () => ({ code: 0, stderr: '' }),
        (error) => ({ code: error.code, stderr: error.stderr }),
      );
    const pastThread = async (limit) =>
      (await startUnder(limit)).stderr === 'error while running Quillbeat: Quillbeat could not open its window because the display cannot be opened. Start Quillbeat from a desktop session.\n';
    let low = 64 * mib;
    let high = 8192 * mib;
    assert.equal(await pastThread(high), true);
    while (high - low > mib) {
      const middle = low + Math.floor((high - low) / mib / 2) * mib;
      if (await pastThread(middle)) high = middle;
      else low = middle;
    }
    const outcomes = [];
    for (let below = 1; below <= 8; below += 1) outcomes.push(await startUnder(high - below * mib));
    assert.ok(
      outcomes.some(({ code, stderr }) => code === 1 && stderr === 'unable to create thread with 8MiB stack\n'),
      JSON.stringify(outcomes),
    );
  });
});
