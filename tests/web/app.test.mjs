// The page as an app, in headless Chromium: installable under any path (no
// installability error, a manifest per language with the painter's icons)
// and controlled by its service worker; up and updating a unit with the
// network cut; a newer build taken only once a running transfer has ended.
// Usable by keyboard alone and by screen reader (axe-core in every state, a
// status that speaks once per change). Helpful where it cannot work: the
// udev rule on Linux when the browser may not open the unit, and HTTPS when
// it came over plain HTTP from another host.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { startServer } from '../../web/serve.mjs';
import { writeWorker } from '../../web/appfiles.mjs';
import { imageBytes, kHeaderSize, top, webDir } from './common.mjs';
import { closeAppProfiles, injectStandIn, launchAppProfile, launchChromium, openPage, startTestServer, watchProblems } from './browser.mjs';

const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const kWindowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36';

const browser = await launchChromium();
const { server, url } = await startTestServer();
test.after(async () => {
  await closeAppProfiles();
  await browser.close();
  server.close();
});

const text = (page, id) => page.locator(`#${id}`).textContent();
// A paced transfer takes seconds, longer on a busy machine.
const waitForStatus = (page, status, timeout = 120000) =>
  page.waitForFunction((wanted) => document.getElementById('label_result').textContent === wanted, status, { timeout });
const controlled = (page) => page.waitForFunction(() => navigator.serviceWorker.controller !== null);

// The page in an app profile, ready and under its service worker.
async function openApp(context, pageUrl, units = []) {
  await injectStandIn(context, { units });
  const page = context.pages()[0] || await context.newPage();
  const problems = watchProblems(page);
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  await controlled(page);
  return { page, problems };
}

async function unitReceived(page, fileName) {
  const received = Uint8Array.from(await page.evaluate(() => Array.from(globalThis.rxUnits[0].application())));
  assert.deepEqual(received, imageBytes(fileName).subarray(kHeaderSize));
}

// A served folder of its own (a copy of the build) that a test may change.
function copyOfBuild() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-build-'));
  fs.cpSync(webDir, folder, { recursive: true });
  return folder;
}

