// Drives the web updater in headless Chromium against a real HID device (in
// the QEMU guest: a USB gadget answered by the emulated unit). It serves the
// page's folder on 127.0.0.1 (a secure context for WebHID), grants the unit
// to that origin through Chromium's managed policy WebHidAllowDevicesForUrls
// (so no device chooser opens), opens the page and runs the steps named on
// the command line, in order, in the one page:
//
//   exchange  the page finds the granted unit and reads its product
//             information (the firmware line shows --expect-firmware)
//   update    the unit is shown, Update is clicked, the status line ends
//             with "Updated successfully" and still shows it a second later
//   unplug    Update is clicked, the unit unplugs itself mid-transfer, the
//             status line ends with "Updated failed" and keeps it
//
// Usage: node webcheck.mjs --webdir DIR --policy-dir DIR [--chromium PATH]
//          [--expect-firmware TEXT] [--expect-product TEXT] STEP...
// Prints one "PASS:"/"FAIL:" line per step and the timings; exits with the
// number of failed steps (100 when the browser cannot be set up).
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { readFile, stat, writeFile } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

// playwright-core comes from the web tests' lockfile (tests/web), so that one
// pinned version drives Chromium everywhere.
const kPlaywrightFrom = resolve(dirname(fileURLToPath(import.meta.url)), '../../web/package.json');
const kVendorId = 0x0250;
const kProductId = 0x0250;
const kPolicyFile = 'rx330-webhid.json';
const kNotConnected = 'Not connnect';
const kUpdating = 'Updating';
const kUpdated = 'Updated successfully';
const kFailed = 'Updated failed';
// The guest's CPU is emulated: on a quiet host Chromium takes 30 to 40 s to
// start there and a block about a third of a second, on a busy one several
// times that. So a transfer fails when its progress stalls, not after a
// fixed time; the guest's own timeout bounds the whole run.
const kPageReadyTimeoutMs = 600_000;
const kUnitShownTimeoutMs = 120_000;
const kTransferStallMs = 120_000;
const kResultStaysMs = 1_000;
const kCloseBoundMs = 5_000;
const kPollMs = 100;
// Each look at the page costs the emulated guest CPU that the transfer needs.
const kTransferPollMs = 500;

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.dfu': 'application/octet-stream',
};

function parseArgs(argv) {
  const options = { chromium: '/usr/bin/chromium', steps: [] };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--webdir') options.webdir = resolve(value());
    else if (arg === '--policy-dir') options.policyDir = value();
    else if (arg === '--chromium') options.chromium = value();
    else if (arg === '--expect-firmware') options.expectFirmware = value();
    else if (arg === '--expect-product') options.expectProduct = value();
    else if (['exchange', 'update', 'unplug'].includes(arg)) options.steps.push(arg);
    else throw new Error(`unknown argument '${arg}'`);
  }
  if (!options.webdir || !options.policyDir || options.steps.length === 0)
    throw new Error('usage: webcheck.mjs --webdir DIR --policy-dir DIR [--chromium PATH] STEP...');
  return options;
}

const seconds = (ms) => (ms / 1000).toFixed(1);
const started = performance.now();
const log = (text) => console.log(`webcheck [${seconds(performance.now() - started)} s] ${text}`);

// Only files inside the folder, read-only, from 127.0.0.1.
function serve(webdir) {
  const server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
      let file = normalize(join(webdir, path));
      if (file !== webdir && !file.startsWith(webdir + sep)) {
        response.writeHead(403).end();
        return;
      }
      if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolvePromise(server));
  });
}

async function grantUnit(policyDir, origin) {
  const policy = {
    WebHidAllowDevicesForUrls: [
      { devices: [{ vendor_id: kVendorId, product_id: kProductId }], urls: [origin] },
    ],
  };
  const file = join(policyDir, kPolicyFile);
  await writeFile(file, JSON.stringify(policy, null, 2) + '\n');
  log(`policy ${file}: WebHidAllowDevicesForUrls ${origin} 0x0250:0x0250`);
}

const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent.trim());

