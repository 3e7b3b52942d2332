// The servers of the fetcher contract test (tests/core/net/fetcher_contract_test.cpp), all on loopback,
// started by with_fetch_server.sh and run natively on Linux, also when the fetcher under test runs under
// Wine. Every answer is fixed, so a test program needs no channel to the server but two files:
//   node fetch_contract_server.mjs DIR
// makes DIR/ca.pem (the test authority) and the other certificates with openssl, starts the servers and
// writes DIR/server: "NAME VALUE" lines, the ports of the servers below and "buffers", the most bytes one
// loopback connection can hold unread (the kernel's largest send and receive buffers together).
// DIR/counts is rewritten as its numbers change: "main_requests" (requests the main server has had),
// "endless_bytes" (what the last /endless answer has written) and "endless_finished" (1 once its
// connection has closed). The servers, each HTTP/1.1 on 127.0.0.1 with certificates for localhost:
//   main      the table of paths below
//   other     /elsewhere, for a redirect to another server
//   wrongname a certificate for other.example only
//   unknown   a certificate from an authority nobody trusts
//   expired   a certificate whose time has passed
//   raw       answers written byte by byte, for the answers no HTTP server library would send (the
//             table of rawAnswers below)
//   authority the test authority's own certificate as the server's
//   impostor  a certificate for localhost from an authority of the test authority's name but another key
//   proxy     a proxy (plain HTTP) that refuses every tunnel with 403
//   silent    accepts connections and never says a word
//   closed    a port where nothing listens
// The server ends on SIGTERM.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { createServer as createTlsServer } from 'node:tls';

const dir = process.argv[2];
const pem = (name) => fs.readFileSync(path.join(dir, name));

function openssl(...args) {
  execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// openssl's dates, YYYYMMDDHHMMSSZ, `hours` from now.
function hoursFromNow(hours) {
  return new Date(Date.now() + hours * 3600 * 1000).toISOString().replace(/[-:T]/g, '').replace(/\.\d+Z$/, 'Z');
}

// Signs `name`.csr with the authority `ca` (itself when `ca` is null) for the given dates, through
// openssl's ca command, the one that takes a start date: every certificate starts an hour ago, so a
// clock a little behind the server's still finds it valid.
function issue(name, ca, extensions, start, end) {
  const db = path.join(dir, `${name}-db`);
  fs.mkdirSync(db);
  fs.writeFileSync(path.join(db, 'index.txt'), '');
  fs.writeFileSync(path.join(db, 'serial'), '1000\n');
  fs.writeFileSync(path.join(db, 'ca.cnf'), `[ca]\ndefault_ca=d\n[d]\ndatabase=${db}/index.txt\nserial=${db}/serial\n` +
    `new_certs_dir=${db}\ndefault_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n`);
  fs.writeFileSync(path.join(db, 'ext'), extensions);
  const signer = ca === null ? ['-selfsign', '-keyfile', path.join(dir, `${name}.key`)]
    : ['-cert', path.join(dir, `${ca}.pem`), '-keyfile', path.join(dir, `${ca}.key`)];
  openssl('ca', '-batch', '-notext', '-config', path.join(db, 'ca.cnf'), ...signer, '-in', path.join(dir, `${name}.csr`),
    '-extfile', path.join(db, 'ext'), '-startdate', start, '-enddate', end, '-out', path.join(dir, `${name}.pem`));
}

function request(name, subject) {
  openssl('req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', `/CN=${subject}`,
    '-keyout', path.join(dir, `${name}.key`), '-out', path.join(dir, `${name}.csr`));
}

function authority(name, subject) {
  request(name, subject);
  issue(name, null, 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' +
    'subjectKeyIdentifier=hash\n', hoursFromNow(-1), hoursFromNow(7 * 24));
}

// A leaf certificate issued by `ca` for `names`: valid from an hour ago for a week, or (expired) for a
// month of 2020.
function leaf(name, ca, names, expired = false) {
  request(name, 'quillbeat test');
  const extensions = 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n' +
    `extendedKeyUsage=serverAuth\nsubjectAltName=${names}\nauthorityKeyIdentifier=keyid\n`;
  if (expired) issue(name, ca, extensions, '20200101000000Z', '20200201000000Z');
  else issue(name, ca, extensions, hoursFromNow(-1), hoursFromNow(7 * 24));
}

function makeCertificates() {
  authority('ca', 'Quillbeat Test Authority');
  authority('stranger', 'Quillbeat Stranger Authority');
  leaf('good', 'ca', 'DNS:localhost,IP:127.0.0.1');
  leaf('wrongname', 'ca', 'DNS:other.example');
  leaf('unknown', 'stranger', 'DNS:localhost,IP:127.0.0.1');
  leaf('expired', 'ca', 'DNS:localhost,IP:127.0.0.1', true);
  authority('impostor-ca', 'Quillbeat Test Authority');
  leaf('impostor', 'impostor-ca', 'DNS:localhost,IP:127.0.0.1');
}

const counts = { main_requests: 0, endless_bytes: 0, endless_finished: 0 };
function writeCounts() {
  const text = Object.entries(counts).map(([name, value]) => `${name} ${value}\n`).join('');
  fs.writeFileSync(path.join(dir, 'counts.tmp'), text);
  fs.renameSync(path.join(dir, 'counts.tmp'), path.join(dir, 'counts'));
}

// `size` bytes of "abc...z" repeated from `offset` on.
function pattern(size, offset = 0) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) bytes[i] = 97 + ((offset + i) % 26);
  return bytes;
}

