// The web updater with a unit whose product information comes late, in
// Debian's headless Chromium through the tests' stand-in HID device: for a
// unit that answers in time, one 500 ms late and one 5 s late (later than
// the page's looks), the page's "ready" mark and the moment its device line
// first shows a firmware date (ms from the start of the navigation, as the
// page's clock has them), over RUNS loads each in a fresh context.
//
//   node bench/web/bench_lateunit.mjs [RUNS]     (after scripts/build-web)
import { launchChromium, openPage, startTestServer } from '../../tests/web/browser.mjs';

const runs = Number(process.argv[2] || 5);
const cases = [
  ['in time', {}],
  ['500 ms late', { late: { command: 0x05, ms: 500 } }],
  ['5 s late', { late: { command: 0x05, ms: 5000 } }],
];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const browser = await launchChromium();
const { server, url } = await startTestServer();
try {
  console.log(`bench_lateunit: ${runs} loads each (ms from the navigation's start)`);
  for (const [what, knobs] of cases) {
    const ready = [];
    const dated = [];
    for (let run = 0; run < runs; run++) {
      const { context, page } = await openPage(browser, url, {
        units: [{ productName: 'RX330A--2018', granted: true, pacingMs: 1, ...knobs }],
      });
      await page.waitForFunction(() => document.body.dataset.ready === '1');
      // The date, watched from the page itself until 2 s after ready.
      const times = await page.evaluate(() => new Promise((resolve) => {
        const readyAt = performance.getEntriesByName('ready', 'mark')[0].startTime;
        const line = document.getElementById('label_5');
        const look = () => {
          if (/ \d{12}$/.test(line.textContent)) resolve({ readyAt, datedAt: performance.now() });
          else if (performance.now() > readyAt + 2000) resolve({ readyAt, datedAt: -1 });
          else setTimeout(look, 5);
        };
        look();
      }));
      ready.push(times.readyAt);
      dated.push(times.datedAt);
      await context.close();
    }
    const shown = dated.every((at) => at >= 0) ? `median ${median(dated).toFixed(0)}` : `not shown in ${dated.filter((at) => at < 0).length} of ${runs}`;
    console.log(`${what.padEnd(12)} ready median ${median(ready).toFixed(0)} (${Math.min(...ready).toFixed(0)}-${Math.max(...ready).toFixed(0)}), date ${shown}`);
  }
} finally {
  await browser.close();
  server.close();
}