// Waits until probe() returns something truthy; returns it, or throws with
// what the page showed last.
async function waitFor(page, what, timeoutMs, probe) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (performance.now() > deadline) {
      const shown = await pageState(page).catch(() => 'page gone');
      throw new Error(`${what} not within ${seconds(timeoutMs)} s; the page shows ${shown}`);
    }
    await new Promise((r) => setTimeout(r, kPollMs));
  }
}

async function pageState(page) {
  return page.evaluate(() => {
    const get = (id) => document.getElementById(id);
    const shown = (id) => (get(id) ? JSON.stringify(get(id).textContent.trim()) : 'none');
    return `device ${shown('label_5')}, firmware ${shown('label_3')}, status ${shown('label_result')}, `
      + `progress ${get('progressBar') ? get('progressBar').value : 'none'}, `
      + `Update ${get('pushButtonLoad') && !get('pushButtonLoad').disabled ? 'enabled' : 'disabled'}`;
  });
}

async function exchangeStep(page, options) {
  const status = await waitFor(page, 'the product information', kUnitShownTimeoutMs, async () => {
    const s = await text(page, 'label_result');
    return s === 'exchanged' || s.startsWith('error') || s === 'bad reply' || s === 'no granted unit' ? s : '';
  });
  const device = await text(page, 'label_5');
  const firmware = await text(page, 'label_3');
  log(`the page read: device "${device}", firmware "${firmware}", status "${status}"`);
  if (status !== 'exchanged') throw new Error(`the exchange ended with "${status}"`);
  if (options.expectProduct && device !== options.expectProduct)
    throw new Error(`device line "${device}", expected "${options.expectProduct}"`);
  if (options.expectFirmware && firmware !== options.expectFirmware)
    throw new Error(`firmware line "${firmware}", expected "${options.expectFirmware}"`);
}

// The unit is shown and Update can be clicked; then one transfer, the status
// line followed until it leaves "Updating".
async function transfer(page, options) {
  await waitFor(page, 'the unit on the device line with Update enabled', kUnitShownTimeoutMs, async () => {
    const device = await text(page, 'label_5');
    const enabled = await page.$eval('#pushButtonLoad', (e) => !e.disabled);
    return device !== '' && device !== kNotConnected && enabled;
  });
  const device = await text(page, 'label_5');
  if (options.expectProduct && !device.includes(options.expectProduct))
    throw new Error(`device line "${device}" does not name ${options.expectProduct}`);
  log(`the page shows device "${device}", firmware "${await text(page, 'label_3')}"; clicking Update`);
  const clicked = performance.now();
  await page.click('#pushButtonLoad');
  let highest = 0;
  let sawUpdating = false;
  let lastSeen = '';
  let lastChange = performance.now();
  let result = '';
  while (!result) {
    const [status, progress] = await page.evaluate(() => [
      document.getElementById('label_result').textContent.trim(),
      Number(document.getElementById('progressBar').value),
    ]);
    highest = Math.max(highest, progress);
    if (status === kUpdating) sawUpdating = true;
    if (status === kUpdated || status === kFailed) {
      result = status;
      break;
    }
    if (`${status} ${progress}` !== lastSeen) {
      lastSeen = `${status} ${progress}`;
      lastChange = performance.now();
    } else if (performance.now() - lastChange > kTransferStallMs) {
      throw new Error(`the transfer stalled for ${seconds(kTransferStallMs)} s; the page shows ${await pageState(page)}`);
    }
    await new Promise((r) => setTimeout(r, kTransferPollMs));
  }
  const transferMs = performance.now() - clicked;
  log(`transfer: "${result}" ${seconds(transferMs)} s after the click; progress reached ${highest}`
    + `${sawUpdating ? '' : ' (the status line never showed "Updating")'}`);
  return { result, highest, sawUpdating };
}

async function resultStays(page, expected) {
  await new Promise((r) => setTimeout(r, kResultStaysMs));
  const still = await text(page, 'label_result');
  if (still !== expected) throw new Error(`a second later the status line shows "${still}", not "${expected}"`);
}

