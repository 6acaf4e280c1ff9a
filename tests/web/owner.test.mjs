// The page as a site owner publishes it and its users meet it, in headless
// Chromium with the page's own service worker: builds published, put back
// and published again, tabs loaded past the worker, a file that only the
// older build has, a worker stopped between loads, a host that sends
// `Vary: *`, a copy that cannot be stored. In every case each page runs the
// files of one build, and with the network cut at the end it still does.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../../web/serve.mjs';
import { writeWorker } from '../../web/appfiles.mjs';
import { imageBytes, kHeaderSize, webDir } from './common.mjs';
import { closeAppProfiles, injectStandIn, launchAppProfile, watchProblems } from './browser.mjs';

test.after(closeAppProfiles);

const folders = [];
process.once('exit', () => folders.forEach((folder) => fs.rmSync(folder, { recursive: true, force: true })));
const newFolder = () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-owner-'));
  folders.push(folder);
  return folder;
};

// Build A is the build as it is. Build B changes the style sheet and the
// script, and renames the About box's picture (where the page names it).
const buildA = webDir;
const buildB = newFolder();
fs.cpSync(webDir, buildB, { recursive: true });
fs.appendFileSync(path.join(buildB, 'style.css'), 'body { --rx-build: B; }\n');
const renamed = ['updater.mjs', 'index.html'].filter((name) => {
  const file = path.join(buildB, name);
  const before = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, before.replace(/(["'])lens_image\.png(?=[?"'])/g, '$1lens_image_b.png'));
  return fs.readFileSync(file, 'utf8') !== before;
});
assert.notDeepEqual(renamed, []);
fs.appendFileSync(path.join(buildB, 'updater.mjs'), "\nglobalThis.rxBuild = 'B';\n");
fs.renameSync(path.join(buildB, 'lens_image.png'), path.join(buildB, 'lens_image_b.png'));
writeWorker(buildB);

// A host serving one folder, which the owner replaces whole (as `rsync
// --delete` does) at each publish. `tap(request, response, host)` may see each
// request first and answer it (true) or add to the answer.
async function startHost({ tap = () => false } = {}) {
  const folder = newFolder();
  const host = await startServer({ root: folder, port: 0 });
  const [serve] = host.server.listeners('request');
  host.server.removeAllListeners('request');
  host.server.on('request', (request, response) => { if (!tap(request, response, host)) serve(request, response); });
  host.publish = (build) => {
    for (const name of fs.readdirSync(folder)) fs.rmSync(path.join(folder, name), { recursive: true });
    fs.cpSync(build, folder, { recursive: true });
  };
  host.publish(buildA);
  return host;
}

const ready = (page) => page.waitForFunction(() => document.body.dataset.ready === '1' && document.body.dataset.images === 'loaded');
const controlled = (page) => page.waitForFunction(() => navigator.serviceWorker.controller !== null);
const offered = (page) => page.waitForFunction(() => !document.getElementById('newVersion').hidden);

// Which build's style sheet and script the page runs, and whether its About
// box shows its picture.
async function runs(page) {
  await page.click('#pushButton_3');
  const picture = await page.waitForFunction(() => {
    const image = document.getElementById('about_image');
    return image.complete && (image.naturalWidth > 0 ? 'shown' : 'broken');
  }, null, { timeout: 10000 }).then((handle) => handle.jsonValue(), () => 'not loaded');
  await page.click('#aboutOk');
  return page.evaluate((shown) => ({
    style: getComputedStyle(document.body).getPropertyValue('--rx-build').trim() || 'A',
    script: globalThis.rxBuild || 'A',
    picture: shown,
  }), picture);
}
const whole = (build) => ({ style: build, script: build, picture: 'shown' });

async function openTab(context, url, { pastTheWorker = false } = {}) {
  const page = await context.newPage();
  const problems = watchProblems(page);
  await injectStandIn(page, { units: [{ productName: 'RX330A--2018', granted: true }] });
  if (pastTheWorker) {
    // As a hard reload loads it: every request goes to the host.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setBypassServiceWorker', { bypass: true });
    await page.goto(url);
    await ready(page);
    await cdp.send('Network.setBypassServiceWorker', { bypass: false });
  } else {
    await page.goto(url);
    await ready(page);
  }
  return { page, problems };
}

// The browser finds the build on the host; the page offers it, and Reload
// loads it (`reloadAfterMs`: the user first reloads that much later, which
// stays on the build in use).
async function takeNewBuild(page, { reloadAfterMs = null } = {}) {
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
  await offered(page);
  if (reloadAfterMs !== null) {
    await page.waitForTimeout(reloadAfterMs);
    await page.reload();
    await ready(page);
    await offered(page);
  }
  await Promise.all([page.waitForEvent('load'), page.click('#newVersionReload')]);
  await ready(page);
}

// With the network cut, the page comes up again and runs one build whole;
// each copy the worker keeps is whole.
async function offlineRuns(context, page, build) {
  await context.setOffline(true);
  await page.reload();
  await ready(page);
  assert.deepEqual(await runs(page), whole(build));
  const files = await page.evaluate(async () => Promise.all((await caches.keys()).map(async (name) =>
    (await (await caches.open(name)).keys()).length)));
  const listed = (build === 'A' ? fs.readdirSync(buildA) : fs.readdirSync(buildB)).filter((name) => name !== 'sw.js').length;
  assert.deepEqual(files, [listed]);
}

// Each case: a host serving build A, a profile on disk, and the tabs the
// case opens (`tab(options)`), none of which may log an error. A case that
// hangs fails alone, and the others still run.
function ownerCase(t, name, hostOptions, run) {
  return t.test(name, { timeout: 120000 }, async () => {
    const host = await startHost(hostOptions);
    const context = await launchAppProfile();
    const tabs = [];
    const tab = async (options) => {
      tabs.push(await openTab(context, host.url, options));
      return tabs.at(-1).page;
    };
    try {
      await run({ host, context, tab });
      for (const { problems } of tabs) assert.deepEqual(problems, []);
    } finally {
      await context.close();
      host.server.close();
    }
  });
}

// The page updates its unit to the end, the image received byte for byte.
async function updates(page) {
  await page.click('#pushButtonLoad');
  await page.waitForFunction(() => document.getElementById('label_result').textContent === 'Updated successfully',
    null, { timeout: 120000 });
  const received = await page.evaluate(() => Array.from(globalThis.rxUnits[0].application()));
  assert.deepEqual(Uint8Array.from(received), imageBytes('rx330ah_fm.dfu').subarray(kHeaderSize));
}

test('site owner\'s paths: each page runs one build, online and with the network cut', async (t) => {
  await ownerCase(t, 'a build put back after a newer one', {}, async ({ host, context, tab }) => {
    const page = await tab();
    await controlled(page);
    host.publish(buildB);
    await takeNewBuild(page);
    assert.deepEqual(await runs(page), whole('B'));
    host.publish(buildA);
    // Not taken at once: the page is reloaded a while later first, on B.
    await takeNewBuild(page, { reloadAfterMs: 11000 });
    assert.deepEqual(await runs(page), whole('A'));
    await offlineRuns(context, page, 'A');
  });

  await ownerCase(t, 'a tab loaded past the worker, then another tab takes a newer build', {}, async ({ host, context, tab }) => {
    const first = await tab();
    await controlled(first);
    const past = await tab({ pastTheWorker: true });
    assert.equal(await past.evaluate(() => navigator.serviceWorker.controller), null);
    host.publish(buildB);
    await takeNewBuild(first);
    // The tab past the worker is taken by B's worker; it runs A and offers B.
    await controlled(past);
    await offered(past);
    assert.deepEqual(await runs(past), whole('A'));
    await Promise.all([past.waitForEvent('load'), past.click('#newVersionReload')]);
    await ready(past);
    assert.deepEqual(await runs(past), whole('B'));
    await offlineRuns(context, past, 'B');
  });

  await ownerCase(t, 'a tab on the older build, after another took the newer one that renamed its picture', {},
    async ({ host, context, tab }) => {
      const older = await tab();
      await controlled(older);
      const newer = await tab();
      host.publish(buildB);
      await takeNewBuild(newer);
      assert.deepEqual(await runs(newer), whole('B'));
      assert.deepEqual(await runs(older), whole('A'));
      // Still whole with the network cut, and it updates the unit.
      await context.setOffline(true);
      assert.deepEqual(await runs(older), whole('A'));
      await updates(older);
      await offlineRuns(context, older, 'B');
    });

  // B goes up when the first visit's page asks for its worker, after its own files.
  let published = false;
  const publishAtWorker = (request, response, host) => {
    if (!published && new URL(request.url, host.url).pathname === '/sw.js') {
      published = true;
      host.publish(buildB);
    }
    return false;
  };
  await ownerCase(t, 'a build published during a first visit, before its worker came', { tap: publishAtWorker },
    async ({ context, tab }) => {
      const page = await tab();
      await controlled(page);
      assert.ok(published);
      await offered(page);
      assert.deepEqual(await runs(page), whole('A'));
      await offlineRuns(context, page, 'B');
    });

  await ownerCase(t, 'a worker stopped between two loads', {}, async ({ host, context, tab }) => {
    const older = await tab();
    await controlled(older);
    const newer = await tab();
    host.publish(buildB);
    await takeNewBuild(newer);
    // Stopped, as the browser stops an idle worker; the next load starts it anew.
    const cdp = await context.newCDPSession(newer);
    const versions = new Map();
    let onUpdate = () => {};
    cdp.on('ServiceWorker.workerVersionUpdated', (event) => {
      event.versions.forEach((version) => versions.set(version.versionId, version));
      onUpdate();
    });
    await cdp.send('ServiceWorker.enable');
    const allStopped = () => [...versions.values()].every((version) => version.runningStatus === 'stopped');
    const stopWorkers = async () => {
      const stopped = new Promise((resolve) => { onUpdate = () => { if (allStopped()) resolve(); }; });
      await cdp.send('ServiceWorker.stopAllWorkers');
      if (!allStopped()) await stopped;
    };
    await stopWorkers();
    assert.deepEqual(await runs(older), whole('A'));
    await newer.reload();
    await ready(newer);
    assert.deepEqual(await runs(newer), whole('B'));
    // The network is cut while the worker runs: a worker started after Playwright cut it
    // with none running never answered here.
    await context.setOffline(true);
    await stopWorkers();
    await offlineRuns(context, older, 'B');
  });

  await ownerCase(t, 'a host that sends Vary: *', { tap: (request, response) => { response.setHeader('Vary', '*'); return false; } },
    async ({ context, tab }) => {
      const page = await tab();
      await controlled(page);
      await offlineRuns(context, page, 'A');
    });

  await ownerCase(t, 'a copy that cannot be stored: the page comes from the host and says nothing wrong', {},
    async ({ host, context, tab }) => {
      const cdp = await context.newCDPSession(await context.newPage());
      await cdp.send('Storage.overrideQuotaForOrigin', { origin: new URL(host.url).origin, quotaSize: 64 * 1024 });
      // The worker's versions as the browser reports them: its copy fails for want of room.
      const states = [];
      let gone;
      const redundant = new Promise((resolve) => { gone = resolve; });
      cdp.on('ServiceWorker.workerVersionUpdated', ({ versions }) => versions.forEach((version) => {
        states.push(version.status);
        if (version.status === 'redundant') gone();
      }));
      await cdp.send('ServiceWorker.enable');
      const page = await tab();
      await redundant;
      assert.ok(!states.includes('activated'), `states: ${states}`);
      await page.reload();
      await ready(page);
      assert.equal(await page.locator('#webError').textContent(), '');
      assert.ok(await page.locator('#imagesFailed').isHidden());
      // The page took its files at its load: with the network cut it still runs and updates the unit.
      await context.setOffline(true);
      assert.deepEqual(await runs(page), whole('A'));
      await updates(page);
    });
});
