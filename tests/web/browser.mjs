// Debian's Chromium driven by playwright-core, no browser download: the
// flags keep it off the network and away from any profile but a fresh one.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from '../../web/serve.mjs';
import { simDir, standInPath, webDir } from './common.mjs';

export const chromiumPath = process.env.RX_CHROMIUM || '/usr/bin/chromium';
const kChromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];

export async function launchChromium() {
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: kChromiumArgs });
  return browser;
}

// The page's folder at /, the emulated unit at /sim/, the stand-in at
// /standin/ (its shared worker runs it from there) and, for the benchmark,
// an empty page at /empty/.
export async function startTestServer(extraMounts = []) {
  return startServer({ root: webDir, port: 0,
    mounts: [['/sim/', simDir], ['/standin/', path.dirname(standInPath)], ...extraMounts] });
}

// Puts the stand-in HID device into every page of `target` (a page or a
// context) before the page's script runs, with `units` plugged in; with hid
// false the browser has no WebHID at all.
export async function injectStandIn(target, { units = [], hid = true } = {}) {
  if (!hid) {
    await target.addInitScript(() => { delete Navigator.prototype.hid; });
    return;
  }
  await target.addInitScript({ path: standInPath });
  await target.addInitScript((unitOptions) => {
    const hidStandIn = globalThis.RxStandIn.install();
    globalThis.rxUnits = [];
    globalThis.rxPlugged = Promise.all(unitOptions.map((options) => hidStandIn.plug({ present: true, ...options })))
      .then((devices) => { globalThis.rxUnits = devices; });
    globalThis.rxHid = hidStandIn;
  }, units);
}

// Collects the page's errors (uncaught and on the console) as it runs.
export function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  return problems;
}

export function newContext(browser, locale = 'en-US', userAgent = undefined) {
  return browser.newContext({ locale, userAgent, viewport: { width: 480, height: 560 } });
}

// A page in its own context with the locale (and user agent) given, or a new
// tab of `context`; `units` are plugged into the stand-in before the page's
// script runs (unless hid is false: then the browser has no WebHID at all).
export async function openPage(browser, baseUrl, { locale = 'en-US', units = [], hid = true, userAgent, context = null } = {}) {
  context = context || await newContext(browser, locale, userAgent);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const problems = watchProblems(page);
  await injectStandIn(page, { units, hid });
  await page.goto(baseUrl);
  // Ready, and the built-in images in (or refused): the tests start from the settled page.
  await page.waitForFunction(() => document.body.dataset.ready === '1' && document.body.dataset.images !== undefined);
  return { context, page, requests, problems };
}

// A browser with a profile of its own on disk (fresh, removed on close), as
// an installed app has: Chromium offers installing only outside incognito
// profiles, which newContext() gives. `args` go to Chromium (--app=URL opens
// the app's window); the emulated unit's module is served from its folder
// through the browser's request routing, so that it loads also with the
// network cut.
const profiles = [];
const appContexts = new Set();
process.once('exit', () => profiles.forEach((profile) => fs.rmSync(profile, { recursive: true, force: true })));

// Closes the app profiles' browsers still open (a test that failed before
// its own close): each is a browser of its own, which would keep the test
// process from ending.
export async function closeAppProfiles() {
  await Promise.all([...appContexts].map((context) => context.close().catch(() => {})));
}
export async function launchAppProfile({ locale = 'en-US', args = [], viewport } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    locale,
    viewport: viewport === undefined ? { width: 480, height: 560 } : viewport,
    args: [...kChromiumArgs, ...args],
  });
  await context.route(/\/sim\/websim\.(mjs|wasm)$/, (route) => {
    const name = path.basename(new URL(route.request().url()).pathname);
    route.fulfill({ path: path.join(simDir, name), contentType: name.endsWith('.wasm') ? 'application/wasm' : 'text/javascript' });
  });
  profiles.push(profile);
  appContexts.add(context);
  context.on('close', () => appContexts.delete(context));
  return context;
}
