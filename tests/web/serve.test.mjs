// The static server of scripts/run --web: serves the page's files with their
// types and nothing outside its folder.
import http from 'node:http';
import test from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from '../../web/serve.mjs';
import { webDir } from './common.mjs';

test('serves the page and refuses what lies outside it', async (t) => {
  const { server, url } = await startServer({ root: webDir, port: 0 });
  t.after(() => server.close());
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  const rows = [
    // path, status, content type
    ['', 200, 'text/html; charset=utf-8'],
    ['updater.mjs', 200, 'text/javascript; charset=utf-8'],
    ['updater.wasm', 200, 'application/wasm'],
    ['..%2f..%2fetc%2fpasswd', 404, null],
    ['%E0%A4%A', 400, null],
    ['missing.js', 404, 'text/plain'],
  ];
  for (const [path, status, type] of rows) {
    const response = await fetch(url + path);
    assert.equal(response.status, status, path);
    assert.equal(response.headers.get('content-type'), type, path);
    if (status === 200) assert.equal(response.headers.get('x-content-type-options'), 'nosniff');
  }
  // A raw path, as a client that does not resolve dots would send it.
  const rawStatus = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: new URL(url).port, path: '/../../../../etc/passwd' },
      (response) => { response.resume(); resolve(response.statusCode); }).on('error', reject);
  });
  assert.equal(rawStatus, 404);
});