test('installable in both languages, under any path, with the painter\'s icons', async (t) => {
  // The folder also served under a sub-path, as a static host may place it.
  const rows = [
    // locale, path served at, manifest, name, short name
    ['en-US', '', 'manifest.en.webmanifest', 'RX330A/B 2018 Updater', 'RX330 Updater'],
    ['zh-CN', 'tools/rx330/', 'manifest.zh.webmanifest', 'RX330A/B 2018 更新程序', 'RX330更新'],
  ];
  const emptyRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-root-'));
  const subServer = await startServer({ root: emptyRoot, port: 0, mounts: [['/tools/rx330/', webDir]] });
  t.after(() => {
    subServer.server.close();
    fs.rmSync(emptyRoot, { recursive: true, force: true });
  });
  for (const [locale, subPath, manifestFile, name, shortName] of rows) {
    await t.test(`${locale} at /${subPath}`, async () => {
      const base = `${subPath ? subServer.url : url}${subPath}`;
      const context = await launchAppProfile({ locale });
      const { page, problems } = await openApp(context, base);
      const cdp = await context.newCDPSession(page);
      assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
      const manifest = await cdp.send('Page.getAppManifest');
      assert.equal(manifest.url, base + manifestFile);
      assert.deepEqual(manifest.errors, []);
      const data = JSON.parse(manifest.data);
      assert.equal(data.name, name);
      assert.equal(data.short_name, shortName);
      assert.equal(data.display, 'standalone');
      // Relative to the manifest: the app starts and stays in the folder it came from.
      assert.equal(new URL(data.start_url, manifest.url).href, base);
      assert.equal(new URL(data.scope, manifest.url).href, base);
      assert.equal((await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).scope)), base);
      // Each icon is the size it claims, plain and maskable at 192 and 512 pixels.
      const icons = await page.evaluate(async (list) => Promise.all(list.map(async (icon) => {
        const image = new Image();
        image.src = icon.src;
        await image.decode();
        return `${icon.purpose} ${image.naturalWidth}x${image.naturalHeight} ${icon.sizes}`;
      })), data.icons);
      assert.deepEqual(icons.sort(), ['any 192x192 192x192', 'any 512x512 512x512',
        'maskable 192x192 192x192', 'maskable 512x512 512x512']);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

test('with the network cut, a reload brings the page up and it updates a unit byte for byte', async () => {
  const own = await startTestServer();
  const context = await launchAppProfile();
  const { page, problems } = await openApp(context, own.url, [{ productName: 'RX330B--2018', granted: true }]);
  own.server.closeAllConnections();
  await new Promise((resolve) => own.server.close(resolve));
  await context.setOffline(true);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  // Opened again through a link that carries a query: still the page.
  await page.goto(`${own.url}?from=menu`);
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  assert.equal(await text(page, 'label_5'), 'RX330B--2018 202207121354');
  await page.click('#pushButtonLoad');
  await waitForStatus(page, 'Updated successfully');
  await unitReceived(page, 'rx330bh_fm.dfu');
  assert.equal(await text(page, 'webError'), '');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a newer build waits until the running transfer has ended, then the page offers it', async (t) => {
  // Build B: build A with a changed style sheet, and its own list of files.
  const buildB = copyOfBuild();
  fs.appendFileSync(path.join(buildB, 'style.css'), 'body { --rx-build: B; }\n');
  writeWorker(buildB);
  t.after(() => fs.rmSync(buildB, { recursive: true, force: true }));
  const rows = [['en-US', 'Updating', 'Updated successfully', 'A new version is ready.', 'Reload'],
    ['zh-CN', '升级中', '升级完成', '新版本已就绪。', '重新载入']];
  for (const [locale, updating, updated, offer, reload] of rows) {
    await t.test(locale, async () => {
      const served = copyOfBuild();
      const own = await startServer({ root: served, port: 0 });
      const context = await launchAppProfile({ locale });
      const { page, problems } = await openApp(context, own.url,
        [{ productName: 'RX330A--2018', granted: true, pacingMs: 3 }]);
      const build = () => page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--rx-build').trim());
      assert.equal(await build(), '');

      await page.click('#pushButtonLoad');
      await waitForStatus(page, updating);
      fs.cpSync(buildB, served, { recursive: true });
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
      await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistration()).waiting !== null);
      // B is installed while A's transfer runs: the page stays on A and offers nothing yet.
      assert.equal(await text(page, 'label_result'), updating);
      assert.ok(await page.evaluate(() => document.getElementById('progressBar').value < 100));
      assert.ok(await page.locator('#newVersion').isHidden());
      assert.equal(await build(), '');
      assert.doesNotMatch(await page.evaluate(() => fetch('style.css').then((r) => r.text())), /rx-build/);

      await waitForStatus(page, updated);
      await unitReceived(page, 'rx330ah_fm.dfu');
      assert.ok(await page.locator('#newVersion').isVisible());
      assert.equal(await text(page, 'newVersionText'), offer);
      assert.equal(await text(page, 'newVersionReload'), reload);
      await Promise.all([page.waitForEvent('load'), page.click('#newVersionReload')]);
      await page.waitForFunction(() => document.body.dataset.ready === '1');
      assert.equal(await build(), 'B');
      assert.ok(await page.locator('#newVersion').isHidden());
      // The page took every file at its load: once B is in use, B's copy is the only one.
      assert.deepEqual(await page.evaluate(async () => (await caches.keys()).length), 1);
      assert.equal(await build(), 'B');
      assert.deepEqual(problems, []);
      await context.close();
      own.server.close();
      fs.rmSync(served, { recursive: true, force: true });
    });
  }
});

// A static host with clean URLs, as many are: /index.html answers 308 to
// the folder, every other file as serve.mjs serves it.
async function startCleanUrlHost(root) {
  const host = await startServer({ root, port: 0 });
  const [serve] = host.server.listeners('request');
  host.server.removeAllListeners('request');
  host.server.on('request', (request, response) => {
    if (new URL(request.url, host.url).pathname === '/index.html') response.writeHead(308, { Location: '/' }).end();
    else serve(request, response);
  });
  return host;
}

const ready = (page) => page.waitForFunction(() => document.body.dataset.ready === '1');

test('on a host that redirects index.html to its folder, the page comes up at every visit, online and offline', async (t) => {
  const host = await startCleanUrlHost(webDir);
  t.after(() => host.server.close());
  const context = await launchAppProfile();
  const { page, problems } = await openApp(context, host.url, [{ productName: 'RX330A--2018', granted: true }]);
  for (const offline of [false, false, true]) {
    await context.setOffline(offline);
    await page.reload();
    await ready(page);
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
    assert.equal(await text(page, 'label_5'), 'RX330A--2018 202207121354');
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// SHA-256 of a file as `page` gets it from its origin.
const servedHash = (page, name) => page.evaluate(async (file) => {
  const digest = await crypto.subtle.digest('SHA-256', await (await fetch(file)).arrayBuffer());
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}, name);
const fileHash = (folder, name) => crypto.createHash('sha256').update(fs.readFileSync(path.join(folder, name))).digest('hex');

test('two tabs: one reloads into a newer build while the other updates a unit on its own build, whose Reload then loads the newer one', async (t) => {
  // Build B: another style sheet, engine script and WebAssembly (a custom
  // section appended, still valid), and its own list of files.
  const buildB = copyOfBuild();
  fs.appendFileSync(path.join(buildB, 'style.css'), 'body { --rx-build: B; }\n');
  fs.appendFileSync(path.join(buildB, 'updater.mjs'), '// build B\n');
  fs.appendFileSync(path.join(buildB, 'updater.wasm'), Uint8Array.from([0, 3, 1, 0x62, 0x42]));
  writeWorker(buildB);
  const served = copyOfBuild();
  const host = await startServer({ root: served, port: 0 });
  t.after(() => {
    host.server.close();
    fs.rmSync(buildB, { recursive: true, force: true });
    fs.rmSync(served, { recursive: true, force: true });
  });
  const context = await launchAppProfile();
  const openTab = async (units) => {
    const page = await context.newPage();
    const problems = watchProblems(page);
    await injectStandIn(page, { units });
    await page.goto(host.url);
    await ready(page);
    await controlled(page);
    return { page, problems };
  };
  const build = (page) => page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--rx-build').trim());
  const a = await openTab([{ productName: 'RX330A--2018', granted: true, pacingMs: 3 }]);
  const b = await openTab([]);

  await a.page.click('#pushButtonLoad');
  await waitForStatus(a.page, 'Updating');
  fs.cpSync(buildB, served, { recursive: true });
  await b.page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
  await b.page.waitForFunction(() => !document.getElementById('newVersion').hidden);
  await Promise.all([b.page.waitForEvent('load'), b.page.click('#newVersionReload')]);
  await ready(b.page);
  assert.equal(await build(b.page), 'B');

  // A, now under B's worker, runs its own build: it took every file at its load.
  assert.equal(await text(a.page, 'label_result'), 'Updating');
  assert.equal(await build(a.page), '');
  assert.ok(await a.page.evaluate(() => document.getElementById('about_image').naturalWidth > 0));
  assert.ok(await a.page.locator('#newVersion').isHidden());

  // Its transfer ends as it began, then it offers B, and Reload loads it.
  await waitForStatus(a.page, 'Updated successfully');
  await unitReceived(a.page, 'rx330ah_fm.dfu');
  assert.ok(await a.page.locator('#newVersion').isVisible());
  assert.equal(await text(a.page, 'newVersionText'), 'A new version is ready.');
  await Promise.all([a.page.waitForEvent('load', { timeout: 15000 }), a.page.click('#newVersionReload')]);
  await ready(a.page);
  assert.equal(await build(a.page), 'B');
  assert.equal(await servedHash(a.page, 'updater.wasm'), fileHash(buildB, 'updater.wasm'));
  for (const tab of [a, b]) assert.deepEqual(tab.problems, []);
  await context.close();
});

// Presses Tab until `id` has the focus; the ids passed on the way.
async function tabTo(page, id, key = 'Tab') {
  const passed = [];
  for (let step = 0; step < 12; ++step) {
    await page.keyboard.press(key);
    const focused = await page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
    passed.push(focused);
    if (focused === id) return passed;
  }
  throw new Error(`${id} never got the focus: ${passed.join(' ')}`);
}

test('every action by keyboard alone, with a visible focus ring', async () => {
  const { context, page, problems } = await openPage(browser, url, { units: [{ productName: 'RX330A--2018', granted: true }] });
  assert.deepEqual(await tabTo(page, 'pushButton_3'), ['pushButtonConnect', 'pushButtonLoad', 'pushButton_3']);
  // The guide scrolls by keyboard, then the link.
  assert.deepEqual(await tabTo(page, 'A'), ['textBrowser_uiguide', 'A']);
  await tabTo(page, 'pushButton_3', 'Shift+Tab');
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return `${style.outlineStyle} ${style.outlineWidth}`;
  });
  assert.equal(ring, 'solid 2px');

  // About: Enter opens it, Escape closes it; Space opens it, Enter on OK closes it.
  for (const [open, close] of [['Enter', 'Escape'], ['Space', 'Enter']]) {
    await page.keyboard.press(open);
    assert.ok(await page.locator('#aboutDialog').isVisible(), open);
    await page.keyboard.press(close);
    assert.ok(await page.locator('#aboutDialog').isHidden(), close);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pushButton_3');
  }

  // Update with Space, to the end.
  await tabTo(page, 'pushButtonLoad', 'Shift+Tab');
  await page.keyboard.press('Space');
  await waitForStatus(page, 'Updated successfully');
  await unitReceived(page, 'rx330ah_fm.dfu');

  // The message box: the unit closed and the browser refusing to open it again.
  await page.evaluate(() => Object.assign(globalThis.rxUnits[0], { opened: false, denyOpen: true }));
  await page.keyboard.press('Shift+Tab'); // the focus left the button while it was disabled
  await tabTo(page, 'pushButtonLoad');
  await page.keyboard.press('Enter');
  assert.ok(await page.locator('#messageDialog').isVisible());
  assert.equal(await text(page, 'messageText'), 'Check USB connect!');
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#messageDialog').isHidden());
  assert.equal(await page.evaluate(() => document.activeElement.id), 'pushButtonLoad');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the status speaks once per change, not once per block; everything has a name', async (t) => {
  const rows = [
    // locale, heading, progress bar, guide, the status lines of a transfer
    ['en-US', 'RX330A/B 2018 Updater', 'Update progress', 'Operating guide', ['Updating', 'Updated successfully']],
    ['zh-CN', 'RX330A/B 2018 更新程序', '更新进度', '操作指南', ['升级中', '升级完成']],
  ];
  for (const [locale, heading, progress, guide, statuses] of rows) {
    await t.test(locale, async () => {
      const { context, page } = await openPage(browser, url, { locale, units: [{ productName: 'RX330A--2018', granted: true }] });
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), heading);
      assert.equal(await page.getByRole('region', { name: guide }).count(), 1);
      const bar = page.getByRole('progressbar', { name: progress });
      assert.equal(await bar.count(), 1);
      // What a screen reader would be told: every change of the live regions.
      await page.evaluate(() => {
        globalThis.rxSpoken = [];
        for (const id of ['label_result', 'unitLines']) {
          new MutationObserver(() => globalThis.rxSpoken.push(`${id}: ${document.getElementById(id).textContent.trim()}`))
            .observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
        }
      });
      await page.click('#pushButtonLoad');
      await waitForStatus(page, statuses[1]);
      await page.waitForTimeout(100);
      assert.deepEqual(await page.evaluate(() => globalThis.rxSpoken), statuses.map((s) => `label_result: ${s}`));
      assert.equal(await bar.evaluate((element) => element.value), 100);
      await context.close();
    });
  }
});

