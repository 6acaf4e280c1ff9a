// Figures of the web updater, in Debian's headless Chromium:
//  - the size of what the browser downloads (the page's files), gzipped,
//    without the built-in images: their bytes inside the .wasm are zeroed
//    before it is compressed, so they count for next to nothing;
//  - the 128 KiB image (rx330ah_fm.dfu) sent through the stand-in HID device
//    paced at one report per millisecond each way: wall time from the click
//    to "Updated successfully", against the floor of 128 blocks x 20 reports
//    = 2.56 s;
//  - page load to ready (the engine loaded, the catalogue checked, the page
//    drawn: the page's "ready" mark), against an empty page's load event in
//    the same browser, both from the start of the navigation;
//  - the page as an app: the bytes the host sends on a first visit (the
//    page, and its service worker copying the page's files) and on a repeat
//    visit (from that copy), and the time to ready with the network cut,
//    against an empty page's bytes and load.
//
//   node bench/web/bench_web.mjs [RUNS]     (after scripts/build-web)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fmsDir, top, webDir } from '../../tests/web/common.mjs';
import { injectStandIn, launchAppProfile, launchChromium, openPage, startTestServer } from '../../tests/web/browser.mjs';

const runs = Number(process.argv[2] || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (bytes) => (bytes / 1024).toFixed(1);

// --- download size ------------------------------------------------------------
// The linker keeps an image's bytes in order but may drop its runs of zeros
// (data segments split around them): zero each stretch of the image between
// such runs where the .wasm holds it. Stretches under 32 bytes stay (they
// would match by chance), so the figure errs on the large side.
function zeroImagesIn(wasm) {
  const copy = Buffer.from(wasm);
  let zeroed = 0;
  let total = 0;
  for (const name of fs.readdirSync(fmsDir).filter((n) => /\.dfu$/i.test(n))) {
    const image = fs.readFileSync(path.join(fmsDir, name));
    total += image.length;
    let from = 0;
    let searchFrom = 0;
    for (const piece of image.toString('latin1').split(/\0{4,}/)) {
      const start = image.indexOf(Buffer.from(piece, 'latin1'), from);
      from = start + piece.length;
      if (piece.length < 32) continue;
      const at = copy.indexOf(image.subarray(start, start + piece.length), searchFrom);
      if (at < 0) continue;
      copy.fill(0, at, at + piece.length);
      searchFrom = at + piece.length;
      zeroed += piece.length;
    }
  }
  return { copy, note: ` (${kib(zeroed)} of the images' ${kib(total)} KiB found and zeroed)` };
}

let rawTotal = 0;
let gzipTotal = 0;
let gzipWithImages = 0;
const lines = [];
for (const name of fs.readdirSync(webDir).sort()) {
  let bytes = fs.readFileSync(path.join(webDir, name));
  rawTotal += bytes.length;
  gzipWithImages += zlib.gzipSync(bytes, { level: 9 }).length;
  let note = '';
  if (name.endsWith('.wasm')) {
    const zeroed = zeroImagesIn(bytes);
    bytes = zeroed.copy;
    note = zeroed.note;
  }
  const gz = zlib.gzipSync(bytes, { level: 9 }).length;
  gzipTotal += gz;
  lines.push(`  ${name}: ${kib(fs.statSync(path.join(webDir, name)).size)} KiB, gzipped ${kib(gz)} KiB${note}`);
}
console.log('download size:');
lines.forEach((line) => console.log(line));
console.log(`figure: web download without images: ${kib(gzipTotal)} KiB gzipped (goal 100 KiB); with the images ${kib(gzipWithImages)} KiB`);

// --- transfer and load --------------------------------------------------------
const emptyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'rx-web-empty-'));
fs.writeFileSync(path.join(emptyDir, 'index.html'), '<!DOCTYPE html><html><head><meta charset="utf-8"><title>empty</title></head><body></body></html>\n');
const browser = await launchChromium();
const { server, url } = await startTestServer([['/empty/', emptyDir]]);

