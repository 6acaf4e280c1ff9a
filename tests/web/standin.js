// A stand-in for navigator.hid: one or more RX330 units in update mode, each
// answered by the emulated unit compiled to WebAssembly (build/web-sim/). The
// browser tests inject it before the page's script runs; the Node tests call
// it directly. It behaves as Chromium's WebHID does where the updater relies
// on it: devices granted before come from getDevices(), requestDevice() needs
// a filter, sendReport() resolves once the report has left, replies arrive as
// "inputreport" events, "connect"/"disconnect" events on the HID object, and
// every call on an unplugged device rejects.
//
// Knobs per unit: productName, pacingMs (at most one report per pacingMs each
// way, as an interrupt endpoint polled at that interval), unplugAfterBlock
// (the unit leaves the bus right after acknowledging that block, 0-based),
// productInfo (the 8 BCD date and time bytes of its product information),
// silent (no reply to the start of a transfer), refuseEndCheck (the unit
// answers the end check with "no valid application"), granted (already
// allowed for this origin), present (attached before the page loaded: no
// connect event), denyOpen (open() is refused as Chromium refuses a hidraw
// node the user may not read and write; settable later too).
(function () {
  'use strict';
  const kVendorId = 0x0250;
  const kProductId = 0x0250;
  const kPacketSize = 64;
  const kCmdLoadStart = 0x55;

  // Waits without the 4 ms clamp that nested setTimeout calls get.
  function delay(ms) {
    if (ms <= 0) return Promise.resolve();
    if (globalThis.scheduler && typeof globalThis.scheduler.postTask === 'function')
      return globalThis.scheduler.postTask(() => {}, { delay: ms });
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  function notFound(message) {
    return new DOMException(message, 'NotFoundError');
  }

  class Sim {
    constructor(module) {
      this.m = module;
      this.request = module._malloc(kPacketSize);
      this.reply = module._malloc(kPacketSize);
    }
    newUnit() { return this.m._sim_unit_new(); }
    fault(unit, name, value) {
      const rc = this.m.ccall('sim_unit_fault', 'number', ['number', 'string', 'number'], [unit, name, value]);
      if (rc !== 0) throw new Error('unknown fault ' + name);
    }
    receive(unit, bytes) {
      this.m.HEAPU8.set(bytes, this.request);
      const block = this.m._sim_unit_receive(unit, this.request, bytes.length, this.reply);
      if (block === -2) return null;
      return { bytes: this.m.HEAPU8.slice(this.reply, this.reply + kPacketSize), block };
    }
    application(unit) {
      const length = this.m._sim_unit_application_length(unit);
      const at = this.m._malloc(Math.max(length, 1));
      this.m._sim_unit_copy_application(unit, at);
      const copy = this.m.HEAPU8.slice(at, at + length);
      this.m._free(at);
      return copy;
    }
    setProductInfo(unit, bytes) {
      this.m.HEAPU8.set(bytes, this.request);
      this.m._sim_unit_set_product_info(unit, this.request);
    }
    whole(unit) { return this.m._sim_unit_application_whole(unit) === 1; }
    violations(unit) { return this.m._sim_unit_violations(unit); }
    endRequests(unit) { return this.m._sim_unit_end_requests(unit); }
  }

  class StandInDevice extends EventTarget {
    constructor(hid, sim, options) {
      super();
      this.hid = hid;
      this.sim = sim;
      this.unit = sim.newUnit();
      this.vendorId = kVendorId;
      this.productId = kProductId;
      this.productName = options.productName || 'RX330A--2018';
      this.collections = [{ usagePage: 0xff00, usage: 1, inputReports: [{ reportId: 0 }], outputReports: [{ reportId: 0 }] }];
      this.opened = false;
      this.attached = true;
      this.pacingMs = options.pacingMs || 0;
      this.unplugAfterBlock = options.unplugAfterBlock;
      this.denyOpen = Boolean(options.denyOpen);
      this.gridStartMs = performance.now();
      this.nextOutMs = 0;
      this.nextInMs = 0;
      this.reportsOut = 0;
      this.reportsIn = 0;
      this.oninputreport = null;
      if (options.productInfo) sim.setProductInfo(this.unit, options.productInfo);
      if (options.silent) sim.fault(this.unit, 'silentCommand', kCmdLoadStart);
      if (options.refuseEndCheck) sim.fault(this.unit, 'endAppValid', 0);
    }

    // The first frame boundary at or after `timeMs`: the endpoint is served
    // once per frame on a fixed grid, so a report handed over late in a
    // frame still leaves at the next boundary, as on the bus.
    frameAt(timeMs) {
      const frames = Math.ceil((timeMs - this.gridStartMs) / this.pacingMs - 1e-6);
      return this.gridStartMs + Math.max(0, frames) * this.pacingMs;
    }

    async open() {
      if (!this.attached || this.denyOpen) throw new DOMException('Failed to open the device.', 'NotAllowedError');
      this.opened = true;
    }

    async close() { this.opened = false; }

    async forget() { this.hid.forget(this); }

    async sendReport(reportId, data) {
      if (!this.attached || !this.opened)
        throw new DOMException('Failed to write the report.', 'NotAllowedError');
      if (reportId !== 0) throw new TypeError('the unit has no numbered reports');
      const bytes = ArrayBuffer.isView(data)
        ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice()
        : new Uint8Array(data).slice();
      if (this.pacingMs > 0) {
        const now = performance.now();
        const leaves = this.frameAt(Math.max(now, this.nextOutMs));
        this.nextOutMs = leaves + this.pacingMs;
        await delay(leaves - now);
        if (!this.attached) throw new DOMException('Failed to write the report.', 'NotAllowedError');
      }
      ++this.reportsOut;
      const reply = this.sim.receive(this.unit, bytes);
      if (reply) this.deliver(reply);
    }

    async deliver(reply) {
      if (this.pacingMs > 0) {
        const now = performance.now();
        const arrives = this.frameAt(Math.max(now + this.pacingMs, this.nextInMs));
        this.nextInMs = arrives + this.pacingMs;
        await delay(arrives - now);
      } else {
        await Promise.resolve();
      }
      if (!this.attached || !this.opened) return;
      ++this.reportsIn;
      const event = new Event('inputreport');
      event.device = this;
      event.reportId = 0;
      event.data = new DataView(reply.bytes.buffer);
      this.dispatchEvent(event);
      if (typeof this.oninputreport === 'function') this.oninputreport(event);
      if (this.unplugAfterBlock !== undefined && reply.block === this.unplugAfterBlock) this.hid.unplug(this);
    }

    // What the unit received and checked, for the tests.
    application() { return this.sim.application(this.unit); }
    applicationWhole() { return this.sim.whole(this.unit); }
    violations() { return this.sim.violations(this.unit); }
    endRequests() { return this.sim.endRequests(this.unit); }
  }

  class StandInHid extends EventTarget {
    constructor(simReady) {
      super();
      this.simReady = simReady;
      this.devices = [];
      this.granted = new Set();
      this.chooserPicks = []; // units the device chooser would offer, in order
      this.requests = [];     // filters of every requestDevice call
      this.onconnect = null;
      this.ondisconnect = null;
    }

    // Attaches a unit; returns its device object.
    async plug(options = {}) {
      const device = new StandInDevice(this, await this.simReady, options);
      this.devices.push(device);
      if (options.granted) this.granted.add(device);
      else this.chooserPicks.push(device);
      // A unit attached before the page loaded fires no event (present).
      if (this.granted.has(device) && !options.present) this.fire('connect', device);
      return device;
    }

    unplug(device) {
      if (!device.attached) return;
      device.attached = false;
      device.opened = false;
      this.devices = this.devices.filter((d) => d !== device);
      if (this.granted.has(device)) this.fire('disconnect', device);
    }

    forget(device) { this.granted.delete(device); }

    fire(type, device) {
      const event = new Event(type);
      event.device = device;
      this.dispatchEvent(event);
      const handler = type === 'connect' ? this.onconnect : this.ondisconnect;
      if (typeof handler === 'function') handler(event);
    }

    async getDevices() {
      await this.simReady;
      return this.devices.filter((d) => this.granted.has(d));
    }

    async requestDevice(options) {
      if (!options || !Array.isArray(options.filters))
        throw new TypeError("Failed to execute 'requestDevice' on 'HID': required member filters is undefined.");
      this.requests.push(options.filters);
      await this.simReady;
      const fits = (d) => options.filters.some((f) =>
        (f.vendorId === undefined || f.vendorId === d.vendorId) && (f.productId === undefined || f.productId === d.productId));
      const pick = this.chooserPicks.find((d) => d.attached && fits(d));
      if (!pick) return []; // the user closed the chooser without a choice
      this.chooserPicks = this.chooserPicks.filter((d) => d !== pick);
      this.granted.add(pick);
      return [pick];
    }
  }

  // Replaces navigator.hid (in a page, before its script runs). loadSim gives
  // the emulated unit's module; by default it is imported from /sim/.
  function install(options = {}) {
    const loadSim = options.loadSim || (async () => {
      const factory = (await import('/sim/websim.mjs')).default;
      return factory();
    });
    const hid = new StandInHid(loadSim().then((module) => new Sim(module)));
    Object.defineProperty(Navigator.prototype, 'hid', { configurable: true, get: () => hid });
    return hid;
  }

  globalThis.RxStandIn = { install, StandInHid, Sim };
})();
