// The page in headless Chromium with the stand-in HID device injected before
// its script runs: texts in both languages, connecting through the chooser
// and through a grant given before, an update to the end and its result
// staying, an unplug mid-transfer, the line for a browser without WebHID on each system,
// the question before leaving during a transfer, a unit that answers its
// identification late or wrongly, two tabs taking turns with one unit, and
// no request beyond the page's own files. Screenshots go to RX_WEB_SCREENSHOTS (default
// build/web-screenshots/).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { imageBytes, kHeaderSize, top } from './common.mjs';
import { launchChromium, newContext, openPage, startTestServer } from './browser.mjs';

const shotDir = process.env.RX_WEB_SCREENSHOTS || path.join(top, 'build/web-screenshots');
fs.mkdirSync(shotDir, { recursive: true });

const browser = await launchChromium();
const { server, url } = await startTestServer();
test.after(async () => {
  await browser.close();
  server.close();
});

const text = (page, id) => page.locator(`#${id}`).textContent();
const shot = (page, name) => page.screenshot({ path: path.join(shotDir, `${name}.png`) });

const kLockName = 'rx330-unit 0250:0250 RX330A--2018';

// The names of the Web Locks held and asked for in the page's origin.
const locks = (page) => page.evaluate(async () => {
  const state = await navigator.locks.query();
  return { held: state.held.map((lock) => lock.name), pending: state.pending.map((lock) => lock.name) };
});

// Clicks Update and waits for the transfer's result code.
async function runUpdate(page) {
  await page.evaluate(() => { delete document.body.dataset.lastResult; });
  await page.click('#pushButtonLoad');
  await page.waitForFunction(() => document.body.dataset.lastResult !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => document.body.dataset.lastResult);
}

// Everything the page asked for came from its own origin.
function assertOwnRequestsOnly(requests) {
  const foreign = requests.filter((request) => !request.startsWith(url));
  assert.deepEqual(foreign, []);
}

test('the window\'s texts in the browser\'s language', async (t) => {
  const rows = [
    // locale, title, device caption, not connected, update button, About, guide's first line, link caption
    ['en-US', 'RX330A/B 2018 Updater ', 'Device Infor:', 'Not connnect', 'Update', 'About',
      '1. Open the update software.', 'Please Get latest updates at:'],
    ['zh-CN', 'RX330A/B 2018 更新程序', '设备信息', '未连接', '更新(U)', '关于(A)', '1、打开更新软件;',
      '请从TORVANE官网获取最新固件:'],
    ['zh-TW', 'RX330A/B 2018 更新程序', '设备信息', '未连接', '更新(U)', '关于(A)', '1、打开更新软件;',
      '请从TORVANE官网获取最新固件:'],
    ['de-DE', 'RX330A/B 2018 Updater ', 'Device Infor:', 'Not connnect', 'Update', 'About',
      '1. Open the update software.', 'Please Get latest updates at:'],
  ];
  for (const [locale, title, caption, absent, update, about, guide, linkCaption] of rows) {
    await t.test(locale, async () => {
      const { context, page, requests, problems } = await openPage(browser, url, { locale });
      // A document's title drops trailing blanks; the rest is the window's title.
      assert.equal(await page.title(), title.trimEnd());
      assert.equal(await text(page, 'label'), caption);
      assert.equal(await text(page, 'label_5'), absent);
      assert.equal(await text(page, 'label_3'), 'RX330A--2018  V109');
      assert.equal(await text(page, 'pushButtonLoad'), update);
      assert.equal(await text(page, 'pushButton_3'), about);
      assert.equal(await text(page, 'label_6'), linkCaption);
      assert.equal((await text(page, 'textBrowser_uiguide')).split('\n')[0], guide);
      assert.equal(await text(page, 'label_result'), '');
      assert.equal(await page.locator('#label_Url a').getAttribute('href'), 'https://www.example.com/');
      assert.equal(await page.locator('#progressBar').evaluate((bar) => bar.value), 0);
      assert.ok(await page.locator('#noWebHid').isHidden());
      // No unit yet: nothing to update; connecting and About work.
      assert.ok(await page.locator('#pushButtonLoad').isDisabled());
      assert.ok(await page.locator('#pushButtonConnect').isEnabled());
      await page.click('#pushButton_3');
      assert.ok(await page.locator('#aboutDialog').isVisible());
      assert.equal(await text(page, 'aboutTitle'), locale.startsWith('zh') ? '关于' : 'About');
      // The window's lens picture, loaded once the box is shown.
      await page.waitForFunction(() => document.getElementById('about_image').complete);
      assert.equal(await page.locator('#about_image').evaluate((image) => image.naturalWidth), 256);
      assert.equal(await text(page, 'about_app_name'), locale.startsWith('zh')
        ? 'TORVANE 固件更新工具 版本: 0.1' : 'TORVANE Fimrware Update Tool  Version: 0.1');
      if (locale === 'en-US' || locale === 'zh-CN') await shot(page, `web-${locale.slice(0, 2)}-about`);
      await page.click('#aboutOk');
      assert.ok(await page.locator('#aboutDialog').isHidden());
      assert.deepEqual(problems, []);
      assertOwnRequestsOnly(requests);
      await context.close();
    });
  }
});