const ports = {};
const sockets = new Set();
const timers = new Set();
const later = (ms, work) => {
  const timer = setTimeout(() => { timers.delete(timer); work(); }, ms);
  timers.add(timer);
};

function listen(server, name) {
  server.on('connection', (socket) => { sockets.add(socket); socket.on('close', () => sockets.delete(socket)); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => { ports[name] = server.address().port; resolve(); }));
}

function send(response, status, body, headers = {}) {
  response.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body), ...headers });
  response.end(body);
}

// Writes `next(offset)` pieces every `ms` until it gives nothing or the client goes away.
function drip(response, ms, next) {
  response.writeHead(200, { 'content-type': 'application/octet-stream' });
  let offset = 0;
  const step = () => {
    if (response.destroyed) return;
    const piece = next(offset);
    if (!piece) { response.end(); return; }
    offset += piece.length;
    response.write(piece);
    later(ms, step);
  };
  step();
}

function endless(response, counted) {
  response.writeHead(200, { 'content-type': 'application/json' });
  const block = pattern(26 * 160);
  if (counted) { counts.endless_bytes = 0; counts.endless_finished = 0; writeCounts(); }
  response.on('close', () => { if (counted) { counts.endless_finished = 1; writeCounts(); } });
  const pump = () => {
    while (!response.destroyed) {
      if (counted) counts.endless_bytes += block.length;
      if (!response.write(block)) { response.once('drain', pump); return; }
    }
  };
  pump();
}

