// A small static file server for the web updater: serves a folder on
// 127.0.0.1 (a secure context, so WebHID is offered) and prints the address.
// Node only, no dependency.
//
//   node web/serve.mjs [--root build/web] [--port 8330] [--mount /sim/=build/web-sim]
//
// --port 0 picks a free port. --mount adds a folder under a URL prefix (the
// tests serve the emulated unit beside the page that way).
//
// Any web page the user visits can make the browser send requests here, so
// every input is checked: the Host header (a foreign name is a DNS-rebinding
// attempt), the method, the percent-encoding and the path; no request can
// reach a file outside the folders or stop the server.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
};

// The policy when the served folder has no page with one of its own.
const kFallbackPolicy = "default-src 'none'";

// The page's own Content-Security-Policy (its meta tag), or null.
export function pagePolicy(html) {
  const tag = /<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)"/i.exec(html);
  return tag ? tag[1] : null;
}

// What every answer carries: the page's policy plus what only a header can
// say (no framing), no type sniffing, no referrer, a browsing context group
// of its own.
export function securityHeaders(policy) {
  return {
    'Content-Security-Policy': `${policy || kFallbackPolicy}; frame-ancestors 'none'`,
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    'Cross-Origin-Opener-Policy': 'same-origin',
  };
}

// The Host values this server answers to on `port`.
function servedHosts(port) {
  return new Set(['127.0.0.1', 'localhost', '[::1]'].map((name) => `${name}:${port}`));
}

// The decoded path of a request target, or null when it names no file this
// server could map: a target that is not a path (the absolute form a proxy
// is sent, `*`, an authority, a path that begins with `//`, which a URL
// parser takes for another host's address), bad percent-encoding, a NUL or other control
// character, a backslash.
export function requestPath(target) {
  if (!target.startsWith('/') || target.startsWith('//')) return null;
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(target, 'http://127.0.0.1').pathname);
  } catch {
    return null;
  }
  if (/[\u0000-\u001f\u007f\\]/.test(pathname)) return null;
  return pathname;
}

export function startServer({ root, port = 0, mounts = [] }) {
  const rootFolder = path.resolve(root);
  const folders = [...mounts.map(([prefix, dir]) => [prefix, path.resolve(dir)]), ['/', rootFolder]];
  let hosts = new Set();

  const answer = (response, status, headers, body) => {
    response.writeHead(status, headers).end(body);
  };

  // The policy of the page in `folder` (its index.html's meta tag), or null;
  // read at each request, so that a rebuilt page's policy holds at once.
  const policyOf = async (folder) =>
    pagePolicy(await fs.promises.readFile(path.join(folder, 'index.html'), 'utf8').catch(() => ''));

  const serve = async (request, response) => {
    const rootPolicy = await policyOf(rootFolder);
    let headers = securityHeaders(rootPolicy);
    const plain = { ...headers, 'Content-Type': 'text/plain; charset=utf-8' };
    // A request without Host is malformed (HTTP/1.1 requires it): Node 20's
    // parser refuses it itself, Node 18's passes it on.
    if (request.headers.host === undefined) {
      answer(response, 400, plain, 'bad request\n');
      return;
    }
    if (!hosts.has(request.headers.host.toLowerCase())) {
      answer(response, 421, plain, 'misdirected request\n');
      return;
    }
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      answer(response, 405, { ...plain, Allow: 'GET, HEAD' }, 'method not allowed\n');
      return;
    }
    let pathname = requestPath(request.url);
    if (pathname === null) {
      answer(response, 400, plain, 'bad request\n');
      return;
    }
    if (pathname.endsWith('/')) pathname += 'index.html';
    const [prefix, folder] = folders.find(([p]) => pathname.startsWith(p));
    // A page mounted under a prefix brings its own policy; other mounted
    // folders (the tests' emulated unit) are served under the root page's.
    if (folder !== rootFolder) headers = securityHeaders((await policyOf(folder)) || rootPolicy);
    const file = path.join(folder, pathname.slice(prefix.length));
    const data = file.startsWith(folder + path.sep) ? await fs.promises.readFile(file).catch(() => null) : null;
    if (data === null) {
      answer(response, 404, plain, 'not found\n');
      return;
    }
    answer(response, 200, {
      ...headers,
      'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
      'Content-Length': data.length,
      'Cache-Control': 'no-store',
    }, request.method === 'HEAD' ? undefined : data);
  };

  const server = http.createServer((request, response) => {
    serve(request, response).catch((error) => {
      // A fault of this server's own: said, answered, and the server goes on.
      console.error(`serve.mjs: ${request.method} ${JSON.stringify(request.url)}: ${error.message}`);
      if (!response.headersSent) answer(response, 500, securityHeaders(null), undefined);
      else response.destroy();
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      hosts = servedHosts(server.address().port);
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

// Run as a program: its path may hold blanks or any letters (import.meta.url
// spells them percent-encoded) and be reached through links.
function isMain() {
  try {
    return fs.realpathSync(process.argv[1]) === fs.realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false; // no script path: node -e, a REPL
  }
}

if (isMain()) {
  const args = process.argv.slice(2);
  const options = { root: 'build/web', port: 8330, mounts: [] };
  for (let i = 0; i < args.length; i += 2) {
    const value = args[i + 1];
    if (args[i] === '--root') options.root = value;
    else if (args[i] === '--port') options.port = Number(value);
    else if (args[i] === '--mount') options.mounts.push(value.split('='));
    else {
      console.error(`serve.mjs: unknown option ${args[i]}`);
      process.exit(2);
    }
  }
  const { url } = await startServer(options);
  console.log(`Serving ${path.resolve(options.root)} at ${url}`);
  console.log('Open it in Chrome, Edge, Opera or Brave; Ctrl-C stops the server.');
}