test('connect through the chooser, update, and the result stays', async (t) => {
  for (const locale of ['en-US', 'zh-CN']) {
    await t.test(locale, async () => {
      const english = locale === 'en-US';
      const { context, page, requests, problems } = await openPage(browser, url, {
        locale, units: [{ productName: 'RX330B--2018' }],
      });
      assert.equal(await text(page, 'label_5'), english ? 'Not connnect' : '未连接');
      await shot(page, `web-${locale.slice(0, 2)}-idle`);
      await page.click('#pushButtonConnect');
      await page.waitForFunction(() => document.getElementById('label_5').textContent.startsWith('RX330B'));
      assert.deepEqual(await page.evaluate(() => globalThis.rxHid.requests),
        [[{ vendorId: 0x0250, productId: 0x0250 }]]);
      assert.equal(await text(page, 'label_5'), 'RX330B--2018 202207121354');
      assert.equal(await text(page, 'label_3'), 'RX330B--2018  V109');
      assert.ok(await page.locator('#pushButtonLoad').isEnabled());
      await shot(page, `web-${locale.slice(0, 2)}-connected`);

      await page.click('#pushButtonLoad');
      await page.waitForFunction(() => document.getElementById('progressBar').value >= 30);
      assert.equal(await text(page, 'label_result'), english ? 'Updating' : '升级中');
      assert.ok(await page.locator('#pushButtonLoad').isDisabled());
      assert.ok(await page.locator('#pushButton_3').isDisabled());
      await shot(page, `web-${locale.slice(0, 2)}-transfer`);
      const done = english ? 'Updated successfully' : '升级完成';
      await page.waitForFunction((expected) => document.getElementById('label_result').textContent === expected, done);
      await page.waitForTimeout(1000);
      assert.equal(await text(page, 'label_result'), done);
      assert.equal(await page.locator('#progressBar').evaluate((bar) => bar.value), 100);
      assert.ok(await page.locator('#pushButtonLoad').isEnabled());
      assert.ok(await page.locator('#pushButton_3').isEnabled());
      await shot(page, `web-${locale.slice(0, 2)}-finished`);

      const received = await page.evaluate(() => Array.from(globalThis.rxUnits[0].application()));
      assert.deepEqual(Uint8Array.from(received), imageBytes('rx330bh_fm.dfu').subarray(kHeaderSize));
      assert.equal(await page.evaluate(() => globalThis.rxUnits[0].violations()), 0);
      assert.equal(await text(page, 'webError'), '');
      assert.deepEqual(problems, []);
      assertOwnRequestsOnly(requests);
      await context.close();
    });
  }
});

test('a unit granted before is found without a click, and followed as it leaves and comes back', async () => {
  const { context, page } = await openPage(browser, url, { units: [{ productName: 'RX330A-2018', granted: true,
    productInfo: [0, 0, 0, 0, 0, 0, 0, 0] }] });
  assert.equal(await text(page, 'label_5'), 'RX330A-2018');
  assert.equal(await text(page, 'label_3'), 'RX330A-2018  0109');
  assert.ok(await page.locator('#pushButtonLoad').isEnabled());
  await page.evaluate(() => globalThis.rxHid.unplug(globalThis.rxUnits[0]));
  await page.waitForFunction(() => document.getElementById('label_5').textContent === 'Not connnect');
  assert.ok(await page.locator('#pushButtonLoad').isDisabled());
  // (The device object stays in the page: returned, it would be serialised whole.)
  await page.evaluate(async () => { await globalThis.rxHid.plug({ productName: 'RX330A--2018', granted: true }); });
  await page.waitForFunction(() => document.getElementById('label_5').textContent === 'RX330A--2018 202207121354');
  assert.equal(await text(page, 'label_3'), 'RX330A--2018  V109');
  await context.close();
});