async function axeViolations(page) {
  await page.evaluate(axeSource);
  return page.evaluate(async () => (await globalThis.axe.run(document, { resultTypes: ['violations'] })).violations
    .map((v) => `${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`));
}

test('axe-core finds no violation in any state, in either language', async (t) => {
  const unit = { productName: 'RX330A--2018', granted: true };
  // state, page options, what brings the page there
  const states = [
    ['idle', {}, null],
    ['connected', { units: [unit] }, null],
    ['updating', { units: [{ ...unit, pacingMs: 3 }] }, async (page, texts) => {
      await page.click('#pushButtonLoad');
      await waitForStatus(page, texts.updating);
    }],
    ['finished', { units: [unit] }, async (page, texts) => {
      await page.click('#pushButtonLoad');
      await waitForStatus(page, texts.updated);
    }],
    ['failed', { units: [{ ...unit, refuseEndCheck: true }] }, async (page, texts) => {
      await page.click('#pushButtonLoad');
      await waitForStatus(page, texts.updateFailed);
    }],
    ['no WebHID', { hid: false }, null],
    ['open refused', { units: [{ ...unit, denyOpen: true }] }, null],
    ['About open', {}, async (page) => page.click('#pushButton_3')],
  ];
  const texts = {
    'en-US': { updating: 'Updating', updated: 'Updated successfully', updateFailed: 'Updated failed' },
    'zh-CN': { updating: '升级中', updated: '升级完成', updateFailed: '升级失败' },
  };
  for (const locale of Object.keys(texts)) {
    for (const [state, options, bring] of states) {
      await t.test(`${locale} ${state}`, async () => {
        const { context, page } = await openPage(browser, url, { locale, ...options });
        if (bring) await bring(page, texts[locale]);
        assert.deepEqual(await axeViolations(page), []);
        await context.close();
      });
    }
  }
});

