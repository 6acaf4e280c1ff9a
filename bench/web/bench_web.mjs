// Figures of the web updater, in Debian's headless Chromium:
//  - the size of what the browser downloads (the page's files), gzipped,
//    without and with the built-in images' file;
//  - the 128 KiB image (rx330ah_fm.dfu) sent through the stand-in HID device
//    paced at one report per millisecond each way: wall time from the click
//    to "Updated successfully", against the floor of 128 blocks x 20 reports
//    = 2.56 s;
//  - page load to ready (the engine loaded, the page drawn: the page's
//    "ready" mark) and to its images (fetched after it, checked by the
//    engine: the "images" mark), against an empty page's load event in the
//    same browser, both from the start of the navigation;
//  - the page as an app, each run in a fresh profile on disk: a first visit's
//    time to ready and the bytes of what the page loaded until then (counted
//    in the page), against an empty page's; the bytes the host sends until
//    the service worker controls the page (its copy of the page's files); a
//    repeat visit's bytes (from that copy); the time to ready with the
//    network cut.
//
//   node bench/web/bench_web.mjs [RUNS]     (after scripts/build-web)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { webDir } from '../../tests/web/common.mjs';
import { injectStandIn, launchAppProfile, launchChromium, openPage, startTestServer } from '../../tests/web/browser.mjs';