test('a unit that connects while the page starts is shown once it is ready', async () => {
  // Its connect event comes while the page is still asking for the units granted before.
  for (let round = 0; round < 3; ++round) {
    const { context, page } = await openPage(browser, url, { units: [{ productName: 'RX330A--2018', granted: true,
      present: false }] });
    assert.equal(await text(page, 'label_5'), 'RX330A--2018 202207121354');
    assert.ok(await page.locator('#pushButtonLoad').isEnabled());
    await context.close();
  }
});

test('a unit unplugged mid-transfer ends in "Updated failed"', async () => {
  const { context, page, problems } = await openPage(browser, url, {
    units: [{ productName: 'RX330A--2018', granted: true, unplugAfterBlock: 40 }],
  });
  await page.click('#pushButtonLoad');
  await page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updated failed');
  assert.equal(await text(page, 'label_5'), 'Not connnect');
  const value = await page.locator('#progressBar').evaluate((bar) => bar.value);
  assert.ok(value >= 31 && value < 40, `progress ${value}`);
  assert.ok(await page.locator('#pushButtonLoad').isDisabled());
  assert.ok(await page.locator('#pushButton_3').isEnabled());
  await page.waitForTimeout(500);
  assert.equal(await text(page, 'label_result'), 'Updated failed');
  // The link is lost: the next write or read fails, as hidapi's do on a vanished device.
  const code = await page.evaluate(() => document.body.dataset.lastResult);
  assert.ok(code === '-1' || code === '-2', `result ${code}`);
  // A write the browser refused is shown as it said it.
  if (code === '-1') assert.match(await text(page, 'webError'), /write/i);
  // The unit's lock went with it.
  assert.deepEqual(await locks(page), { held: [], pending: [] });
  await shot(page, 'web-en-failed');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a unit that refuses the end check ends in "Updated failed"', async () => {
  const { context, page } = await openPage(browser, url, {
    locale: 'zh-CN', units: [{ productName: 'RX330A--2018', granted: true, refuseEndCheck: true }],
  });
  await page.click('#pushButtonLoad');
  await page.waitForFunction(() => document.getElementById('label_result').textContent === '升级失败');
  assert.equal(await page.evaluate(() => document.body.dataset.lastResult), '-5');
  assert.equal(await text(page, 'label_5'), 'RX330A--2018 202207121354');
  assert.deepEqual(await locks(page), { held: [], pending: [] });
  await shot(page, 'web-zh-failed');
  await context.close();
});

test('leaving during a transfer asks first, and staying lets it finish', async () => {
  const { context, page } = await openPage(browser, url, {
    units: [{ productName: 'RX330A--2018', granted: true, pacingMs: 1 }],
  });
  await page.click('#pushButtonLoad');
  await page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updating');
  // The whole transfer holds the unit's lock.
  assert.deepEqual(await locks(page), { held: [kLockName], pending: [] });
  const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
    const type = dialog.type();
    await dialog.dismiss();
    resolve(type);
  }));
  await page.evaluate(() => { setTimeout(() => location.reload(), 0); });
  assert.equal(await asked, 'beforeunload');
  // The whole paced transfer: seconds, longer on a busy machine.
  await page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updated successfully',
    null, { timeout: 120000 });
  assert.ok(await page.evaluate(() => globalThis.rxUnits[0].applicationWhole()));
  assert.deepEqual(await locks(page), { held: [], pending: [] });
  await context.close();
});

