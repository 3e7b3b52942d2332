// The page files as the program serves them: the bytes of ui/, their content types and the content
// policy; the policy at work (own files load, other origins and inline code are refused, even code
// that is a copy of one of the page's scripts); the page kept on its own origin; and the build step
// that packs the files.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { CONTENT_POLICY, pageScripts } from '../ui/harness.mjs';
import { buildDir, freshHome, repoRoot, startSession } from './webdriver.mjs';

const uiDir = path.join(repoRoot, 'ui');
// The scripts are the ones index.html names.
const scripts = pageScripts(uiDir);
const pageFiles = [
  ['index.html', 'text/html; charset=utf-8'],
  ...scripts.map((file) => [file, 'text/javascript; charset=utf-8']),
  ['app.css', 'text/css; charset=utf-8'],
  ['kit.css', 'text/css; charset=utf-8'],
  ['tokens.css', 'text/css; charset=utf-8'],
  ['mark.svg', 'image/svg+xml'],
  ...['vantor', 'mellic', 'orlend', 'pasquen', 'torvish', 'quenby'].map((key) => [`icons/${key}.png`, 'image/png']),
];
const expectedPolicy = CONTENT_POLICY;
const pageAddress = 'quillbeat://localhost/index.html';

// Fetches paths from inside the page: status, the two headers and the body as Base64.
const fetchInPage = (session, paths) =>
  session.executeAsync(
    `const [paths, done] = arguments;
     const base64 = (buffer) => {
       let text = '';
       for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
       return btoa(text);
     };
     Promise.all(paths.map(async (path) => {
       const response = await fetch(path);
       return {
         path,
         status: response.status,
         type: response.headers.get('content-type'),
         policy: response.headers.get('content-security-policy'),
         body: base64(await response.arrayBuffer()),
       };
     })).then(done, (error) => done(String(error)));`,
    [paths],
  );