function main(request, response) {
  ++counts.main_requests;
  writeCounts();
  const url = request.url;
  const redirect = (location) => send(response, 302, '', { location });
  const fixed = {
    '/list': () => send(response, 200, '{"payload":1}'),
    '/empty': () => send(response, 200, ''),
    '/no-content': () => { response.writeHead(204); response.end(); },
    '/created': () => send(response, 201, 'made'),
    '/broken': () => send(response, 500, 'oops'),
    '/moved-nowhere': () => send(response, 302, ''),
    '/exact': () => send(response, 200, pattern(65536)),
    '/one-over': () => send(response, 200, pattern(65537)),
    '/far-over': () => send(response, 200, pattern(5 * 65536)),
    '/short': () => send(response, 200, 'abcdef'),
    '/compressed': () => send(response, 200, Buffer.from('\x1f\x8b not really gzip\0', 'latin1'), { 'content-encoding': 'gzip' }),
    '/hop': () => redirect('/list'),
    '/hop-to-other': () => redirect(`https://localhost:${ports.other}/elsewhere`),
    '/hop-to-http': () => redirect(`http://localhost:${ports.main}/list`),
    '/hop-to-nothing': () => redirect(`https://localhost:${ports.closed}/list`),
    '/hop-to-unknown': () => redirect(`https://localhost:${ports.unknown}/list`),
    '/circle': () => redirect('/circle'),
    '/hang': () => {},
    '/trickle': () => drip(response, 1000, () => Buffer.from('x')),
    '/steady-forever': () => drip(response, 20, () => Buffer.from('0123456789')),
    // 500 bytes every 20 ms for two seconds: longer than a short total time-out, and far above the low speed.
    '/steady': () => drip(response, 20, (offset) => (offset < 100 * 500 ? pattern(500, offset) : null)),
    '/stalls': () => drip(response, 3600 * 1000, (offset) => (offset === 0 ? Buffer.from('abc') : null)),
    '/endless': () => endless(response, true),
    '/endless-download': () => endless(response, false),
    '/package': () => send(response, 200, pattern(1 << 20)),
    // Failures of the connection: closed with no answer, an answer cut off, bytes that are not HTTP.
    '/closes': () => request.socket.destroy(),
    '/cut-off': () => {
      response.writeHead(200, { 'content-type': 'application/json', 'content-length': 1000 });
      response.write(pattern(100));
      later(100, () => request.socket.destroy());
    },
    '/not-http': () => request.socket.end('this is not HTTP at all\r\n\r\n'),
  };
  if (fixed[url]) return fixed[url]();
  let match = /^\/chain\/(\d+)$/.exec(url);
  if (match) return Number(match[1]) > 0 ? redirect(`/chain/${Number(match[1]) - 1}`) : send(response, 200, 'end of chain');
  match = /^\/tool-(\d+)$/.exec(url);
  if (match) return later(50, () => send(response, 200, `manifest ${match[1]}`));
  send(response, 404, 'not found');
}

// The raw server's answers by path: each writes to the TLS socket itself, after the request's head.
const head = (lines) => `HTTP/1.1 ${lines.join('\r\n')}\r\n\r\n`;
// Writes `next()` every `ms` until the client goes away (or forever, as fast as it takes them, at 0).
function pour(socket, ms, next) {
  const step = () => {
    if (socket.destroyed) return;
    if (ms > 0) { socket.write(next()); later(ms, step); return; }
    while (!socket.destroyed && socket.write(next())) { /* until the buffers are full */ }
    if (!socket.destroyed) socket.once('drain', step);
  };
  step();
}
const rawAnswers = {
  // A head without end: header lines as fast as the client takes them, and one line dripped.
  '/endless-head': (socket) => { socket.write('HTTP/1.1 200 OK\r\n'); pour(socket, 0, () => `X-Filler: ${'a'.repeat(1000)}\r\n`); },
  // (Ten bytes every 50 ms, above the low speed: only the total time-out ends it.)
  '/dripped-head': (socket) => { socket.write('HTTP/1.1 200 OK\r\nX-Drip: '); pour(socket, 50, () => 'aaaaaaaaaa'); },
  // One header line of 200 KB, then the rest of a good answer.
  '/long-header-line': (socket) => socket.end(`HTTP/1.1 200 OK\r\nX-Long: ${'a'.repeat(200 * 1024)}\r\nContent-Length: 2\r\n\r\nok`),
  // A head whose last line never ends: the connection closes in it.
  '/head-cut': (socket) => socket.end('HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Cut: abc'),
  '/chunked': (socket) => socket.end(head(['200 OK', 'Transfer-Encoding: chunked']) + '5\r\nhello\r\n0\r\n\r\n'),
  '/chunked-cut-before-last': (socket) => socket.end(head(['200 OK', 'Transfer-Encoding: chunked']) + '5\r\nhello\r\n'),
  '/chunked-cut-inside': (socket) => socket.end(head(['200 OK', 'Transfer-Encoding: chunked']) + 'a\r\nhello'),
  '/chunk-size-not-hex': (socket) => socket.end(head(['200 OK', 'Transfer-Encoding: chunked']) + 'zz\r\nhello\r\n0\r\n\r\n'),
  '/chunk-size-huge': (socket) => socket.end(head(['200 OK', 'Transfer-Encoding: chunked']) + 'ffffffffffffffffffff\r\nhello\r\n0\r\n\r\n'),
  '/length-not-a-number': (socket) => socket.end(head(['200 OK', 'Content-Length: abc']) + 'hello'),
  '/lengths-conflicting': (socket) => socket.end(head(['200 OK', 'Content-Length: 5', 'Content-Length: 6']) + 'hello!'),
  '/continue-first': (socket) => socket.end(head(['100 Continue']) + head(['200 OK', 'Content-Length: 2']) + 'ok'),
  '/hop-with-user': (socket) => socket.end(head(['302 Found', `Location: https://user:pw@localhost:${ports.main}/list`, 'Content-Length: 0'])),
  '/hop-to-empty': (socket) => socket.end(head(['302 Found', 'Location: ', 'Content-Length: 0'])),
};