test('on Linux, a unit the browser may not open brings the udev rule the package installs', async (t) => {
  const ruleFile = fs.readFileSync(path.join(top, 'packaging/70-rx330-updater.rules'), 'utf8');
  const rule = ruleFile.split('\n').find((line) => line.trim() && !line.startsWith('#'));
  const rows = [
    // locale, user agent (Chromium's own is Linux), the notice's first line (null: no notice)
    ['en-US', undefined, 'The browser may not open the unit: the user may not read and write its hidraw device.'],
    ['zh-CN', undefined, '浏览器无权打开设备: 当前用户不能读写它的hidraw设备文件。'],
    ['en-US', kWindowsAgent, null],
  ];
  for (const [locale, userAgent, first] of rows) {
    await t.test(`${locale} ${userAgent ? 'Windows' : 'Linux'}`, async () => {
      const { context, page } = await openPage(browser, url, { locale, userAgent,
        units: [{ productName: 'RX330A--2018', granted: true, denyOpen: true }] });
      assert.equal(await text(page, 'webError'), 'NotAllowedError: Failed to open the device.');
      assert.ok(await page.locator('#pushButtonLoad').isDisabled());
      if (first === null) {
        assert.ok(await page.locator('#openDenied').isHidden());
      } else {
        assert.ok(await page.locator('#openDenied').isVisible());
        const notice = await text(page, 'openDenied');
        assert.ok(notice.startsWith(first), notice);
        assert.equal(await page.locator('#openDenied pre').textContent(), rule);
        assert.match(notice, /\/etc\/udev\/rules\.d\/70-rx330-updater\.rules/);
        assert.match(notice, /udevadm control --reload-rules && udevadm trigger/);
        await page.screenshot({ path: path.join(top, 'build/web-screenshots', `web-${locale.slice(0, 2)}-denied.png`) });
      }
      // With the rule in place the unit comes back and the notice goes.
      await page.evaluate(() => {
        globalThis.rxHid.unplug(globalThis.rxUnits[0]);
        return globalThis.rxHid.plug({ productName: 'RX330A--2018', granted: true });
      });
      await page.waitForFunction(() => document.getElementById('label_5').textContent.startsWith('RX330A--2018'));
      assert.ok(await page.locator('#openDenied').isHidden());
      assert.ok(await page.locator('#pushButtonLoad').isEnabled());
      await context.close();
    });
  }
});

