'use strict';
// One product-information exchange (command 0x05) with the first granted
// unit: a 64-byte packet whose bytes 60..63 carry the word CRC of bytes 0..59.
const kVendorId = 0x0250;
const kProductId = 0x0250;
const kPacketSize = 64;
const kCrcOffset = 60;
const kCmdProductInfo = 0x05;
const kInfoDateOffset = 8;   // day, month, year low, year high (BCD)
const kInfoTimeOffset = 12;  // minute, hour (BCD)
const kInfoAltTimeOffset = 14; // used when bytes 12 and 13 are both zero
const kReplyTimeoutMs = 2000;

// CRC-32/MPEG-2 over little-endian 32-bit words, each fed most significant byte first.
function crc32Words(bytes, wordCount) {
  let reg = 0xFFFFFFFF;
  for (let w = 0; w < wordCount; ++w) {
    const at = 4 * w;
    reg = (reg ^ (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24))) >>> 0;
    for (let bit = 0; bit < 32; ++bit)
      reg = (reg & 0x80000000) ? ((reg << 1) ^ 0x04C11DB7) >>> 0 : (reg << 1) >>> 0;
  }
  return reg;
}

function putCrc(packet) {
  const crc = crc32Words(packet, kCrcOffset / 4);
  for (let i = 0; i < 4; ++i) packet[kCrcOffset + i] = (crc >>> (8 * i)) & 0xFF;
}

function crcOk(packet) {
  const crc = crc32Words(packet, kCrcOffset / 4);
  for (let i = 0; i < 4; ++i)
    if (packet[kCrcOffset + i] !== ((crc >>> (8 * i)) & 0xFF)) return false;
  return true;
}

const hex2 = (v) => v.toString(16).padStart(2, '0');

function exchange(device, request) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { device.removeEventListener('inputreport', onReport); reject(new Error('no reply')); }, kReplyTimeoutMs);
    function onReport(event) {
      clearTimeout(timer);
      device.removeEventListener('inputreport', onReport);
      resolve(new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength));
    }
    device.addEventListener('inputreport', onReport);
    device.sendReport(0, request).catch((error) => { clearTimeout(timer); reject(error); });
  });
}

async function probe() {
  const status = document.getElementById('label_result');
  const devices = (await navigator.hid.getDevices())
    .filter((d) => d.vendorId === kVendorId && d.productId === kProductId);
  if (devices.length === 0) { status.textContent = 'no granted unit'; return; }
  const device = devices[0];
  await device.open();
  const request = new Uint8Array(kPacketSize);
  request[0] = kCmdProductInfo;
  putCrc(request);
  const reply = await exchange(device, request);
  if (reply.length !== kPacketSize || !crcOk(reply) || reply[0] !== kCmdProductInfo) {
    status.textContent = 'bad reply';
    return;
  }
  const d = reply.subarray(kInfoDateOffset, kInfoDateOffset + 4);
  let t = reply.subarray(kInfoTimeOffset, kInfoTimeOffset + 2);
  if (t[0] === 0 && t[1] === 0) t = reply.subarray(kInfoAltTimeOffset, kInfoAltTimeOffset + 2);
  document.getElementById('label_5').textContent = device.productName;
  document.getElementById('label_3').textContent =
    `${hex2(d[3])}${hex2(d[2])}${hex2(d[1])}${hex2(d[0])}${hex2(t[1])}${hex2(t[0])}`;
  status.textContent = 'exchanged';
}

if (!('hid' in navigator)) {
  document.getElementById('noWebHid').hidden = false;
  document.body.dataset.ready = '1';
} else {
  document.body.dataset.ready = '1';
  probe().catch((error) => { document.getElementById('label_result').textContent = `error: ${error.message}`; });
}
