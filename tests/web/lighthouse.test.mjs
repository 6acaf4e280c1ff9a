// Lighthouse 12 on the built page, served as a static host serves it
// (web/serve.mjs: the files as they are, with the host's headers, and text
// and WebAssembly gzipped for a browser that takes it, as hosts do), in
// Debian's Chromium: 100 in performance, accessibility, best practices and
// SEO, on desktop and mobile, in both languages.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import * as chromeLauncher from 'chrome-launcher';
import lighthouse from 'lighthouse';
import { chromium } from 'playwright-core';
import desktopConfig from 'lighthouse/core/config/desktop-config.js';
import { startServer } from '../../web/serve.mjs';
import { webDir } from './common.mjs';
import { chromiumPath } from './browser.mjs';

const kCategories = ['performance', 'accessibility', 'best-practices', 'seo'];
// Off the network (nothing but the page's host answers here), in a fresh profile.
const kFlags = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
  ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])];

const { server, url } = await startServer({ root: webDir, port: 0 });
test.after(() => server.close());
const [serve] = server.listeners('request');
server.removeAllListeners('request');
const kCompressed = /^(text\/|application\/(wasm|json|manifest\+json))/;
server.on('request', (request, response) => {
  if (/\bgzip\b/.test(request.headers['accept-encoding'] || '')) {
    const [writeHead, end] = [response.writeHead.bind(response), response.end.bind(response)];
    let head;
    response.writeHead = (...args) => { head = args; return response; };
    response.end = (body) => {
      const [status, headers] = head;
      if (status !== 200 || !body || !kCompressed.test(headers['Content-Type'])) {
        writeHead(...head);
        return end(body);
      }
      const packed = zlib.gzipSync(body);
      writeHead(status, { ...headers, 'Content-Encoding': 'gzip', 'Content-Length': packed.length, Vary: 'Accept-Encoding' });
      return end(packed);
    };
  }
  serve(request, response);
});

// The audits of a category that did not score full marks, with their scores.
const shortOf = (result, category) => result.categories[category].auditRefs
  .map((ref) => result.audits[ref.id])
  .filter((audit) => audit.score !== null && audit.score < 1 && audit.scoreDisplayMode !== 'informative'
    && audit.scoreDisplayMode !== 'manual' && audit.scoreDisplayMode !== 'notApplicable')
  .map((audit) => `${audit.id} ${audit.score}`);

// One Lighthouse run's scores, and what fell short in each category short of
// 100. A run that could not measure (a busy machine: no paint found) scores null.
async function audit(port, config) {
  const { lhr } = await lighthouse(url, { port, logLevel: 'error', onlyCategories: kCategories }, config);
  const failed = lhr.runtimeError ? [`${lhr.runtimeError.code}: ${lhr.runtimeError.message}`] : [];
  return Object.fromEntries(kCategories.map((category) =>
    [category, { score: lhr.categories[category].score, short: [...failed, ...lhr.runWarnings, ...shortOf(lhr, category)] }]));
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test('Lighthouse scores 100 in every category, desktop and mobile, in both languages', async (t) => {
  for (const [lang, title] of [['en-US', 'RX330A/B 2018 Updater'], ['zh-CN', 'RX330A/B 2018 更新程序']]) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-lighthouse-'));
    const chrome = await chromeLauncher.launch({ chromePath: chromiumPath, userDataDir: profile,
      chromeFlags: [...kFlags, `--lang=${lang}`, `--accept-lang=${lang}`] });
    try {
      // The page comes up in the browser's language.
      const browser = await chromium.connectOverCDP(`http://127.0.0.1:${chrome.port}`);
      const page = await browser.contexts()[0].newPage();
      await page.goto(url);
      await page.waitForFunction(() => document.body.dataset.ready === '1');
      assert.equal(await page.title(), title);
      await page.close();
      await browser.close();
      for (const [form, config] of [['desktop', desktopConfig], ['mobile', undefined]]) {
        await t.test(`${lang}, ${form}`, async () => {
          // Timings vary with the machine's load: a run short of 100 is
          // repeated, and each category's median of three runs counts.
          const runs = [await audit(chrome.port, config)];
          if (kCategories.some((category) => runs[0][category].score !== 1)) {
            runs.push(await audit(chrome.port, config), await audit(chrome.port, config));
          }
          const scores = Object.fromEntries(kCategories.map((category) =>
            [category, median(runs.map((run) => run[category].score ?? 0))]));
          console.log(`lighthouse ${lang} ${form}: ${runs.map((run) => kCategories.map((category) => run[category].score).join(' ')).join('; ')}`);
          for (const category of kCategories) {
            assert.equal(scores[category], 1, `${category}: ${runs.map((run) => run[category].short.join(', ')).join('; ')}`);
          }
        });
      }
    } finally {
      await chrome.kill();
      fs.rmSync(profile, { recursive: true, force: true });
    }
  }
});
