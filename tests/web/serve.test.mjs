// The static server of scripts/run --web: serves the page's files with their
// types and the page's security headers, nothing outside its folder, and
// survives whatever any web page can make the browser send it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import assert from 'node:assert/strict';
import { pagePolicy, startServer } from '../../web/serve.mjs';
import { top, webDir } from './common.mjs';

// One request as any client may send it: raw path, any method and Host.
function raw(port, { method = 'GET', target = '/', host = `127.0.0.1:${port}` } = {}) {
  return new Promise((resolve, reject) => {
    const headers = host === null ? {} : { Host: host };
    const request = http.request({ host: '127.0.0.1', port, method, path: target, headers, setHost: host !== null }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

const pageHtml = fs.readFileSync(path.join(webDir, 'index.html'), 'utf8');

test('serves the page with its types and security headers', async (t) => {
  const { server, url } = await startServer({ root: webDir, port: 0 });
  t.after(() => server.close());
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  const port = Number(new URL(url).port);
  const policy = pagePolicy(pageHtml);
  assert.match(policy, /^default-src 'none';/);
  const rows = [
    // path, status, content type
    ['/', 200, 'text/html; charset=utf-8'],
    ['/updater.mjs', 200, 'text/javascript; charset=utf-8'],
    ['/updater.wasm', 200, 'application/wasm'],
    ['/missing.js', 404, 'text/plain; charset=utf-8'],
  ];
  for (const [target, status, type] of rows) {
    const response = await raw(port, { target });
    assert.equal(response.status, status, target);
    assert.equal(response.headers['content-type'], type, target);
    // Errors carry the headers too: a page of this origin may be framed by none.
    assert.equal(response.headers['content-security-policy'], `${policy}; frame-ancestors 'none'`, target);
    assert.equal(response.headers['x-content-type-options'], 'nosniff', target);
    assert.equal(response.headers['referrer-policy'], 'no-referrer', target);
    assert.equal(response.headers['cross-origin-opener-policy'], 'same-origin', target);
  }
  const head = await raw(port, { method: 'HEAD', target: '/updater.wasm' });
  assert.equal(head.status, 200);
  assert.equal(Number(head.headers['content-length']), fs.statSync(path.join(webDir, 'updater.wasm')).size);
  assert.equal(head.body.length, 0);
});

test('hostile requests are refused and the server goes on', async (t) => {
  const { server, url } = await startServer({ root: webDir, port: 0 });
  t.after(() => server.close());
  const port = Number(new URL(url).port);
  const rows = [
    // what, request, status
    ['NUL', { target: '/%00' }, 400],
    ['NUL in a name', { target: '/index.html%00.png' }, 400],
    ['control character', { target: '/%0Aindex.html' }, 400],
    ['backslash', { target: '/..%5C..%5Cetc%5Cpasswd' }, 400],
    ['cut percent-encoding', { target: '/%E0%A4%A' }, 400],
    ['invalid UTF-8', { target: '/%FF' }, 400],
    ['absolute form, another scheme', { target: 'foo://x' }, 400],
    ['absolute form, this server', { target: `http://127.0.0.1:${port}/index.html` }, 400],
    ['asterisk form', { target: '*' }, 400],
    ['authority form', { target: `127.0.0.1:${port}` }, 400],
    ['scheme-relative form', { target: '//evil.example/index.html' }, 400],
    ['scheme-relative form, no name', { target: '//index.html' }, 400],
    ['encoded traversal', { target: '/..%2f..%2fetc%2fpasswd' }, 404],
    ['raw traversal', { target: '/../../../../etc/passwd' }, 404],
    ['encoded dots', { target: '/%2e%2e/%2e%2e/etc/passwd' }, 404],
    ['a folder', { target: '/..' }, 200], // resolves to the root, as a browser would
    ['foreign Host (DNS rebinding)', { host: `attacker.example:${port}` }, 421],
    ['foreign Host without port', { host: 'attacker.example' }, 421],
    ['own name on another port', { host: '127.0.0.1:1' }, 421],
    ['no Host', { host: null }, 400],
    ['localhost', { host: `localhost:${port}` }, 200],
    ['localhost in capitals', { host: `LocalHost:${port}` }, 200],
    ['IPv6 loopback', { host: `[::1]:${port}` }, 200],
    ['POST', { method: 'POST' }, 405],
    ['PUT', { method: 'PUT', target: '/index.html' }, 405],
    ['DELETE', { method: 'DELETE', target: '/index.html' }, 405],
    ['OPTIONS', { method: 'OPTIONS' }, 405],
  ];
  for (const [what, request, status] of rows) {
    const response = await raw(port, request);
    assert.equal(response.status, status, what);
    if (status === 405) assert.equal(response.headers.allow, 'GET, HEAD', what);
    if (status !== 200) assert.doesNotMatch(response.body.toString(), /root:|<html/i, what);
    // Still up, and still serving the page.
    assert.equal((await raw(port)).status, 200, `after ${what}`);
  }
});

test('the program serves from a tree whose path holds blanks and other letters', async (t) => {
  // The whole tree copied where a user may keep it: the server beside the page's files.
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-serve-'));
  t.after(() => fs.rmSync(base, { recursive: true, force: true }));
  const tree = path.join(base, '用户', 'my files', 'rx330 updater');
  fs.mkdirSync(path.join(tree, 'web'), { recursive: true });
  fs.copyFileSync(path.join(top, 'web/serve.mjs'), path.join(tree, 'web/serve.mjs'));
  fs.cpSync(webDir, path.join(tree, 'build', 'web 页面'), { recursive: true });
  fs.writeFileSync(path.join(tree, 'build', 'web 页面', '说明 notes.txt'), 'notes\n');

  // As scripts/run --web starts it, through a pipe.
  const child = spawn(process.execPath, [path.join(tree, 'web/serve.mjs'), '--root', path.join(tree, 'build', 'web 页面'),
    '--port', '0'], { cwd: tree, stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => child.kill());
  let output = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = /at (http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`serve.mjs ended with ${code} before serving: ${output}`)));
  });
  assert.match(output, /Serving .*用户\/my files\/rx330 updater\/build\/web 页面 at/);
  const port = Number(new URL(url).port);
  const page = await raw(port, { target: '/' });
  assert.equal(page.status, 200);
  assert.equal(page.body.toString(), pageHtml);
  const wasm = await raw(port, { target: '/updater.wasm' });
  assert.deepEqual(wasm.body, fs.readFileSync(path.join(webDir, 'updater.wasm')));
  assert.equal((await raw(port, { target: `/${encodeURIComponent('说明 notes.txt')}` })).body.toString(), 'notes\n');
  assert.equal((await raw(port, { target: '/%00' })).status, 400);
  assert.equal((await raw(port, { target: '/' })).status, 200);
  assert.equal(child.exitCode, null);
});
