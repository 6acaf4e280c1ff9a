// The engine compiled to WebAssembly, in Node, against the emulated unit
// compiled to WebAssembly behind the stand-in HID device: the web build's
// catalogue (from its images file, taken only whole and as built),
// identification and transfer give the desktop's images, texts and result
// codes.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { imageBytes, kHeaderSize, loadWebEngine, newStandInHid, top, webDir } from './common.mjs';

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

test('the images file is taken only whole and as this build wrote it, else no image at all', async (t) => {
  const built = fs.readFileSync(path.join(webDir, 'images.bin'));
  // The file holds the images in file-name order: the two 110668-byte ones, then the two 131148-byte ones.
  const [a2018, b2018, ah, bh] = [0, 110668, 221336, 352484];
  const changed = (change) => {
    const copy = Buffer.from(built);
    change(copy);
    return copy;
  };
  const errorPage = Buffer.from('<!DOCTYPE html><title>404 Not Found</title>\n');
  const rows = [
    // name, bytes, the problem the engine names
    ['empty', Buffer.alloc(0), `images.bin: 0 bytes, this build's has ${built.length}`],
    ['cut by one byte', built.subarray(0, built.length - 1), `images.bin: ${built.length - 1} bytes, this build's has ${built.length}`],
    ['one byte too many', Buffer.concat([built, Buffer.from([0])]), `images.bin: ${built.length + 1} bytes, this build's has ${built.length}`],
    ['a host\'s error page', errorPage, `images.bin: ${errorPage.length} bytes, this build's has ${built.length}`],
    ['a byte of the last image\'s payload changed', changed((copy) => { copy[bh + 1000] ^= 0x01; }), 'images.bin: rx330bh_fm.dfu: bad CRC'],
    ['a CRC word changed', changed((copy) => { copy[a2018] ^= 0x80; }), 'images.bin: RX330A-2018_fm_v0109.dfu is not this build\'s image'],
    // Another build's file of the same length: each image whole and sound, but not where this build put it.
    ['two images swapped', Buffer.concat([built.subarray(a2018, b2018), built.subarray(b2018, ah), built.subarray(bh), built.subarray(ah, bh)]),
      'images.bin: rx330ah_fm.dfu is not this build\'s image'],
  ];
  const engine = await loadWebEngine({ images: false });
  for (const [name, bytes, problem] of rows) {
    await t.test(name, async () => {
      // Each in place of a catalogue that was whole.
      assert.equal((await engine.loadImages(built)).images.length, 4);
      const answer = await engine.loadImages(new Uint8Array(bytes));
      assert.equal(answer.loaded, false);
      assert.equal(answer.problem, problem);
      assert.deepEqual(answer.images, []);
      assert.deepEqual(engine.catalogue.images, []);
      // No unit gets an image, and Update sends nothing.
      const device = await hid.plug({ granted: true, productName: 'RX330A--2018' });
      await device.open();
      engine.link.attach(device);
      const info = await engine.identify(device.productName);
      assert.deepEqual([info.entry, info.suitable], [-1, false]);
      assert.equal(await engine.update(), engine.catalogue.results.noImageForUnit);
      assert.equal(device.application().length, 0);
      hid.unplug(device);
    });
  }
  // The image whose check failed is named with the catalogue's verdict.
  assert.deepEqual((await engine.loadImages(new Uint8Array(rows[4][1]))).refused, [{ file: 'rx330bh_fm.dfu', verdict: 'bad CRC' }]);
});

test('a unit identified before the images came gets its image once they are in', async () => {
  const engine = await loadWebEngine({ images: false });
  const device = await hid.plug({ granted: true, productName: 'RX330B--2018' });
  await device.open();
  engine.link.attach(device);
  assert.deepEqual(engine.catalogue.images, []);
  assert.equal((await engine.identify(device.productName)).entry, -1);
  assert.deepEqual(engine.choice(), { entry: -1, displayText: '', suitable: false });
  // The images arrive while an identification waits on the unit: taken once it has ended.
  const identifying = engine.identify(device.productName);
  const loading = engine.loadImages(fs.readFileSync(path.join(webDir, 'images.bin')));
  const info = await identifying;
  assert.equal(info.entry, -1);
  assert.equal((await loading).loaded, true);
  assert.deepEqual(engine.choice(), { entry: 1, displayText: 'RX330B--2018  V109', suitable: true });
  assert.equal(await engine.update(), 0);
  assert.deepEqual(device.application(), imageBytes('rx330bh_fm.dfu').subarray(kHeaderSize));
  hid.unplug(device);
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
  // The page's description: index.html carries the English one for a reader that runs no script.
  const page = fs.readFileSync(path.join(top, 'web/index.html'), 'utf8');
  assert.equal(/<meta name="description" content="([^"]*)">/.exec(page)?.[1], english.description);
  assert.equal(chinese.description, '在浏览器中通过USB更新RX330A和RX330B设备的固件。');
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
      // Refused, nothing sent.
      if (!suitable && entry >= 0) assert.equal(await engine.update(), engine.catalogue.results.imageRefused);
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