const runs = Number(process.argv[2] || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = (bytes) => (bytes / 1024).toFixed(1);

// --- download size ------------------------------------------------------------
// The built-in images come in their own file, after the page is ready.
const kImagesFile = 'images.bin';
let gzipTotal = 0;
let gzipWithImages = 0;
const lines = [];
for (const name of fs.readdirSync(webDir).sort()) {
  const bytes = fs.readFileSync(path.join(webDir, name));
  const gz = zlib.gzipSync(bytes, { level: 9 }).length;
  gzipWithImages += gz;
  if (name !== kImagesFile) gzipTotal += gz;
  lines.push(`  ${name}: ${kib(bytes.length)} KiB, gzipped ${kib(gz)} KiB`);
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
// When the page was ready (its first state shown) and when its images were
// in, on its own clock from the start of the navigation.
const pageMarks = () => new Promise((resolve) => {
  const check = () => {
    const [ready] = performance.getEntriesByName('ready', 'mark');
    const [images] = performance.getEntriesByName('images', 'mark');
    if (ready && images) resolve({ ready: ready.startTime, images: images.startTime }); else setTimeout(check, 5);
  };
  check();
});
const emptyLoaded = () => new Promise((resolve) => {
  const check = () => {
    const loaded = performance.getEntriesByType('navigation')[0].loadEventEnd;
    if (loaded > 0) resolve(loaded); else setTimeout(check, 5);
  };
  check();
});
const pageMs = [];
const imagesMs = [];
const emptyMs = [];
for (let run = 0; run < runs; ++run) {
  emptyMs.push(await loadTime(`${url}empty/`, emptyLoaded));
  const marks = await loadTime(url, pageMarks);
  pageMs.push(marks.ready);
  imagesMs.push(marks.images);
}
console.log(`load runs (ms): page ready ${pageMs.map((ms) => ms.toFixed(0)).join(' ')}; images in ${imagesMs.map((ms) => ms.toFixed(0)).join(' ')}; empty ${emptyMs.map((ms) => ms.toFixed(0)).join(' ')}`);
console.log(`figure: web page load to ready: ${median(pageMs).toFixed(0)} ms against ${median(emptyMs).toFixed(0)} ms for an empty page (${(median(pageMs) / median(emptyMs)).toFixed(2)} x, goal 2), the images in at ${median(imagesMs).toFixed(0)} ms, median of ${runs}`);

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
// Each request as the host saw it: when it came (epoch ms) and the bytes
// written for its answer (headers and body; one answer at a time on a
// connection).
let requests = [];
server.on('request', (request, response) => {
  const { socket } = request;
  const entry = { path: request.url, at: performance.timeOrigin + performance.now(), bytes: 0 };
  const before = socket.bytesWritten;
  response.on('finish', () => { entry.bytes = socket.bytesWritten - before; });
  requests.push(entry);
});

// What the page had loaded by `until` (the 'ready' mark, or the load event
// when absent), from its own Resource Timing: the navigation and every
// resource whose response ended by then, with the bytes the network brought
// (transferSize: headers and body as sent); the requests still open then are
// named apart. A file that is not there yet cannot have kept the page from
// being ready. The stand-in's emulated unit (/sim/,
// /standin/: the benchmark's, served through the browser's request routing)
// is left out.
const loadedBeforeReady = () => {
  const [ready] = performance.getEntriesByName('ready', 'mark');
  const navigation = performance.getEntriesByType('navigation')[0];
  const until = ready ? ready.startTime : navigation.loadEventEnd;
  const resources = performance.getEntriesByType('resource')
    .filter((entry) => !/^\/(sim|standin)\//.test(new URL(entry.name).pathname));
  const describe = (entry) => ({ path: new URL(entry.name).pathname, transfer: entry.transferSize });
  return {
    at: performance.timeOrigin + until,
    loaded: [navigation, ...resources.filter((entry) => entry.responseEnd > 0 && entry.responseEnd <= until)].map(describe),
    open: resources.filter((entry) => entry.startTime < until && !(entry.responseEnd > 0 && entry.responseEnd <= until)).map(describe),
  };
};
const sum = (entries, key) => entries.reduce((total, entry) => total + entry[key], 0);
// The host serves every file as it is (no compression); what a host that
// gzips would send of the same bodies, at the level of the download size.
const gzippedBody = (urlPath) => {
  const name = urlPath.endsWith('/') ? 'index.html' : urlPath.slice(1);
  const file = path.join(webDir, name);
  return fs.existsSync(file) ? zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length : 0;
};
// The host's count of the requests that came before the page's ready (or the
// empty page's load): a check of the page's own count, naming every request
// (the empty page's /favicon.ico has no Resource Timing entry).
const hostBefore = (at) => {
  const before = requests.filter((entry) => entry.at <= at);
  return { bytes: sum(before, 'bytes'), paths: before.map((entry) => `${entry.path} ${kib(entry.bytes)}`) };
};
const firstReadyBytes = [];
const firstReadyGzip = [];
const firstReadyHost = [];
const emptyFirstHost = [];
let firstReadyDetail = null;
const firstReadyMs = [];
const firstImagesMs = [];
const firstBytes = [];
const repeatBytes = [];
const offlineMs = [];
const emptyFirstMs = [];
const emptyFirstBytes = [];
for (let run = 0; run < runs; ++run) {
  // An empty page in a fresh profile of its own, the same way.
  const emptyContext = await launchAppProfile();
  requests = [];
  await emptyContext.pages()[0].goto(`${url}empty/`);
  emptyFirstMs.push(await emptyContext.pages()[0].evaluate(emptyLoaded));
  const emptyLoadedFiles = await emptyContext.pages()[0].evaluate(loadedBeforeReady);
  emptyFirstBytes.push(sum(emptyLoadedFiles.loaded, 'transfer'));
  emptyFirstHost.push(hostBefore(emptyLoadedFiles.at).bytes);
  await emptyContext.close();

  const context = await launchAppProfile();
  await injectStandIn(context);
  const page = context.pages()[0];
  mark = hostBytes();
  requests = [];
  await page.goto(url);
  await page.waitForFunction(() => performance.getEntriesByName('ready', 'mark').length > 0, null, { polling: 5 });
  const beforeReady = await page.evaluate(loadedBeforeReady);
  firstReadyBytes.push(sum(beforeReady.loaded, 'transfer'));
  firstReadyGzip.push(beforeReady.loaded.reduce((total, entry) => total + gzippedBody(entry.path), 0));
  const host = hostBefore(beforeReady.at);
  firstReadyHost.push(host.bytes);
  if (firstReadyDetail === null) {
    firstReadyDetail = `page's entries ${beforeReady.loaded.map((entry) => `${entry.path} ${kib(entry.transfer)}`).join(', ')}`
      + `; open at ready: ${beforeReady.open.map((entry) => entry.path).join(', ') || 'none'}`
      + `; host's requests before ready: ${host.paths.join(', ')}`;
  }
  const marks = await page.evaluate(pageMarks);
  firstReadyMs.push(marks.ready);
  firstImagesMs.push(marks.images);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  // The copy is complete once the worker is active; let the last responses finish.
  await page.waitForTimeout(200);
  firstBytes.push(sinceMark());
  mark = hostBytes();
  await page.goto(url);
  await page.evaluate(pageMarks);
  await page.waitForTimeout(200);
  repeatBytes.push(sinceMark());
  await context.setOffline(true);
  await page.reload();
  offlineMs.push((await page.evaluate(pageMarks)).ready);
  await context.close();
}
const ms = (values) => values.map((value) => value.toFixed(0)).join(' ');
console.log(`app runs: first visit ready (ms) ${ms(firstReadyMs)}, images in ${ms(firstImagesMs)}, empty page ${ms(emptyFirstMs)}; `
  + `KiB until ready ${firstReadyBytes.map(kib).join(' ')} (the host's count ${firstReadyHost.map(kib).join(' ')}), until controlled ${firstBytes.map(kib).join(' ')}, empty page ${emptyFirstBytes.map(kib).join(' ')} (the host's count ${emptyFirstHost.map(kib).join(' ')}); `
  + `repeat ${repeatBytes.map(kib).join(' ')}; offline ready (ms) ${ms(offlineMs)}`);
console.log(`figure: web first visit, ready: ${median(firstReadyMs).toFixed(0)} ms against ${median(emptyFirstMs).toFixed(0)} ms for an empty page (${(median(firstReadyMs) / median(emptyFirstMs)).toFixed(2)} x, goal 2), the images in at ${median(firstImagesMs).toFixed(0)} ms; fresh profiles on disk, median of ${runs}`);
console.log(`first visit, before ready (run 1): ${firstReadyDetail}`);
console.log(`figure: web first visit, bytes loaded until ready (the page's Resource Timing, as this host sends them: no compression): ${kib(median(firstReadyBytes))} KiB, against ${kib(median(emptyFirstBytes))} KiB for an empty page; the same bodies gzipped ${kib(median(firstReadyGzip))} KiB`);
console.log(`figure: web first visit, bytes sent by the host until the service worker controls the page: ${kib(median(firstBytes))} KiB (the page, its images, then the worker's copy)`);
console.log(`figure: web repeat visit: ${kib(median(repeatBytes))} KiB sent by the host up to the page's ready and its images (every file from the service worker's copy)`);
console.log(`figure: web page ready offline: ${median(offlineMs).toFixed(0)} ms from the copy, against ${median(emptyMs).toFixed(0)} ms for an empty page online, median of ${runs}`);

await browser.close();
server.close();
fs.rmSync(emptyDir, { recursive: true, force: true });