// The raw server: the request's head read (up to its blank line), then the answer of its path.
function rawServer(options) {
  return createTlsServer(options, (socket) => {
    let request = '';
    socket.on('error', () => {});
    socket.on('data', (data) => {
      if (request.includes('\r\n\r\n')) return;
      request += data.toString('latin1');
      if (!request.includes('\r\n\r\n')) return;
      const target = request.split(' ')[1] ?? '';
      const answer = rawAnswers[target];
      if (answer) answer(socket);
      else socket.end(head(['404 Not Found', 'Content-Length: 0']));
    });
  });
}

function largest(setting) {
  return Number(fs.readFileSync(setting, 'utf8').trim().split(/\s+/)[2]);
}

async function start() {
  makeCertificates();
  const tls = (name) => ({ key: pem(`${name}.key`), cert: pem(`${name}.pem`) });
  const listening = [];
  const servers = [];
  const add = (server, name) => { servers.push(server); listening.push(listen(server, name)); };
  const main_server = https.createServer(tls('good'), main);
  main_server.keepAliveTimeout = 3000;
  add(main_server, 'main');
  add(https.createServer(tls('good'), (q, r) => (q.url === '/elsewhere' ? send(r, 200, 'from the other server') : send(r, 404, 'not found'))), 'other');
  for (const name of ['wrongname', 'unknown', 'expired', 'impostor']) {
    add(https.createServer(tls(name), (q, r) => send(r, 200, 'trusted')), name);
  }
  add(https.createServer(tls('ca'), (q, r) => send(r, 200, 'trusted')), 'authority');
  add(rawServer(tls('good')), 'raw');
  const proxy = http.createServer((q, r) => send(r, 403, ''));
  proxy.on('connect', (q, socket) => socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n'));
  add(proxy, 'proxy');
  add(net.createServer(() => {}), 'silent');
  const closed = net.createServer();
  await listen(closed, 'closed');
  await new Promise((resolve) => closed.close(resolve));
  await Promise.all(listening);
  writeCounts();
  const lines = Object.entries(ports).map(([name, port]) => `${name} ${port}\n`).join('');
  const buffers = largest('/proc/sys/net/ipv4/tcp_wmem') + largest('/proc/sys/net/ipv4/tcp_rmem');
  fs.writeFileSync(path.join(dir, 'server.tmp'), `${lines}buffers ${buffers}\n`);
  fs.renameSync(path.join(dir, 'server.tmp'), path.join(dir, 'server'));
  const stop = () => {
    for (const timer of timers) clearTimeout(timer);
    for (const socket of sockets) socket.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
}

start();