test('a browser without WebHID gets the line naming what works on its system', async (t) => {
  const agents = {
    windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Firefox/128.0',
    mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15',
    chromeos: 'Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36',
    phone: 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36',
    other: 'Mozilla/5.0 (X11; FreeBSD amd64; rv:128.0) Gecko/20100101 Firefox/128.0',
  };
  const rows = [
    // system (undefined: Chromium's own agent, Linux), locale, the line, screenshot
    [undefined, 'en-US', /^This browser cannot reach USB devices \(WebHID\)\. On Linux, open this page in Chrome\.$/, 'web-en-nowebhid'],
    [undefined, 'zh-CN', /在Linux上请用Chrome打开本页。$/, 'web-zh-nowebhid'],
    ['windows', 'en-US', /On Windows, open this page in Chrome or Edge\.$/],
    ['windows', 'zh-CN', /在Windows上请用Chrome或Edge打开本页。$/],
    ['mac', 'en-US', /On macOS, open this page in Chrome\.$/],
    ['chromeos', 'en-US', /On ChromeOS, open this page in Chrome\.$/],
    ['phone', 'en-US', /^The unit is updated from a computer over USB: open this page in Chrome on a computer/],
    ['phone', 'zh-CN', /^设备需要通过USB连接到电脑才能更新/],
    // A system the page cannot tell: the browsers that offer WebHID anywhere.
    ['other', 'en-US', /Chrome, Edge, Opera or Brave/],
    ['other', 'zh-CN', /Chrome、Edge、Opera或Brave/],
  ];
  for (const [system, locale, pattern, screenshot] of rows) {
    await t.test(`${system || 'linux'} ${locale}`, async () => {
      const { context, page, problems } = await openPage(browser, url,
        { locale, hid: false, userAgent: system && agents[system] });
      assert.ok(await page.locator('#noWebHid').isVisible());
      assert.match(await text(page, 'noWebHid'), pattern);
      assert.ok(await page.locator('#pushButtonConnect').isDisabled());
      assert.ok(await page.locator('#pushButtonLoad').isDisabled());
      assert.ok(await page.locator('#pushButton_3').isEnabled());
      assert.equal(await text(page, 'label_3'), 'RX330A--2018  V109');
      if (screenshot) await shot(page, screenshot);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

test('a unit answering its identification late shows its date at a later look, one that fails none, and every update after it goes whole', async (t) => {
  const rows = [
    // what, unit knobs: its product information answered late (and not
    // before the next request, however slow the machine), or with a wrong
    // CRC; the device line once the page has looked again
    ['answered 40 ms late', { late: { command: 0x05, ms: 40, untilRequest: true } }, 'RX330A--2018 202207121354'],
    ['answered 500 ms late', { late: { command: 0x05, ms: 500, untilRequest: true } }, 'RX330A--2018 202207121354'],
    ['answered with a bad CRC', { badCrcCommand: 0x05 }, 'RX330A--2018'],
  ];
  const image = imageBytes('rx330ah_fm.dfu').subarray(kHeaderSize);
  for (const [what, knobs, shown] of rows) {
    await t.test(what, async () => {
      const { context, page, problems } = await openPage(browser, url, {
        units: [{ productName: 'RX330A--2018', granted: true, ...knobs }],
      });
      // Ready without waiting for the late answer: as the window shows it,
      // the product name alone (or, on a machine slow enough that a look
      // came first, the date), and the image may go.
      const first = await text(page, 'label_5');
      assert.ok(first === 'RX330A--2018' || first === shown, first);
      assert.equal(await text(page, 'label_3'), 'RX330A--2018  V109');
      // The later looks bring the date (the unit is older than no image).
      await page.waitForFunction((line) => document.getElementById('label_5').textContent === line, shown);
      await page.waitForTimeout(1500); // past every look
      assert.equal(await text(page, 'label_5'), shown);
      assert.ok(await page.locator('#pushButtonLoad').isEnabled());
      // At once (a late answer still on its way) and twice more in a row.
      for (const round of [1, 2, 3]) {
        assert.equal(await runUpdate(page), '0', `update ${round}`);
        assert.equal(await text(page, 'label_result'), 'Updated successfully', `update ${round}`);
        assert.equal(await page.locator('#progressBar').evaluate((bar) => bar.value), 100);
        const received = await page.evaluate(() => Array.from(globalThis.rxUnits[0].application()));
        assert.deepEqual(Uint8Array.from(received), image, `update ${round}`);
        assert.ok(await page.evaluate(() => globalThis.rxUnits[0].applicationWhole()), `update ${round}`);
        assert.equal(await page.evaluate(() => globalThis.rxUnits[0].violations()), 0, `update ${round}`);
      }
      assert.equal(await text(page, 'webError'), '');
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

test('two tabs take turns with one unit, and neither takes the other\'s replies', async () => {
  const context = await newContext(browser);
  // One unit in a shared worker; each tab has its own device object for it.
  // It acknowledges each block 40 ms late at first, so that A's transfer
  // outlasts B's start.
  const unit = { shared: 'one unit', productName: 'RX330A--2018', granted: true, late: { command: 0x5a, ms: 40 } };
  const a = await openPage(browser, url, { context, units: [unit] });
  assert.equal(await text(a.page, 'label_5'), 'RX330A--2018 202207121354');
  const image = imageBytes('rx330ah_fm.dfu').subarray(kHeaderSize);
  const sentFrom = (page) => page.evaluate(() => globalThis.rxUnits[0].requestsFromHere());
  const received = async (page) => Uint8Array.from(await page.evaluate(async () => Array.from(await globalThis.rxUnits[0].application())));

  // Tab B opens while A updates: it shows the unit busy and sends it nothing.
  await a.page.click('#pushButtonLoad');
  await a.page.waitForFunction(() => document.getElementById('progressBar').value >= 1);
  const b = await openPage(browser, url, { context, units: [unit] });
  assert.equal(await text(b.page, 'label_5'), 'In use in another tab; waiting');
  assert.ok(await b.page.locator('#pushButtonLoad').isDisabled());
  assert.deepEqual(await locks(b.page), { held: [kLockName], pending: [kLockName] });
  await shot(b.page, 'web-en-busy');
  while (await text(a.page, 'label_result') === 'Updating') {
    assert.equal(await sentFrom(b.page), 0);
    await a.page.waitForTimeout(50);
  }
  assert.equal(await text(a.page, 'label_result'), 'Updated successfully');
  assert.ok(await sentFrom(a.page) > 128 * 17);
  // Once A has let go, B identifies the unit: one request.
  await b.page.waitForFunction(() => document.getElementById('label_5').textContent === 'RX330A--2018 202207121354');
  assert.equal(await sentFrom(b.page), 1);
  assert.ok(await b.page.locator('#pushButtonLoad').isEnabled());

  // Update clicked in B while A updates again: nothing sent, the unit shown
  // busy, and identified again once A is done.
  await a.page.evaluate(() => { delete document.body.dataset.lastResult; });
  await a.page.click('#pushButtonLoad');
  await a.page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updating');
  await b.page.click('#pushButtonLoad');
  await b.page.waitForFunction(() => document.getElementById('label_5').textContent === 'In use in another tab; waiting');
  assert.ok(await b.page.locator('#pushButtonLoad').isDisabled());
  assert.equal(await sentFrom(b.page), 1);
  await a.page.waitForFunction(() => document.body.dataset.lastResult !== undefined, null, { timeout: 60000 });
  assert.equal(await text(a.page, 'label_result'), 'Updated successfully');
  await b.page.waitForFunction(() => document.getElementById('label_5').textContent === 'RX330A--2018 202207121354');
  assert.equal(await sentFrom(b.page), 2);
  assert.equal(await b.page.evaluate(() => document.body.dataset.lastResult), undefined);

  // Both now hold the unit open, and each gets every reply of the other's
  // transfer; each transfer still takes only its own, and waits for it. The
  // unit answers the start after 30 ms now, as one that erases first.
  await a.page.evaluate(() => globalThis.rxUnits[0].setLate({ command: 0x55, ms: 30 }));
  for (const [runs, idle] of [[a, b], [b, a], [a, b]]) {
    const idleSent = await sentFrom(idle.page);
    assert.equal(await runUpdate(runs.page), '0');
    assert.equal(await text(runs.page, 'label_result'), 'Updated successfully');
    assert.deepEqual(await received(runs.page), image);
    assert.equal(await sentFrom(idle.page), idleSent);
  }
  assert.equal(await a.page.evaluate(() => globalThis.rxUnits[0].requestsBeforeReply()), 0);
  assert.deepEqual(await locks(a.page), { held: [], pending: [] });
  for (const tab of [a, b]) assert.deepEqual(tab.problems, []);
  await context.close();
});

test('a unit that leaves while another tab holds it is shown gone, and its wait ends', async () => {
  const context = await newContext(browser);
  // Another tab of the origin holds the unit's lock.
  const holder = await context.newPage();
  await holder.goto(url + 'style.css');
  await holder.evaluate((name) => {
    navigator.locks.request(name, () => new Promise((resolve) => { globalThis.releaseUnit = resolve; }));
  }, kLockName);
  const { page, problems } = await openPage(browser, url, { context, units: [{ productName: 'RX330A--2018', granted: true }] });
  assert.equal(await text(page, 'label_5'), 'In use in another tab; waiting');
  assert.equal(await page.evaluate(() => globalThis.rxUnits[0].reportsOut), 0);
  assert.deepEqual(await locks(page), { held: [kLockName], pending: [kLockName] });
  await page.evaluate(() => globalThis.rxHid.unplug(globalThis.rxUnits[0]));
  await page.waitForFunction(() => document.getElementById('label_5').textContent === 'Not connnect');
  assert.deepEqual(await locks(page), { held: [kLockName], pending: [] });
  assert.ok(await page.locator('#pushButtonLoad').isDisabled());
  // Plugged in again once the other tab let go: identified at once.
  await holder.evaluate(() => globalThis.releaseUnit());
  // (The device object stays in the page: returned, it would be serialised whole.)
  await page.evaluate(async () => { await globalThis.rxHid.plug({ productName: 'RX330A--2018', granted: true }); });
  await page.waitForFunction(() => document.getElementById('label_5').textContent === 'RX330A--2018 202207121354');
  assert.equal(await text(page, 'webError'), '');
  assert.deepEqual(problems, []);
  await context.close();
});
