// Debian's Chromium driven by playwright-core, no browser download: the
// flags keep it off the network and away from any profile but a fresh one.
import { chromium } from 'playwright-core';
import { startServer } from '../../web/serve.mjs';
import path from 'node:path';
import { simDir, standInPath, webDir } from './common.mjs';

export const chromiumPath = process.env.RX_CHROMIUM || '/usr/bin/chromium';

export async function launchChromium() {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
  return browser;
}

// The page's folder at /, the emulated unit at /sim/, the stand-in at
// /standin/ (its shared worker runs it from there) and, for the benchmark,
// an empty page at /empty/.
export async function startTestServer(extraMounts = []) {
  return startServer({ root: webDir, port: 0,
    mounts: [['/sim/', simDir], ['/standin/', path.dirname(standInPath)], ...extraMounts] });
}

export function newContext(browser, locale = 'en-US') {
  return browser.newContext({ locale, viewport: { width: 480, height: 560 } });
}

// A page in its own context with the locale given (or a new tab of
// `context`); `units` are plugged into the stand-in before the page's script
// runs (unless hid is false: then the browser has no WebHID at all).
export async function openPage(browser, baseUrl, { locale = 'en-US', units = [], hid = true, context = null } = {}) {
  context = context || await newContext(browser, locale);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  if (hid) {
    await page.addInitScript({ path: standInPath });
    await page.addInitScript((unitOptions) => {
      const hidStandIn = globalThis.RxStandIn.install();
      globalThis.rxUnits = [];
      globalThis.rxPlugged = Promise.all(unitOptions.map((options) => hidStandIn.plug({ present: true, ...options })))
        .then((devices) => { globalThis.rxUnits = devices; });
      globalThis.rxHid = hidStandIn;
    }, units);
  } else {
    await page.addInitScript(() => { delete Navigator.prototype.hid; });
  }
  await page.goto(baseUrl);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  return { context, page, requests, problems };
}