describe('the page files', () => {
  let session;
  let outside;
  const outsideRequests = [];

  before(async () => {
    // Another origin, which must never be asked for anything.
    outside = createServer((request, response) => {
      outsideRequests.push(request.url);
      response.setHeader('content-type', request.url.endsWith('.css') ? 'text/css' : 'text/javascript');
      response.end(request.url.endsWith('.css') ? 'body { color: red }' : 'window.outsideRan = true;');
    });
    outside.listen(0, '127.0.0.1');
    await once(outside, 'listening');
    session = await startSession({ env: freshHome() });
    await session.waitFor('return document.readyState === "complete"');
  });

  after(async () => {
    await session?.end();
    outside?.close();
  });

  it('serves each file of ui/ byte for byte, with its content type and the content policy', async () => {
    const served = await fetchInPage(
      session,
      pageFiles.map(([file]) => `/${file}`),
    );
    assert.equal(served.length, pageFiles.length);
    for (const [index, [file, type]] of pageFiles.entries()) {
      const answer = served[index];
      assert.equal(answer.status, 200, file);
      assert.equal(answer.type, type, file);
      assert.equal(answer.policy, expectedPolicy, file);
      assert.ok(
        Buffer.from(answer.body, 'base64').equals(readFileSync(path.join(uiDir, file))),
        `${file} is served as it is in ui/`,
      );
    }
  });

  it('answers any other path with not found, under the same policy', async () => {
    const served = await fetchInPage(session, ['/nope.js', '/icons/', '/ui/index.html', '/index.htm', '/ICONS/vantor.png', '/bridge.js']);
    for (const answer of served) {
      assert.equal(answer.status, 404, answer.path);
      assert.equal(answer.policy, expectedPolicy, answer.path);
    }
  });

  it("loads the page's own scripts, style sheets and images", async () => {
    const loaded = await session.executeAsync(
      `const done = arguments[0];
       const image = (src) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve([src, img.naturalWidth, img.naturalHeight]);
         img.onerror = () => resolve([src, 'refused']);
         img.src = src;
       });
       Promise.all(['/icons/vantor.png', '/icons/quenby.png', '/mark.svg'].map(image)).then((images) => done({
         sheets: [...document.styleSheets].map((sheet) => [new URL(sheet.href).pathname, sheet.cssRules.length > 0]),
         scripts: [...document.scripts].map((script) => new URL(script.src).pathname),
         summary: document.querySelector('#summary').textContent,
         mark: document.querySelector('img.mark').naturalWidth > 0,
         images,
       }));`,
    );
    assert.deepEqual(loaded.sheets, [
      ['/kit.css', true],
      ['/app.css', true],
    ]);
    assert.deepEqual(loaded.scripts, scripts.map((file) => `/${file}`));
    for (const file of ['/app.js', '/theme.js']) assert.ok(loaded.scripts.includes(file), `${file} is still served`);
    assert.ok(loaded.mark, 'the emblem in the page is drawn');
    assert.deepEqual(loaded.images.slice(0, 2), [
      ['/icons/vantor.png', 128, 128],
      ['/icons/quenby.png', 128, 128],
    ]);
    assert.equal(loaded.images[2][0], '/mark.svg');
    assert.ok(loaded.images[2][1] > 0, 'mark.svg loads as an image');
    // app.js ran: it asked for the snapshot and showed its answer.
    await session.waitFor('return document.querySelector("#summary").textContent !== "Loading the tool list…"');
  });

  it('refuses a script, a style sheet and an image from another origin, and inline code', async () => {
    const origin = `http://127.0.0.1:${outside.address().port}`;
    const seen = await session.executeAsync(
      `const [origin, copy, done] = arguments;
       const violations = [];
       document.addEventListener('securitypolicyviolation', (event) =>
         violations.push([event.effectiveDirective, event.blockedURI]));
       const add = (tag, attributes, text) => {
         const element = document.createElement(tag);
         for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
         if (text) element.textContent = text;
         document.head.append(element);
       };
       add('script', { src: origin + '/outside.js' });
       add('link', { rel: 'stylesheet', href: origin + '/outside.css' });
       add('img', { src: origin + '/outside.png' });
       add('script', {}, 'window.inlineRan = true;');
       // A copy of one of the page's own scripts, inline, is refused too: the policy names no script by its hash.
       add('script', {}, copy);
       let evalRan = false;
       try { evalRan = eval('true'); } catch { }
       setTimeout(() => done({
         violations: violations.sort(),
         outsideRan: window.outsideRan === true,
         inlineRan: window.inlineRan === true,
         evalRan,
       }), 1500);`,
      [origin, readFileSync(path.join(uiDir, 'theme.js'), 'utf8')],
    );
    assert.deepEqual(seen.violations, [
      ['img-src', `${origin}/outside.png`],
      ['script-src', 'eval'],
      ['script-src-elem', `${origin}/outside.js`],
      ['script-src-elem', 'inline'],
      ['script-src-elem', 'inline'],
      ['style-src-elem', `${origin}/outside.css`],
    ]);
    assert.deepEqual([seen.outsideRan, seen.inlineRan, seen.evalRan], [false, false, false]);
    assert.deepEqual(outsideRequests, []);
  });

  it('stays on its own page: navigation elsewhere and new windows are refused', async () => {
    const origin = `http://127.0.0.1:${outside.address().port}`;
    const handles = await session.windowHandles();
    const opened = await session.execute(
      `const origin = arguments[0];
       const popup = window.open(origin + '/popup.js');
       window.location.href = origin + '/away.js';
       return popup === null;`,
      [origin],
    );
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(opened, true, 'window.open gives no window');
    assert.equal(await session.url(), pageAddress);
    assert.deepEqual(await session.windowHandles(), handles);
    assert.deepEqual(outsideRequests, []);
    assert.equal(await session.execute('return typeof window.__QUILLBEAT__.invoke'), 'function');
  });
});

describe('the pack step', () => {
  it('is rebuilt from every page file, the bridge script and both application icons', async () => {
    const { stdout } = await promisify(execFile)('ninja', ['-C', buildDir, '-t', 'query', 'generated/app/page_pack.cpp']);
    const inputs = stdout
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line.startsWith('/'));
    const expected = [
      ...pageFiles.map(([file]) => path.join(uiDir, file)),
      path.join(repoRoot, 'src/lib/host/bridge.js'),
      path.join(repoRoot, 'icons/128x128.png'),
      path.join(repoRoot, 'icons/256x256.png'),
    ];
    for (const file of expected) assert.ok(inputs.includes(file), `${file} is an input of the pack step`);
  });
});
