// A small static file server for the web updater: serves a folder on
// 127.0.0.1 (a secure context, so WebHID is offered) and prints the address.
// Node only, no dependency.
//
//   node web/serve.mjs [--root build/web] [--port 8330] [--mount /sim/=build/web-sim]
//
// --port 0 picks a free port. --mount adds a folder under a URL prefix (the
// tests serve the emulated unit beside the page that way).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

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

export function startServer({ root, port = 0, mounts = [] }) {
  const folders = [...mounts.map(([prefix, dir]) => [prefix, path.resolve(dir)]), ['/', path.resolve(root)]];
  const server = http.createServer((request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (pathname.endsWith('/')) pathname += 'index.html';
    const [prefix, folder] = folders.find(([p]) => pathname.startsWith(p));
    const file = path.join(folder, pathname.slice(prefix.length));
    if (!file.startsWith(folder + path.sep) || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      response.writeHead(200, {
        'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
        'Content-Length': data.length,
        'Cache-Control': 'no-store',
        'X-Content-Type-Options': 'nosniff',
      });
      response.end(request.method === 'HEAD' ? undefined : data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/` }));
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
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