const transferMs = [];
const blockSteps = [];
for (let run = 0; run < runs; ++run) {
  const { context, page } = await openPage(browser, url, {
    units: [{ productName: 'RX330A--2018', granted: true, pacingMs: 1 }],
  });
  const { elapsed, blockMs } = await page.evaluate(() => new Promise((resolve, reject) => {
    const status = document.getElementById('label_result');
    const bar = document.getElementById('progressBar');
    const started = performance.now();
    // When the bar was set: once after each block.
    const moves = [];
    new MutationObserver(() => moves.push(performance.now())).observe(bar, { attributes: true });
    new MutationObserver(() => {
      const steps = moves.slice(1).map((t, k) => t - moves[k]);
      if (status.textContent === 'Updated successfully') resolve({ elapsed: performance.now() - started, blockMs: steps });
      else if (status.textContent === 'Updated failed') reject(new Error('the update failed'));
    }).observe(status, { childList: true, characterData: true, subtree: true });
    // A transfer that stops moving is a failure, not a wait without end.
    let lastValue = -1;
    const watch = setInterval(() => {
      const bar = document.getElementById('progressBar');
      if (bar.value === lastValue) {
        clearInterval(watch);
        reject(new Error(`the transfer stalled at ${bar.value}% ("${status.textContent}")`));
      }
      lastValue = bar.value;
    }, 15000);
    document.getElementById('pushButtonLoad').click();
  }));
  transferMs.push(elapsed);
  blockSteps.push(...blockMs);
  await context.close();
}
const floorMs = 128 * 20;
const transfer = median(transferMs);
console.log(`transfer runs (ms): ${transferMs.map((ms) => ms.toFixed(0)).join(' ')}`);
// The median time of one block shows the pace apart from the stalls that a
// busy machine adds to the total.
const oneBlock = blockSteps;
console.log(`figure: web transfer, median block: ${median(oneBlock).toFixed(1)} ms (20 ms floor), 90th percentile ${[...oneBlock].sort((a, b) => a - b)[Math.floor(oneBlock.length * 0.9)].toFixed(1)} ms`);
console.log(`figure: web transfer of 128 KiB at 1 report/ms each way: ${(transfer / 1000).toFixed(3)} s, ${(transfer / floorMs).toFixed(3)} x the 2.56 s floor (goal 1.15), median of ${runs}`);

// Each load in a fresh context, so nothing comes from a cache.
async function loadTime(target, pageTime) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(target);
  const ms = await page.evaluate(pageTime);
  await context.close();
  return ms;
}
const pageMs = [];
const emptyMs = [];
for (let run = 0; run < runs; ++run) {
  // Both on the page's own clock, from the start of the navigation.
  emptyMs.push(await loadTime(`${url}empty/`, () => new Promise((resolve) => {
    const check = () => {
      const loaded = performance.getEntriesByType('navigation')[0].loadEventEnd;
      if (loaded > 0) resolve(loaded); else setTimeout(check, 5);
    };
    check();
  })));
  pageMs.push(await loadTime(url, () => new Promise((resolve) => {
    const check = () => {
      const ready = performance.getEntriesByName('ready', 'mark')[0];
      if (ready) resolve(ready.startTime); else setTimeout(check, 5);
    };
    check();
  })));
}
console.log(`load runs (ms): page ${pageMs.map((ms) => ms.toFixed(0)).join(' ')}; empty ${emptyMs.map((ms) => ms.toFixed(0)).join(' ')}`);
console.log(`figure: web page load to ready: ${median(pageMs).toFixed(0)} ms against ${median(emptyMs).toFixed(0)} ms for an empty page, median of ${runs}`);

// --- the page as an app: first and repeat visit, offline ------------------------
// Bytes counted where the host sends them (headers and bodies on every
// connection, the service worker's included), each run in a fresh profile on
// disk as an installed app has.
const sockets = new Set();
let closedBytes = 0;
server.on('connection', (socket) => {
  sockets.add(socket);
  socket.on('close', () => { closedBytes += socket.bytesWritten; sockets.delete(socket); });
});
const hostBytes = () => closedBytes + [...sockets].reduce((sum, socket) => sum + socket.bytesWritten, 0);
let mark = 0;
const sinceMark = () => hostBytes() - mark;
const firstBytes = [];
const repeatBytes = [];
const offlineMs = [];
const readyAt = (page) => page.evaluate(() => new Promise((resolve) => {
  const check = () => {
    const ready = performance.getEntriesByName('ready', 'mark')[0];
    if (ready) resolve(ready.startTime); else setTimeout(check, 5);
  };
  check();
}));
for (let run = 0; run < runs; ++run) {
  const context = await launchAppProfile();
  await injectStandIn(context);
  const page = context.pages()[0];
  mark = hostBytes();
  await page.goto(url);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  // The copy is complete once the worker is active; let the last responses finish.
  await page.waitForTimeout(200);
  firstBytes.push(sinceMark());
  mark = hostBytes();
  await page.goto(url);
  await readyAt(page);
  await page.waitForTimeout(200);
  repeatBytes.push(sinceMark());
  await context.setOffline(true);
  await page.reload();
  offlineMs.push(await readyAt(page));
  await context.close();
}
mark = hostBytes();
await loadTime(`${url}empty/`, () => 0);
await new Promise((resolve) => setTimeout(resolve, 200));
const emptyBytes = sinceMark();
console.log(`app runs: first visit (KiB) ${firstBytes.map(kib).join(' ')}; repeat ${repeatBytes.map(kib).join(' ')}; offline ready (ms) ${offlineMs.map((ms) => ms.toFixed(0)).join(' ')}`);
console.log(`figure: web first visit: ${kib(median(firstBytes))} KiB sent by the host (the page, then its service worker's copy), against ${kib(emptyBytes)} KiB for an empty page`);
console.log(`figure: web repeat visit: ${kib(median(repeatBytes))} KiB sent by the host up to the page's ready (every file from the service worker's copy)`);
console.log(`figure: web page ready offline: ${median(offlineMs).toFixed(0)} ms from the copy, against ${median(emptyMs).toFixed(0)} ms for an empty page online, median of ${runs}`);

await browser.close();
server.close();
fs.rmSync(emptyDir, { recursive: true, force: true });
