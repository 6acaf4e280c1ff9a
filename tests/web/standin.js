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
// answers the end check with "no valid application"), badCrcCommand (its
// reply to that command carries a wrong CRC), late ({ command, ms,
// untilRequest }: the unit answers requests with that command ms late and,
// with untilRequest, not before the host's next request), granted (already
// allowed for this origin), present (attached before the page loaded: no
// connect event), denyOpen (open() is refused as Chromium refuses a hidraw
// node the user may not read and write; settable later too), shared (a name: the unit lives in a shared worker, so the
// pages of one origin, each with its own device object, talk to the same
// unit, and every page that has it open gets every input report, as every
// opener of a hidraw node does).
//
// The unit's replies leave in the order it made them, through one interrupt
// IN endpoint: a reply held back holds back every later one, and a reply is
// handed over only while the device is open (a closed device is not polled:
// the unit keeps the reply for the next opening).
(function () {
  'use strict';
  const kVendorId = 0x0250;
  const kProductId = 0x0250;
  const kPacketSize = 64;
  const kCmdLoadStart = 0x55;
  const kCommandOffset = 0;

  // Waits without the 4 ms clamp that nested setTimeout calls get.
  function delay(ms) {
    if (ms <= 0) return Promise.resolve();
    if (globalThis.scheduler && typeof globalThis.scheduler.postTask === 'function')
      return globalThis.scheduler.postTask(() => {}, { delay: ms });
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // One waiter list: wait() resolves at the next wakeAll().
  class Waiters {
    constructor() { this.list = []; }
    wait() { return new Promise((resolve) => this.list.push(resolve)); }
    wakeAll() {
      const list = this.list;
      this.list = [];
      list.forEach((resolve) => resolve());
    }
  }

  // The replies on their way to the host, oldest first (see above). The
  // endpoint gives pacingMs, frameAt(), isOpen(), isAttached(), the Waiters
  // `openings` (woken on open and on unplug) and handOver(reply).
  class ReplyLine {
    constructor(endpoint) {
      this.endpoint = endpoint;
      this.tail = Promise.resolve();
      this.lastMs = 0;  // when the newest reply in the line is handed over
      this.owed = 0;    // replies made and not yet handed over
      this.requests = new Waiters();
    }

    // A request reached the unit: it releases the replies held for one.
    requestCame() { this.requests.wakeAll(); }

    // `hold`: { ms, untilRequest } (see holdFor).
    push(reply, hold) {
      const endpoint = this.endpoint;
      const now = performance.now();
      const holdMs = hold.ms;
      const requested = hold.untilRequest ? this.requests.wait() : null;
      let arrives;
      if (endpoint.pacingMs > 0) {
        // The first frame after the one the unit filled its endpoint in.
        arrives = endpoint.frameAt(Math.max(now + holdMs + endpoint.pacingMs, this.lastMs + endpoint.pacingMs));
      } else {
        arrives = Math.max(now + holdMs, this.lastMs);
      }
      this.lastMs = arrives;
      ++this.owed;
      this.tail = this.tail.then(async () => {
        await delay(arrives - performance.now());
        if (requested) await requested;
        while (endpoint.isAttached() && !endpoint.isOpen()) await endpoint.openings.wait();
        --this.owed;
        if (endpoint.isAttached()) endpoint.handOver(reply);
      });
    }
  }

  // How the unit holds its reply to `request` (the 64 packet bytes): ms
  // late, and with late.untilRequest also until the host sends its next
  // request (whatever the host's speed, the reply then comes after it gave up).
  function holdFor(late, request) {
    if (!late || request[kCommandOffset] !== late.command) return { ms: 0, untilRequest: false };
    return { ms: late.ms, untilRequest: Boolean(late.untilRequest) };
  }

  // The knobs of the emulated unit itself.
  function applyFaults(sim, unit, options) {
    if (options.productInfo) sim.setProductInfo(unit, options.productInfo);
    if (options.silent) sim.fault(unit, 'silentCommand', kCmdLoadStart);
    if (options.refuseEndCheck) sim.fault(unit, 'endAppValid', 0);
    if (options.badCrcCommand !== undefined) sim.fault(unit, 'badCrcCommand', options.badCrcCommand);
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

  function dispatchInputReport(device, bytes) {
    const event = new Event('inputreport');
    event.device = device;
    event.reportId = 0;
    event.data = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    device.dispatchEvent(event);
    if (typeof device.oninputreport === 'function') device.oninputreport(event);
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
      this.reportsOut = 0;
      this.reportsIn = 0;
      this.oninputreport = null;
      this.late = options.late;
      this.requestsBeforeReply = 0; // see SharedStandInDevice.requestsBeforeReply
      this.openings = new Waiters();
      this.replies = new ReplyLine(this);
      applyFaults(sim, this.unit, options);
    }

    isOpen() { return this.opened; }
    isAttached() { return this.attached; }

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
      this.openings.wakeAll();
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
      if (this.replies.owed > 0) ++this.requestsBeforeReply;
      this.replies.requestCame();
      const reply = this.sim.receive(this.unit, bytes);
      if (reply) this.replies.push(reply, holdFor(this.late, bytes));
    }

    handOver(reply) {
      ++this.reportsIn;
      dispatchInputReport(this, reply.bytes);
      if (this.unplugAfterBlock !== undefined && reply.block === this.unplugAfterBlock) this.hid.unplug(this);
    }

    // What the unit received and checked, for the tests.
    application() { return this.sim.application(this.unit); }
    applicationWhole() { return this.sim.whole(this.unit); }
    violations() { return this.sim.violations(this.unit); }
    endRequests() { return this.sim.endRequests(this.unit); }
  }

  // A unit of the shared worker as one page sees it: a device object of its
  // own, as each page of an origin gets its own HIDDevice for one unit.
  class SharedStandInDevice extends EventTarget {
    constructor(hid, name, options) {
      super();
      this.hid = hid;
      this.name = name;
      this.vendorId = kVendorId;
      this.productId = kProductId;
      this.productName = options.productName || 'RX330A--2018';
      this.collections = [{ usagePage: 0xff00, usage: 1, inputReports: [{ reportId: 0 }], outputReports: [{ reportId: 0 }] }];
      this.opened = false;
      this.attached = true;
      this.reportsOut = 0;
      this.oninputreport = null;
    }

    async open() {
      if (!this.attached) throw new DOMException('Failed to open the device.', 'NotAllowedError');
      await this.hid.worker.call({ op: 'open', name: this.name });
      this.opened = true;
    }

    async close() {
      this.opened = false;
      await this.hid.worker.call({ op: 'close', name: this.name });
    }

    async forget() { this.hid.forget(this); }

    async sendReport(reportId, data) {
      if (!this.attached || !this.opened)
        throw new DOMException('Failed to write the report.', 'NotAllowedError');
      if (reportId !== 0) throw new TypeError('the unit has no numbered reports');
      const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice();
      ++this.reportsOut;
      await this.hid.worker.call({ op: 'send', name: this.name, bytes });
    }

    // Changes the late knob (see above) from now on.
    setLate(late) { return this.hid.worker.call({ op: 'late', name: this.name, late }); }

    // What the unit received and checked, and the requests it had from this page.
    query(what) { return this.hid.worker.call({ op: 'query', name: this.name, what }); }
    application() { return this.query('application'); }
    applicationWhole() { return this.query('whole'); }
    violations() { return this.query('violations'); }
    requestsFromHere() { return this.query('requestsFromHere'); }
    requestsInAll() { return this.query('requestsInAll'); }
    // Requests that came while the unit still owed a reply to an earlier one:
    // its answer was not waited for.
    requestsBeforeReply() { return this.query('requestsBeforeReply'); }
  }

  // The page's end of the shared worker that holds the shared units.
  class SharedUnitsLink {
    constructor(hid, url) {
      this.calls = new Map();
      this.nextId = 1;
      this.worker = new SharedWorker(url, { name: 'rx-standin' });
      this.worker.port.onmessage = ({ data }) => {
        if (data.op === 'done') {
          this.calls.get(data.id)(data.value);
          this.calls.delete(data.id);
        } else if (data.op === 'input') {
          const device = hid.devices.find((d) => d.name === data.name);
          if (device && device.opened) dispatchInputReport(device, data.bytes);
        }
      };
      this.worker.port.start();
    }

    call(message) {
      const id = this.nextId++;
      return new Promise((resolve) => {
        this.calls.set(id, resolve);
        this.worker.port.postMessage({ ...message, id });
      });
    }
  }

  // The worker's side: the shared units by name, each with the pages that
  // have it open and the requests each page sent it.
  function serveSharedUnits(scope, loadSim) {
    const simReady = loadSim().then((module) => new Sim(module));
    const units = new Map();
    const unitFor = async (name, options) => {
      if (!units.has(name)) {
        const sim = await simReady;
        const unit = { sim, handle: sim.newUnit(), late: options.late, openPorts: new Set(), requests: new Map(),
          requestsBeforeReply: 0 };
        applyFaults(sim, unit.handle, options);
        unit.endpoint = {
          pacingMs: 0,
          openings: new Waiters(),
          isOpen: () => unit.openPorts.size > 0,
          isAttached: () => true,
          handOver: (reply) => unit.openPorts.forEach((port) => port.postMessage({ op: 'input', name, bytes: reply.bytes })),
        };
        unit.replies = new ReplyLine(unit.endpoint);
        units.set(name, unit);
      }
      return units.get(name);
    };
    const handle = async (port, message) => {
      const unit = await unitFor(message.name, message.options || {});
      switch (message.op) {
      case 'plug': return true;
      case 'open':
        unit.openPorts.add(port);
        unit.endpoint.openings.wakeAll();
        return true;
      case 'close':
        unit.openPorts.delete(port);
        return true;
      case 'send': {
        unit.requests.set(port, (unit.requests.get(port) || 0) + 1);
        if (unit.replies.owed > 0) ++unit.requestsBeforeReply;
        unit.replies.requestCame();
        const reply = unit.sim.receive(unit.handle, message.bytes);
        if (reply) unit.replies.push(reply, holdFor(unit.late, message.bytes));
        return true;
      }
      case 'late':
        unit.late = message.late;
        return true;
      case 'query':
        if (message.what === 'application') return unit.sim.application(unit.handle);
        if (message.what === 'whole') return unit.sim.whole(unit.handle);
        if (message.what === 'violations') return unit.sim.violations(unit.handle);
        if (message.what === 'requestsFromHere') return unit.requests.get(port) || 0;
        if (message.what === 'requestsInAll') return [...unit.requests.values()].reduce((a, b) => a + b, 0);
        if (message.what === 'requestsBeforeReply') return unit.requestsBeforeReply;
        throw new Error('unknown query ' + message.what);
      default: throw new Error('unknown operation ' + message.op);
      }
    };
    scope.onconnect = (event) => {
      const port = event.ports[0];
      // One message at a time per page, in order, as one USB connection.
      let queue = Promise.resolve();
      port.onmessage = ({ data }) => {
        queue = queue.then(() => handle(port, data)).then((value) => port.postMessage({ op: 'done', id: data.id, value }));
      };
    };
  }

  class StandInHid extends EventTarget {
    constructor(simReady) {
      super();
      this.simReady = simReady;
      this.devices = [];
      this.granted = new Set();
      this.chooserPicks = []; // units the device chooser would offer, in order
      this.requests = [];     // filters of every requestDevice call
      this.plugging = [];     // every plug(), settled or not
      this.onconnect = null;
      this.ondisconnect = null;
    }

    // Attaches a unit; returns its device object. getDevices() answers once
    // every unit plugged before it was called is attached.
    plug(options = {}) {
      const plugged = this.plugNow(options);
      this.plugging.push(plugged.catch(() => {}));
      return plugged;
    }

    async plugNow(options) {
      let device;
      if (options.shared) {
        await this.worker.call({ op: 'plug', name: options.shared, options });
        device = new SharedStandInDevice(this, options.shared, options);
      } else {
        device = new StandInDevice(this, await this.simReady, options);
      }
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
      if (device.openings) device.openings.wakeAll();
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
      await Promise.all(this.plugging);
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

  async function loadServedSim() {
    const factory = (await import('/sim/websim.mjs')).default;
    return factory();
  }

  // Replaces navigator.hid (in a page, before its script runs). loadSim gives
  // the emulated unit's module; by default it is imported from /sim/. Shared
  // units live in a shared worker running this file from workerUrl.
  function install(options = {}) {
    const loadSim = options.loadSim || loadServedSim;
    const hid = new StandInHid(loadSim().then((module) => new Sim(module)));
    const workerUrl = options.workerUrl || '/standin/standin.js';
    // Started with the first shared unit only.
    Object.defineProperty(hid, 'worker', { configurable: true, get() {
      const link = new SharedUnitsLink(hid, workerUrl);
      Object.defineProperty(hid, 'worker', { value: link });
      return link;
    } });
    Object.defineProperty(Navigator.prototype, 'hid', { configurable: true, get: () => hid });
    return hid;
  }

  if (typeof SharedWorkerGlobalScope !== 'undefined' && globalThis instanceof SharedWorkerGlobalScope)
    serveSharedUnits(globalThis, loadServedSim);
  else
    globalThis.RxStandIn = { install, StandInHid, Sim };
})();
