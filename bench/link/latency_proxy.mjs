// A TCP relay on loopback that makes the fast local link behave like a slow one: every byte waits
// ONE_WAY_MS in each direction, and a new connection first waits one round trip (2 x ONE_WAY_MS), as a
// TCP handshake does on a real line. TLS passes through untouched, so clients talk to the server
// behind it as if directly.
//   node latency_proxy.mjs TARGET_PORT ONE_WAY_MS
// Prints {"port": N} once it listens on 127.0.0.1.
import net from 'node:net';

const [targetPort, oneWayMs] = process.argv.slice(2).map(Number);
if (!(targetPort > 0) || !(oneWayMs >= 0)) {
  console.error('usage: node latency_proxy.mjs TARGET_PORT ONE_WAY_MS');
  process.exit(2);
}

// Forwards what `from` sends to `to` ONE_WAY_MS later, in order (timers of one duration fire in the
// order they were set), the end and a failure included.
function relay(from, to) {
  from.on('data', (chunk) => setTimeout(() => to.destroyed || to.write(chunk), oneWayMs));
  from.on('end', () => setTimeout(() => to.destroyed || to.end(), oneWayMs));
  from.on('error', () => setTimeout(() => to.destroy(), oneWayMs));
}

const server = net.createServer({ pauseOnConnect: true, noDelay: true }, (client) => {
  setTimeout(() => {
    const upstream = net.connect({ port: targetPort, host: '127.0.0.1', noDelay: true });
    relay(client, upstream);
    relay(upstream, client);
    client.resume();
  }, 2 * oneWayMs);
});
server.listen(0, '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n'));
