// An HTTP/2 server on loopback for the fetch tests, started by Http2Server (http2_server.cpp) and driven
// over its standard input and output, one JSON object a line each way. It speaks HTTP/2 only.
//
// The first line is {"cert": PEM, "key": PEM, "max_streams": N}; the server listens on 127.0.0.1 at a
// free port, allowing N streams open at once on a connection (0: as many as the client likes), and
// answers {"port": N}. After that each line is one request with one answer:
//   {"route": PATH, "answer": ANSWER}  -> {"ok": true}; GET PATH answers ANSWER from now on
//   {"counts": true}                   -> {"connections", "requests", "most_at_once", "reset_streams",
//                                          "endless_bytes"}: TCP connections accepted, streams opened,
//                                          the most streams open at one time, streams the client reset,
//                                          and the bytes the endless answers have written
// where ANSWER is one of
//   {"status": S, "body": TEXT, "gate": N}  S and TEXT, once N streams have been open at one time (at
//                                           once when that has already happened); a gate that waited
//                                           ten seconds in vain stays open from then on; without
//                                           "gate" at once
//   {"status": S, "body": TEXT, "until": P} S and TEXT once a request for path P has come (at once
//                                           when one already has), or after ten seconds in vain
//   {"stall": true}                         headers and body never come
//   {"endless": true}                       status 200 and a body of "abc...z" repeated that never ends,
//                                           written as fast as the client takes it
//   {"redirect": LOCATION, "status": S}     a redirect
// Other paths answer 404. The server ends when its standard input closes.
import http2 from 'node:http2';
import readline from 'node:readline';

const routes = new Map();
const counts = { connections: 0, requests: 0, most_at_once: 0, reset_streams: 0, endless_bytes: 0 };
let open = 0;
const gated = [];  // [stream, answer, timer] of the answers waiting at their gate
const held = [];  // [stream, answer, timer] of the answers waiting for a request for another path
const requested = new Set();  // the paths asked for so far
const kGateWaitMs = 10000;

const alphabet = 'abcdefghijklmnopqrstuvwxyz';
const endlessBlock = Buffer.from(alphabet.repeat(256));

function reply(value) {
  process.stdout.write(JSON.stringify(value) + '\n');
}

function answerBody(stream, answer) {
  if (stream.destroyed) return;
  stream.respond({ ':status': answer.status, 'content-type': 'application/json' });
  stream.end(answer.body);
}

function openGates() {
  for (let i = gated.length - 1; i >= 0; --i) {
    const [stream, answer, timer] = gated[i];
    if (counts.most_at_once < answer.gate) continue;
    clearTimeout(timer);
    gated.splice(i, 1);
    answerBody(stream, answer);
  }
}

function releaseHeld() {
  for (let i = held.length - 1; i >= 0; --i) {
    const [stream, answer, timer] = held[i];
    if (!requested.has(answer.until)) continue;
    clearTimeout(timer);
    held.splice(i, 1);
    answerBody(stream, answer);
  }
}

function pump(stream) {
  while (!stream.destroyed) {
    counts.endless_bytes += endlessBlock.length;
    if (!stream.write(endlessBlock)) {
      stream.once('drain', () => pump(stream));
      return;
    }
  }
}

function answer(stream, headers) {
  const found = routes.get(headers[':path']);
  if (!found) {
    stream.respond({ ':status': 404 });
    stream.end('not found');
  } else if (found.stall) {
    // Nothing: the stream stays open until the client gives up on it.
  } else if (found.endless) {
    stream.respond({ ':status': 200, 'content-type': 'application/json' });
    pump(stream);
  } else if (found.redirect !== undefined) {
    stream.respond({ ':status': found.status, location: found.redirect });
    stream.end();
  } else if (found.until !== undefined && !requested.has(found.until)) {
    const entry = [stream, found];
    entry.push(setTimeout(() => {
      held.splice(held.indexOf(entry), 1);
      answerBody(stream, found);
    }, kGateWaitMs));
    held.push(entry);
  } else if (found.gate && counts.most_at_once < found.gate) {
    const entry = [stream, found];
    entry.push(setTimeout(() => {
      found.gate = 0;
      gated.splice(gated.indexOf(entry), 1);
      answerBody(stream, found);
    }, kGateWaitMs));
    gated.push(entry);
  } else {
    answerBody(stream, found);
  }
}

function start(credentials) {
  const settings = credentials.max_streams > 0 ? { maxConcurrentStreams: credentials.max_streams } : {};
  const server = http2.createSecureServer({
    cert: credentials.cert, key: credentials.key, allowHTTP1: false, settings,
  });
  server.on('connection', () => { ++counts.connections; });
  server.on('stream', (stream, headers) => {
    ++counts.requests;
    ++open;
    counts.most_at_once = Math.max(counts.most_at_once, open);
    stream.on('error', () => {});
    stream.on('close', () => {
      --open;
      if (stream.rstCode !== http2.constants.NGHTTP2_NO_ERROR) ++counts.reset_streams;
    });
    requested.add(headers[':path']);
    answer(stream, headers);
    openGates();
    releaseHeld();
  });
  server.on('sessionError', () => {});
  server.listen(0, '127.0.0.1', () => reply({ port: server.address().port }));
}

let started = false;
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const command = JSON.parse(line);
  if (!started) {
    started = true;
    start(command);
  } else if (command.route !== undefined) {
    routes.set(command.route, command.answer);
    reply({ ok: true });
  } else if (command.counts) {
    reply(counts);
  }
});
lines.on('close', () => process.exit(0));
