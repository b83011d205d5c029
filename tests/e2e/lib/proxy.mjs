// The proxy every application under test is pointed at, so that no test reaches beyond this
// machine: a request whose target is a loopback address is passed on to it unchanged, and every
// other one is answered 403 here without its host name ever being looked up. Each request is
// kept in `requests` ({ method, host, port, forwarded }) for the tests to read.
//
// A request is parsed up to the end of its head only; after that the two sockets are joined and
// the bytes flow untouched both ways, so the studio's deliberate faults (cut bodies, stalls,
// short lengths) reach the launcher as the studio sent them. A forwarded request carries
// "Connection: close", which keeps one target per connection. CONNECT to a loopback target is
// passed on as well: the studio speaks plain http, but GIO reads the same variables, and WebKit's
// automation link from the launcher to the driver's loopback port is tunnelled through here.
import net from 'node:net';
import { once } from 'node:events';

const HEAD_LIMIT = 64 * 1024;

// A loopback target: 127.0.0.0/8, ::1 or localhost. Only such literals are connected to, so no
// name goes to the resolver; localhost is taken as 127.0.0.1, where the test servers listen.
function loopbackAddress(host) {
  const bare = host.replace(/^\[(.*)\]$/, '$1').toLowerCase();
  if (bare === 'localhost') return '127.0.0.1';
  if (net.isIPv4(bare) && bare.startsWith('127.')) return bare;
  if (net.isIPv6(bare) && bare === '::1') return bare;
  return null;
}

// host:port of a CONNECT target or of the authority in an absolute-form URL.
function splitAuthority(authority, defaultPort) {
  const m = authority.match(/^(\[[^\]]*\]|[^:]*)(?::(\d+))?$/);
  if (!m) return null;
  return { host: m[1], port: m[2] ? Number(m[2]) : defaultPort };
}

function refuse(socket, status, reason) {
  const body = `${reason}\n`;
  socket.end(`HTTP/1.1 ${status} ${reason}\r\nContent-Type: text/plain\r\nContent-Length: ${body.length}\r\n` +
    `Connection: close\r\n\r\n${body}`);
}

// The request head with the target in origin form and the connection's own headers replaced.
function originHead(lines, method, pathAndQuery, version) {
  const hop = /^(connection|proxy-connection|keep-alive|proxy-authorization):/i;
  return [`${method} ${pathAndQuery} ${version}`, ...lines.slice(1).filter((l) => !hop.test(l)), 'Connection: close', '', '']
    .join('\r\n');
}

// Joins the client to its target once the target accepts. `first` goes to the target before
// the client's own bytes. When nobody listens on the target the client's connection is reset
// rather than answered 502: the launcher then sees a transport failure, as it would without the
// proxy, and tests of a stopped studio keep testing the launcher's offline path.
function join(client, upstream, first, onConnect = () => {}) {
  upstream.on('error', () => client.resetAndDestroy());
  client.on('error', () => upstream.destroy());
  client.on('close', () => upstream.destroy());
  upstream.once('connect', () => {
    upstream.on('close', () => client.destroy());
    onConnect();
    if (first.length > 0) upstream.write(first);
    client.pipe(upstream);
    upstream.pipe(client);
  });
}

function handle(socket, requests) {
  let head = Buffer.alloc(0);
  socket.on('error', () => {});
  const onData = (chunk) => {
    head = Buffer.concat([head, chunk]);
    const end = head.indexOf('\r\n\r\n');
    if (end < 0) {
      if (head.length > HEAD_LIMIT) refuse(socket, 431, 'Request Header Fields Too Large');
      return;
    }
    socket.off('data', onData);
    socket.pause();
    const rest = head.subarray(end + 4);
    const lines = head.subarray(0, end).toString('latin1').split('\r\n');
    const [method, target, version] = lines[0].split(' ');

    let authority;
    let pathAndQuery = null;
    if (method === 'CONNECT') {
      authority = splitAuthority(target ?? '', 443);
    } else {
      const m = /^http:\/\/([^/?#]*)([^#]*)/i.exec(target ?? '');
      if (m) {
        authority = splitAuthority(m[1], 80);
        pathAndQuery = m[2] === '' ? '/' : m[2].startsWith('/') ? m[2] : `/${m[2]}`;
      } else if (/^https?:\/\//i.test(target ?? '')) {
        // Refused even on loopback: passing an https URL on would need TLS here.
        authority = splitAuthority(/^https?:\/\/([^/?#]*)/i.exec(target)[1], 443);
      }
    }
    if (!authority) {
      refuse(socket, 400, 'Bad Request');
      return;
    }
    const address = loopbackAddress(authority.host);
    const forwarded = address !== null && (method === 'CONNECT' || pathAndQuery !== null);
    requests.push({ method, host: authority.host, port: authority.port, forwarded });
    if (!forwarded) {
      refuse(socket, 403, 'Forbidden');
      return;
    }
    const upstream = net.connect(authority.port, address);
    if (method === 'CONNECT') {
      join(socket, upstream, rest, () => socket.write(`${version ?? 'HTTP/1.1'} 200 Connection Established\r\n\r\n`));
    } else {
      join(socket, upstream, Buffer.concat([Buffer.from(originHead(lines, method, pathAndQuery, version), 'latin1'), rest]));
    }
  };
  socket.on('data', onData);
}

// Starts the proxy on a free loopback port.
export async function startProxy() {
  const requests = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    handle(socket, requests);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

// Every proxy variable libcurl (and the launcher) reads, pointed at the proxy, with the bypass
// lists empty: scripts/test exports NO_PROXY='*', which would send everything around it.
export function proxyEnvironment(url) {
  const env = { NO_PROXY: '', no_proxy: '' };
  for (const v of ['http_proxy', 'https_proxy', 'all_proxy']) {
    env[v] = url;
    env[v.toUpperCase()] = url;
  }
  return env;
}