async function updateStep(page, options) {
  const { result, highest, sawUpdating } = await transfer(page, options);
  if (result !== kUpdated) throw new Error(`the status line ends with "${result}"`);
  if (!sawUpdating) throw new Error('the status line never showed "Updating"');
  if (highest !== 100) throw new Error(`the progress bar ended at ${highest}, not 100`);
  await resultStays(page, kUpdated);
}

async function unplugStep(page, options) {
  const { result, highest } = await transfer(page, options);
  if (result !== kFailed) throw new Error(`the status line ends with "${result}"`);
  if (highest <= 0 || highest >= 100)
    throw new Error(`the progress bar reached ${highest}: the unplug was not in mid-transfer`);
  await resultStays(page, kFailed);
}

const stepChecks = {
  exchange: ['the page finds the granted unit and reads its product information', exchangeStep],
  update: ['the page updates the unit through its Update button: "Updated successfully", and it stays', updateStep],
  unplug: ['the unit unplugs itself mid-transfer: "Updated failed", and it stays', unplugStep],
};

async function main() {
  const options = parseArgs(process.argv.slice(2));
  let chromium;
  try {
    ({ chromium } = createRequire(kPlaywrightFrom)('playwright-core'));
  } catch (error) {
    console.log(`FAIL: playwright-core cannot be loaded (npm ci in tests/web): ${error.message}`);
    return 100;
  }
  const index = join(options.webdir, 'index.html');
  try {
    await stat(index);
  } catch {
    console.log(`FAIL: no page at ${index}`);
    return 100;
  }

  const server = await serve(options.webdir);
  const origin = `http://127.0.0.1:${server.address().port}`;
  await grantUnit(options.policyDir, origin);
  let browser;
  let failures = 0;
  try {
    const launched = performance.now();
    // launch() starts Chromium with a fresh profile folder of its own.
    browser = await chromium.launch({
      executablePath: options.chromium,
      headless: true,
      timeout: kPageReadyTimeoutMs,
      args: [
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--lang=en-US',
      ],
    });
    log(`timing: Chromium ${browser.version()} started in ${seconds(performance.now() - launched)} s`);
    const context = await browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    page.on('console', (message) => log(`page console ${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => log(`page error: ${error.message}`));
    page.on('dialog', (dialog) => {
      log(`page dialog (${dialog.type()}): "${dialog.message()}"; accepted`);
      dialog.accept().catch(() => {});
    });
    await page.goto(`${origin}/`, { timeout: kPageReadyTimeoutMs });
    await page.waitForFunction(() => document.body && document.body.dataset.ready === '1', null,
      { timeout: kPageReadyTimeoutMs, polling: kPollMs });
    log(`timing: page ready ${seconds(performance.now() - launched)} s after Chromium's launch`);
    const granted = await page.evaluate(async (ids) => {
      if (!navigator.hid) return 'no navigator.hid';
      const devices = await navigator.hid.getDevices();
      return devices.filter((d) => d.vendorId === ids[0] && d.productId === ids[1])
        .map((d) => d.productName).join(', ') || 'none';
    }, [kVendorId, kProductId]);
    log(`granted units (getDevices): ${granted}`);
    if (await page.$eval('#noWebHid', (e) => !e.hidden).catch(() => false))
      throw new Error('the page says this browser has no WebHID');

    for (const step of options.steps) {
      const [name, run] = stepChecks[step];
      const stepStarted = performance.now();
      try {
        await run(page, options);
        console.log(`PASS: ${name}`);
      } catch (error) {
        console.log(`FAIL: ${name}: ${error.message}`);
        ++failures;
      }
      log(`timing: ${step} took ${seconds(performance.now() - stepStarted)} s`);
    }
  } catch (error) {
    console.log(`FAIL: the browser could not be set up: ${error.message}`);
    failures = 100;
  } finally {
    // A clean shutdown takes Chromium half a minute in the emulated guest;
    // past the bound, playwright-core kills it when this process exits.
    if (browser) {
      await Promise.race([browser.close().catch(() => {}),
        new Promise((r) => setTimeout(r, kCloseBoundMs))]);
    }
    server.close();
  }
  return failures;
}

main().then((code) => process.exit(code), (error) => {
  console.log(`FAIL: ${error.message}`);
  process.exit(100);
});
