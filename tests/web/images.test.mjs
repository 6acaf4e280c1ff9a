// The built-in images on the page, in headless Chromium: they come in their
// own file after the page is up. The page is ready while the host holds
// that file back and updates once it has come; a missing or damaged file is
// said and nothing is sent; on a first visit the service worker's copy
// takes the file the page fetched (the host sends it once), and with the
// network cut the page has its images again.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../../web/serve.mjs';
import { imageBytes, kHeaderSize, simDir, standInPath, webDir } from './common.mjs';
import { closeAppProfiles, injectStandIn, launchAppProfile, launchChromium, newContext, watchProblems } from './browser.mjs';

const browser = await launchChromium();
test.after(async () => {
  await closeAppProfiles();
  await browser.close();
});

const kImages = 'images.bin';
const text = (page, id) => page.locator(`#${id}`).textContent();
const ready = (page) => page.waitForFunction(() => document.body.dataset.ready === '1');
const imagesSettled = (page) => page.waitForFunction(() => document.body.dataset.images !== undefined)
  .then(() => page.evaluate(() => document.body.dataset.images));
const waitForStatus = (page, status) =>
  page.waitForFunction((wanted) => document.getElementById('label_result').textContent === wanted, status, { timeout: 120000 });

// The page's server (web/serve.mjs) over `root`, whose answer for the
// images file the test decides: `images(serve, request, response, count)`
// is called for each request of it (count from 1) and serves it, holds it
// back or answers in its place.
async function startHost(root, images) {
  const host = await startServer({ root, port: 0, mounts: [['/sim/', simDir], ['/standin/', path.dirname(standInPath)]] });
  const [serve] = host.server.listeners('request');
  host.server.removeAllListeners('request');
  host.imageRequests = 0;
  host.server.on('request', (request, response) => {
    if (new URL(request.url, host.url).pathname !== `/${kImages}`) return serve(request, response);
    host.imageRequests += 1;
    return images(serve, request, response, host.imageRequests);
  });
  // Stops at once, open connections included; again is harmless.
  host.stop = async () => {
    if (!host.server.listening) return;
    host.server.closeAllConnections();
    await new Promise((resolve) => host.server.close(resolve));
  };
  return host;
}

// A copy of the build that a test may change.
function copyOfBuild(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-images-'));
  fs.cpSync(webDir, folder, { recursive: true });
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

async function unitReceived(page, fileName) {
  const received = Uint8Array.from(await page.evaluate(() => Array.from(globalThis.rxUnits[0].application())));
  assert.deepEqual(received, imageBytes(fileName).subarray(kHeaderSize));
}

test('the page is ready while the host holds the images back, and updates once they have come', async (t) => {
  const rows = [
    // locale, the firmware line while they come, the Update button, the title, the status at the end
    ['en-US', 'Loading the built-in firmware…', 'Update', 'RX330A/B 2018 Updater', 'Updated successfully'],
    ['zh-CN', '正在载入内置固件…', '更新(U)', 'RX330A/B 2018 更新程序', '升级完成'],
  ];
  for (const [locale, loading, updateButton, title, updated] of rows) {
    await t.test(locale, async (st) => {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      const host = await startHost(webDir, (serve, request, response) => released.then(() => serve(request, response)));
      const context = await newContext(browser, locale);
      st.after(() => Promise.all([context.close(), host.stop()]));
      const page = await context.newPage();
      const problems = watchProblems(page);
      await injectStandIn(page, { units: [{ productName: 'RX330A--2018', granted: true }] });
      await page.goto(host.url);
      await ready(page);
      // The first state, in the page's language, with the unit identified and the images asked for and held.
      while (host.imageRequests === 0) await page.waitForTimeout(20);
      assert.equal(host.imageRequests, 1);
      assert.equal(await page.evaluate(() => document.body.dataset.images), undefined);
      assert.equal(await page.title(), title);
      assert.equal(await text(page, 'pushButtonLoad'), updateButton);
      assert.equal(await text(page, 'label_5'), 'RX330A--2018 202207121354');
      assert.equal(await text(page, 'label_3'), loading);
      assert.ok(await page.locator('#pushButtonLoad').isDisabled());
      assert.ok(await page.locator('#pushButton_3').isEnabled());
      // The service worker waits for them too, so that its copy does not fetch them beside the page.
      assert.equal(await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()) === undefined), true);

      release();
      assert.equal(await imagesSettled(page), 'loaded');
      assert.equal(await text(page, 'label_3'), 'RX330A--2018  V109');
      await page.click('#pushButtonLoad');
      await waitForStatus(page, updated);
      await unitReceived(page, 'rx330ah_fm.dfu');
      assert.ok(await page.locator('#imagesFailed').isHidden());
      assert.deepEqual(problems, []);
    });
  }
});

