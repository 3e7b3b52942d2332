// Serves the files of a folder over HTTPS on loopback for the link benchmark, as a CDN would: HTTP/2
// (HTTP/1.1 for a client that does not offer HTTP/2), or with --http1-only an HTTP/1.1 server. With
// --delay-ms every answer waits that long first, as a slow origin does; with --max-streams an HTTP/2
// connection allows that many streams open at once, as many servers and CDNs limit it. A file is read
// on its first request and kept, so the folder may be filled after the server starts (once its address
// is known).
//   node static_server.mjs ROOT CERT_PEM KEY_PEM [--http1-only] [--delay-ms N] [--max-streams N]
// Prints {"port": N} once it listens on 127.0.0.1, then the line "connection" for every TCP connection
// it accepts, so the caller can count them.
import fs from 'node:fs';
import http2 from 'node:http2';
import https from 'node:https';
import path from 'node:path';

const [root, certFile, keyFile, ...options] = process.argv.slice(2);
if (!root || !certFile || !keyFile) {
  console.error('usage: node static_server.mjs ROOT CERT_PEM KEY_PEM [--http1-only] [--delay-ms N] [--max-streams N]');
  process.exit(2);
}
const http1Only = options.includes('--http1-only');
const delayAt = options.indexOf('--delay-ms');
const delayMs = delayAt >= 0 ? Number(options[delayAt + 1]) : 0;
const streamsAt = options.indexOf('--max-streams');
const maxStreams = streamsAt >= 0 ? Number(options[streamsAt + 1]) : 0;

const files = new Map();
// The file at a request path, or null for a path outside the folder or a file that is not there.
function file(url) {
  if (files.has(url)) return files.get(url);
  const full = path.resolve(root, '.' + url);
  if (!full.startsWith(path.resolve(root) + path.sep) || !fs.existsSync(full)) return null;
  const body = fs.readFileSync(full);
  files.set(url, body);
  return body;
}

function answer(request, response) {
  const body = file(request.url);
  const send = () => {
    if (!body) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'content-type': 'application/json', 'content-length': body.length });
    response.end(body);
  };
  if (delayMs > 0) setTimeout(send, delayMs);
  else send();
}

const credentials = { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) };
const server = http1Only
  ? https.createServer(credentials, answer)
  : // Room for many large answers in flight at once, as a CDN has (node's default of 10 MB ends a session
    // that streams a few packages of several MiB to a client on a slow link).
    http2.createSecureServer(
      {
        ...credentials,
        allowHTTP1: true,
        maxSessionMemory: 1024,
        settings: maxStreams > 0 ? { maxConcurrentStreams: maxStreams } : {},
      },
      answer);
server.on('connection', () => process.stdout.write('connection\n'));
server.listen(0, '127.0.0.1', () =>
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n'));
