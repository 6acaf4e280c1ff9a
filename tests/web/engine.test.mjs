// The engine compiled to WebAssembly, in Node, against the emulated unit
// compiled to WebAssembly behind the stand-in HID device: the web build's
// catalogue, identification and transfer give the desktop's images, texts
// and result codes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { imageBytes, kHeaderSize, loadWebEngine, newStandInHid } from './common.mjs';

const engine = await loadWebEngine();
const hid = await newStandInHid();

// Plugs a unit, opens it and points the engine's link at it, as the page does.
async function attachUnit(options) {
  const device = await hid.plug({ granted: true, ...options });
  await device.open();
  engine.link.attach(device);
  return device;
}

// Runs one update and collects its reports.
async function update() {
  const reports = [];
  engine.link.onReport = (text, value) => reports.push([text, value]);
  const result = await engine.update();
  engine.link.onReport = () => {};
  return { result, reports };
}

test('the built-in images are checked and ordered as the window orders them', () => {
  assert.deepEqual(engine.catalogue.refused, []);
  assert.deepEqual(engine.catalogue.images.map((image) => [image.file, image.product, image.displayText]), [
    ['rx330ah_fm.dfu', 'RX330A--2018', 'RX330A--2018  V109'],
    ['rx330bh_fm.dfu', 'RX330B--2018', 'RX330B--2018  V109'],
    ['RX330A-2018_fm_v0109.dfu', 'RX330A-2018', 'RX330A-2018  0109'],
    ['RX330B-2018_fm_v0109.dfu', 'RX330B-2018', 'RX330B-2018  0109'],
  ]);
});

test('the texts are the window\'s in both languages', () => {
  const english = engine.texts(true);
  const chinese = engine.texts(false);
  assert.equal(english.title, 'RX330A/B 2018 Updater ');
  assert.equal(english.notConnected, 'Not connnect');
  assert.equal(english.updateFailed, 'Updated failed');
  assert.equal(english.appName, 'TORVANE Fimrware Update Tool  Version: 0.1');
  assert.match(english.guide, /^1\. Open the update software\.\r\n/);
  assert.equal(chinese.loadButton, '更新(U)');
  assert.equal(chinese.updated, '升级完成');
  assert.match(chinese.guide, /4、点击"更新\(U\)"开始固件更新;/);
  for (const texts of [english, chinese])
    assert.match(texts.noWebHid, /Chrome.*Edge.*Opera.*Brave/);
  assert.equal(english.unitBusy, 'In use in another tab; waiting');
  assert.equal(chinese.unitBusy, '正在另一页面中使用, 等待中');
});

test('identification picks the image by product name and firmware date', async (t) => {
  const rows = [
    // product string, BCD date and time bytes, expected entry, display text, may it go
    ['RX330A--2018', [0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0, 0], 0, '202207121354', true],
    // The short-form images carry no stamp, so they count as older than any dated firmware.
    ['RX330B-2018', [0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0, 0], 3, '202207121354', false],
    ['RX330B-2018', [0, 0, 0, 0, 0, 0, 0, 0], 3, '', true],
    ['RX330b-2018', [0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0, 0], -1, '202207121354', false],
    ['RX330B--201z', [0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0, 0], -1, '202207121354', false],
    // A unit whose firmware is newer than the built-in image: shown, not offered.
    ['RX330A--2018', [0x01, 0x01, 0x23, 0x20, 0x00, 0x10, 0, 0], 0, '202301011000', false],
    // No plausible date: the product name alone, and the image may go.
    ['RX330A--2018', [0x00, 0x13, 0x22, 0x20, 0x54, 0x13, 0, 0], 0, '', true],
  ];
  for (const [product, infoBytes, entry, stamp, suitable] of rows) {
    await t.test(`${product} ${stamp || 'no stamp'}`, async () => {
      const device = await attachUnit({ productName: product, productInfo: infoBytes });
      const info = await engine.identify(device.productName);
      assert.equal(info.result, 0);
      assert.equal(info.product, product.replace(/z/g, 'Z'));
      assert.equal(info.stamp, stamp);
      assert.equal(info.entry, entry);
      assert.equal(info.suitable, suitable);
      if (!suitable && entry >= 0) assert.equal(await engine.update(), 3); // refused, nothing sent
      hid.unplug(device);
    });
  }
});

test('a whole image goes to the unit byte for byte', async () => {
  const device = await attachUnit({ productName: 'RX330A--2018' });
  await engine.identify(device.productName);
  const { result, reports } = await update();
  assert.equal(result, 0);
  const loading = reports.filter(([text]) => text === 'loading');
  assert.equal(loading.length, 128);
  assert.deepEqual(loading.at(-1), ['loading', 100]);
  assert.deepEqual(reports.at(-1), ['ok', 0]);
  assert.deepEqual(reports[0], ['start', 0]);
  assert.ok(device.applicationWhole());
  assert.equal(device.violations(), 0);
  assert.deepEqual(device.application(), imageBytes('rx330ah_fm.dfu').subarray(kHeaderSize));
  hid.unplug(device);
});

test('a short-header image of the other model goes whole too', async () => {
  const device = await attachUnit({ productName: 'RX330B-2018', productInfo: [0, 0, 0, 0, 0, 0, 0, 0] });
  await engine.identify(device.productName);
  const { result, reports } = await update();
  assert.equal(result, 0);
  assert.equal(reports.filter(([text]) => text === 'loading').length, 108);
  assert.deepEqual(device.application(), imageBytes('RX330B-2018_fm_v0109.dfu').subarray(kHeaderSize));
  hid.unplug(device);
});

test('a failing unit ends the transfer with the desktop\'s result code and text', async (t) => {
  const rows = [
    // name, unit options, result code, final report text, blocks reported
    ['silent unit', { silent: true }, -3, 'usb device no ack!', 0],
    ['refused end check', { refuseEndCheck: true }, -5, 'firmware updat fail', 128],
    ['unplugged after block 40', { unplugAfterBlock: 40 }, -1, 'usb driver err, write!', 41],
  ];
  for (const [name, options, code, text, blocks] of rows) {
    await t.test(name, async () => {
      const device = await attachUnit({ productName: 'RX330A--2018', ...options });
      await engine.identify(device.productName);
      const started = performance.now();
      const { result, reports } = await update();
      const elapsedMs = performance.now() - started;
      assert.equal(result, code);
      assert.deepEqual(reports.at(-1), [text, code]);
      assert.equal(reports.filter(([t]) => t === 'loading').length, blocks);
      // A silent unit is given up after the start request's 100 polls of 10 ms, not at once.
      if (options.silent) assert.ok(elapsedMs >= 900, `gave up after ${elapsedMs} ms`);
      if (options.refuseEndCheck) assert.equal(device.endRequests(), 1);
      hid.unplug(device);
    });
  }
});