test('a missing or damaged images file: the page says no unit can be updated, and sends the unit nothing more', async (t) => {
  const rows = [
    // name, locale, what the host does to the file, the error line, the notice
    ['missing', 'en-US', (file) => fs.rmSync(file), 'Error: images.bin: 404 Not Found',
      'The built-in firmware could not be loaded, so no unit can be updated. Reload the page to try again.'],
    ['a byte changed', 'zh-CN', (file) => {
      const bytes = fs.readFileSync(file);
      bytes[bytes.length - 100] ^= 0x20;
      fs.writeFileSync(file, bytes);
    }, 'Error: images.bin: rx330bh_fm.dfu: bad CRC', '无法载入内置固件, 因此无法更新设备。请重新载入本页再试。'],
    ['cut short', 'en-US', (file) => fs.truncateSync(file, 200000), `Error: images.bin: 200000 bytes, this build's has ${fs.statSync(path.join(webDir, kImages)).size}`,
      'The built-in firmware could not be loaded, so no unit can be updated. Reload the page to try again.'],
  ];
  for (const [name, locale, damage, error, notice] of rows) {
    await t.test(name, async (st) => {
      const folder = copyOfBuild(st);
      damage(path.join(folder, kImages));
      const host = await startHost(folder, (serve, request, response) => serve(request, response));
      const context = await newContext(browser, locale);
      st.after(() => Promise.all([context.close(), host.stop()]));
      const page = await context.newPage();
      await injectStandIn(page, { units: [{ productName: 'RX330B--2018', granted: true }] });
      await page.goto(host.url);
      await ready(page);
      assert.equal(await imagesSettled(page), 'failed');
      assert.ok(await page.locator('#imagesFailed').isVisible());
      assert.equal(await text(page, 'imagesFailed'), notice);
      assert.equal(await text(page, 'webError'), error);
      assert.equal(await text(page, 'label_3'), locale === 'en-US' ? 'Not specified' : '未指定');
      // The unit is shown, but no image goes to it: the identification was all it got.
      assert.match(await text(page, 'label_5'), /^RX330B--2018/);
      assert.ok(await page.locator('#pushButtonLoad').isDisabled());
      await page.locator('#pushButtonLoad').dispatchEvent('click');
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => globalThis.rxUnits[0].reportsOut), 1);
      assert.equal(await page.evaluate(() => globalThis.rxUnits[0].application().length), 0);
    });
  }
});

// The page in a profile on disk, as an installed app has, under its service worker.
async function openApp(host, units) {
  const context = await launchAppProfile();
  await injectStandIn(context, { units });
  const page = context.pages()[0] || await context.newPage();
  const problems = watchProblems(page);
  await page.goto(host.url);
  await ready(page);
  // The worker's copy hashes every file: slow on a busy machine.
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 120000 });
  return { context, page, problems };
}

test('first visit: the worker\'s copy takes the images file the page fetched, and offline the page has it', async (t) => {
  const host = await startHost(webDir, (serve, request, response) => serve(request, response));
  t.after(() => host.stop());
  const { context, page, problems } = await openApp(host, [{ productName: 'RX330B--2018', granted: true }]);
  assert.equal(await imagesSettled(page), 'loaded');
  // The host sent the file once, to the page; the copy is whole and only the build's cache is left.
  assert.equal(host.imageRequests, 1);
  assert.deepEqual(await page.evaluate(async () => (await caches.keys()).length), 1);
  assert.equal(await page.evaluate(async (name) => (await (await caches.match(name)).arrayBuffer()).byteLength, kImages),
    fs.statSync(path.join(webDir, kImages)).size);

  await host.stop();
  await context.setOffline(true);
  await page.reload();
  await ready(page);
  assert.equal(await imagesSettled(page), 'loaded');
  assert.equal(await text(page, 'label_3'), 'RX330B--2018  V109');
  await page.click('#pushButtonLoad');
  await waitForStatus(page, 'Updated successfully');
  await unitReceived(page, 'rx330bh_fm.dfu');
  assert.equal(host.imageRequests, 1);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a damaged images file the page got is never kept: the worker fetches this build\'s itself', async (t) => {
  // The first answer (the page's) has a byte changed, the next ones are the build's.
  const host = await startHost(webDir, (serve, request, response, count) => {
    if (count > 1) return serve(request, response);
    const bytes = fs.readFileSync(path.join(webDir, kImages));
    bytes[500] ^= 0x01;
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length }).end(bytes);
  });
  t.after(() => host.stop());
  const { context, page } = await openApp(host, [{ productName: 'RX330A--2018', granted: true }]);
  assert.equal(await imagesSettled(page), 'failed');
  assert.equal(host.imageRequests, 2);
  // Under the worker, a reload has the build's images from its copy.
  await page.reload();
  await ready(page);
  assert.equal(await imagesSettled(page), 'loaded');
  assert.equal(await text(page, 'label_3'), 'RX330A--2018  V109');
  assert.ok(await page.locator('#imagesFailed').isHidden());
  assert.equal(host.imageRequests, 2);
  await context.close();
});