test('over plain HTTP from another host, the page says it needs HTTPS and why', async (t) => {
  const rows = [
    ['en-US', /plain HTTP from another computer.*only secure pages.*HTTPS.*own address \(localhost\)/],
    ['zh-CN', /HTTP从其他主机打开.*HTTPS.*localhost/],
  ];
  for (const [locale, pattern] of rows) {
    await t.test(locale, async () => {
      const context = await browser.newContext({ locale });
      // The host name is answered from the build folder: no network, no DNS.
      await context.route('http://rx-updater.test/**', (route) => {
        const name = new URL(route.request().url()).pathname.slice(1) || 'index.html';
        route.fulfill({ path: path.join(webDir, name) });
      });
      const page = await context.newPage();
      const problems = watchProblems(page);
      await page.goto('http://rx-updater.test/');
      await page.waitForFunction(() => document.body.dataset.ready === '1');
      assert.equal(await page.evaluate(() => window.isSecureContext), false);
      assert.ok(await page.locator('#noWebHid').isVisible());
      assert.match(await text(page, 'noWebHid'), pattern);
      assert.ok(await page.locator('#pushButtonConnect').isDisabled());
      assert.ok(await page.locator('#pushButton_3').isEnabled());
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

test('installed, the app opens at about the desktop window\'s size, once', async (t) => {
  // --app=URL opens the page in an app window (display-mode standalone), as an installed app starts.
  const shotDir = process.env.RX_WEB_SCREENSHOTS || path.join(top, 'build/web-screenshots');
  for (const locale of ['en-US', 'zh-CN']) {
    await t.test(locale, async () => {
      const context = await launchAppProfile({ locale, viewport: null, args: [`--app=${url}`, '--window-size=900,800'] });
      await injectStandIn(context, { units: [{ productName: 'RX330A--2018', granted: true }] });
      const page = context.pages()[0];
      await page.reload();
      await page.waitForFunction(() => document.body.dataset.ready === '1');
      assert.ok(await page.evaluate(() => matchMedia('(display-mode: standalone)').matches));
      // The window shrank to the page's column (the desktop window is 400 x 330).
      await page.waitForFunction(() => window.outerWidth < 900);
      const [width, height] = await page.evaluate(() => [window.outerWidth, window.outerHeight]);
      assert.ok(width >= 400 && width <= 480, `width ${width}`);
      assert.ok(height >= 330 && height <= 480, `height ${height}`);
      // Nothing is cut off: the whole column fits the window.
      assert.ok(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight + 1));
      await page.screenshot({ path: path.join(shotDir, `web-${locale.slice(0, 2)}-app.png`) });
      // A size the user chose stays at the next start.
      await page.evaluate(() => window.resizeTo(640, 600));
      await page.reload();
      await page.waitForFunction(() => document.body.dataset.ready === '1');
      assert.deepEqual(await page.evaluate(() => [window.outerWidth, window.outerHeight]), [640, 600]);
      await context.close();
    });
  }
});
