// The page in headless Chromium with the stand-in HID device injected before
// its script runs: texts in both languages, connecting through the chooser
// and through a grant given before, an update to the end and its result
// staying, an unplug mid-transfer, the line for a browser without WebHID on each system,
// the question before leaving during a transfer, and no request beyond the
// page's own files. Screenshots go to RX_WEB_SCREENSHOTS (default
// build/web-screenshots/).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { imageBytes, kHeaderSize, top } from './common.mjs';
import { launchChromium, openPage, startTestServer } from './browser.mjs';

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
  await page.evaluate(() => globalThis.rxHid.plug({ productName: 'RX330A--2018', granted: true }));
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
  await shot(page, 'web-zh-failed');
  await context.close();
});

test('leaving during a transfer asks first, and staying lets it finish', async () => {
  const { context, page } = await openPage(browser, url, {
    units: [{ productName: 'RX330A--2018', granted: true, pacingMs: 1 }],
  });
  await page.click('#pushButtonLoad');
  await page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updating');
  const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
    const type = dialog.type();
    await dialog.dismiss();
    resolve(type);
  }));
  await page.evaluate(() => { setTimeout(() => location.reload(), 0); });
  assert.equal(await asked, 'beforeunload');
  await page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updated successfully');
  assert.ok(await page.evaluate(() => globalThis.rxUnits[0].applicationWhole()));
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
