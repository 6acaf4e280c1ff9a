// ---- The page (appended to the Emscripten module: one script for the page) ----
//
// HidLink is the WebHID side of the engine's transport (webhidtransport.cpp);
// startPage() is the updater window as a page. The engine runs one call at a
// time; the page never starts a second one while one is running.

// Waits without the 4 ms floor that nested setTimeout calls get, so the
// engine's 1, 2 and 10 ms pauses keep their lengths.
function pauseMs(ms) {
  if (ms <= 0) return Promise.resolve();
  if (globalThis.scheduler && typeof globalThis.scheduler.postTask === 'function')
    return globalThis.scheduler.postTask(() => {}, { delay: ms });
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The engine takes every waiting report before each request (reads that do
// not wait, at most maxWaiting of them); the queue holds no more, as hidraw
// keeps no more per opening, so that nothing stale outlives that drain. A
// device open in this page gets the reports of every exchange with the unit,
// another tab's too (see unitLockName).
export class HidLink {
  constructor() {
    this.device = null;
    this.queue = [];      // input reports not yet taken, oldest first
    this.maxWaiting = 64; // set from the engine's export by loadEngine
    this.wake = null;     // resolves a waitForReport in progress
    this.lost = true;
    this.onReport = () => {};
    this.onError = () => {};
    this.onInputReport = (event) => {
      const data = event.data;
      // A full queue loses its oldest report: the newest may answer the request running.
      if (this.queue.length >= this.maxWaiting) this.queue.shift();
      this.queue.push(new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)));
      this.notify();
    };
  }

  // Follows `device` (opened by the caller) from now on.
  attach(device) {
    this.detach();
    this.device = device;
    this.queue = [];
    this.lost = false;
    device.addEventListener('inputreport', this.onInputReport);
  }

  // The device has gone: every read and write fails from now on.
  detach() {
    if (this.device) this.device.removeEventListener('inputreport', this.onInputReport);
    this.device = null;
    this.lost = true;
    this.queue = [];
    this.notify();
  }

  notify() {
    if (this.wake) {
      const wake = this.wake;
      this.wake = null;
      wake();
    }
  }

  async write(report) {
    const device = this.device;
    if (this.lost || !device) return -1;
    try {
      // report[0] is the report id (0: the unit's reports are unnumbered).
      await device.sendReport(report[0], report.subarray(1));
      return report.length;
    } catch (error) {
      this.onError(error);
      return -1;
    }
  }

  take(into) {
    if (this.lost) return -1;
    const report = this.queue.shift();
    if (!report) return 0;
    const length = Math.min(report.length, into.length);
    into.set(report.subarray(0, length));
    return length;
  }

  // Resolves 1 once a report is waiting, 0 after timeoutMs, -1 when the device has gone.
  async waitForReport(timeoutMs) {
    if (this.lost) return -1;
    if (this.queue.length === 0) {
      let timer = null;
      await new Promise((resolve) => {
        this.wake = resolve;
        timer = setTimeout(resolve, timeoutMs);
      });
      clearTimeout(timer);
      this.wake = null;
    }
    if (this.lost) return -1;
    return this.queue.length > 0 ? 1 : 0;
  }

  isOpen() { return !this.lost && this.device !== null; }

  sleep(ms) { return pauseMs(ms); }

  report(text, value) { this.onReport(text, value); }
}

// The page's build: index.html asks for `updater.mjs?v=BUILD`, and so does
// the page for each of its files, which sw.js answers from that build's copy.
const kPageBuild = new URL(import.meta.url).searchParams.get('v');
export function buildFileUrl(name) {
  const url = new URL(name, import.meta.url);
  if (kPageBuild) url.searchParams.set('v', kPageBuild);
  return url.href;
}

// Loads the engine with a fresh link and an empty catalogue, which
// loadImages fills from the images file; `options` go to the module factory
// (Node passes wasmBinary).
export async function loadEngine(options = {}) {
  const module = await Module({ locateFile: buildFileUrl, ...options });
  module.rxLink = new HidLink();
  const catalogue = JSON.parse(module.UTF8ToString(module._rx_init()));
  module.rxLink.maxWaiting = catalogue.link.maxWaitingReports;
  const json = (pointer) => JSON.parse(module.UTF8ToString(pointer));
  // The engine's exchange in progress (it waits on the unit): the
  // catalogue changes only between exchanges.
  let running = Promise.resolve();
  const exchange = (call) => {
    const result = call();
    running = result.catch(() => {});
    return result;
  };
  return {
    module,
    link: module.rxLink,
    catalogue,
    texts: (isEnglish) => json(module._rx_texts(isEnglish ? 1 : 0)),
    identify: async (productName) =>
      json(await exchange(() => module.ccall('rx_identify', 'number', ['string'], [productName], { async: true }))),
    // A later look for a product information still owed ("owed"); answers as identify.
    lookAgain: async () => json(await exchange(() => module.ccall('rx_look_again', 'number', [], [], { async: true }))),
    // The catalogue's entry for the unit identified last and whether it may go.
    choice: () => json(module._rx_choice()),
    update: () => exchange(() => module.ccall('rx_update', 'number', [], [], { async: true })),
    // Fills the catalogue from the images file's bytes, once no exchange
    // runs; resolves {loaded, problem, images, refused} (engine.catalogue
    // follows).
    loadImages: async (bytes) => {
      for (let current = null; current !== running;) {
        current = running;
        await current;
      }
      const at = module._malloc(Math.max(bytes.length, 1));
      if (!at) throw new Error('no memory for the images');
      let answer;
      try {
        module.HEAPU8.set(bytes, at);
        answer = json(module._rx_load_images(at, bytes.length));
      } finally {
        module._free(at);
      }
      catalogue.images = answer.images;
      catalogue.refused = answer.refused;
      return answer;
    },
  };
}

// ---- The built-in images ------------------------------------------------------
// They come in a file of their own beside the page (the engine names it),
// fetched once the page is ready (its first state shown, a unit granted
// before identified), and Update waits for them. The engine takes the file only whole and as
// this build wrote it.

// sw.js's copy of a build, where a first visit leaves its images file.
export const copyName = (scope, build) => `rx330-updater ${scope} ${build}`;

// Fetches the images file and fills the engine's catalogue; resolves the
// engine's answer, or rejects with why the file could not be had.
async function fetchImages(engine) {
  const response = await fetch(buildFileUrl(engine.catalogue.imagesFile));
  if (!response.ok) throw new Error(`${engine.catalogue.imagesFile}: ${response.status} ${response.statusText}`);
  const answer = await engine.loadImages(new Uint8Array(await response.clone().arrayBuffer()));
  // Not yet under the service worker: its copy is made next, from this.
  if (window.isSecureContext && 'serviceWorker' in navigator && !navigator.serviceWorker.controller && kPageBuild) {
    try {
      const folder = new URL('.', document.baseURI).href;
      const cache = await caches.open(copyName(folder, kPageBuild));
      await cache.put(new URL(engine.catalogue.imagesFile, folder).href, response);
    } catch {
      // Without it the worker fetches the file itself.
    }
  }
  return answer;
}

// The Web Lock under which the pages of this origin take turns with a unit:
// each identification and each whole transfer holds it. WebHID shows a page
// no path and no serial number, only vendor, product and product name, so
// units of one product share one name: a tab then waits for another even
// when each has its own unit of that product. Programs outside the browser
// (the window, rx330ctl) and pages of other origins do not see these locks.
export function unitLockName(device) {
  const hex = (value) => value.toString(16).padStart(4, '0');
  return `rx330-unit ${hex(device.vendorId)}:${hex(device.productId)} ${device.productName || ''}`;
}

// What withUnitLock resolves when another tab holds the unit and the caller does not wait.
const kUnitBusy = Symbol('unit busy');

// Runs `exchange` while this page holds the unit's lock. Without `signal`
// it does not wait: kUnitBusy when another tab holds it. With `signal` it
// waits for the lock until the signal aborts (an AbortError). The lock is
// released when `exchange` settles, however it ends.
function withUnitLock(device, exchange, signal = null) {
  const options = signal ? { signal } : { ifAvailable: true };
  return navigator.locks.request(unitLockName(device), options, (lock) => (lock ? exchange() : kUnitBusy));
}

// ---- The page as an app, for every reader and on every system -------------
// Kept apart from the transfer: these only read the page's state.

// Writes `text` only when it differs, so that a live region speaks once per
// change rather than once per write (the transfer reports after every block).
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// The system the browser runs on, as far as its user agent tells:
// 'phone' (phones and tablets), 'windows', 'mac', 'chromeos', 'linux' or 'other'.
export function describeSystem(nav) {
  const agent = nav.userAgent || '';
  const data = nav.userAgentData;
  if (/Android|iPhone|iPad|iPod|Mobile/i.test(agent) || (data && data.mobile)) return 'phone';
  // iPadOS gives the desktop Safari's agent; its touch screen tells it apart.
  if (/Macintosh/.test(agent) && nav.maxTouchPoints > 1) return 'phone';
  if (/Windows/.test(agent)) return 'windows';
  if (/CrOS/.test(agent)) return 'chromeos';
  if (/Macintosh|Mac OS X/.test(agent)) return 'mac';
  if (/Linux/.test(agent)) return 'linux';
  return 'other';
}

// Why this browser cannot reach the unit, and what works instead.
function noWebHidLine(texts) {
  // Over plain HTTP from another host no browser offers WebHID.
  if (!window.isSecureContext) return texts.needsHttps;
  const bySystem = { phone: texts.noWebHidPhone, windows: texts.noWebHidWindows, mac: texts.noWebHidMac,
    chromeos: texts.noWebHidChromeOs, linux: texts.noWebHidLinux };
  return bySystem[describeSystem(navigator)] || texts.noWebHid;
}

// Names for what has no visible caption, and the heading.
function labelPage(texts) {
  const $ = (id) => document.getElementById(id);
  $('pageTitle').textContent = texts.title.trim();
  document.querySelector('meta[name="description"]')?.setAttribute('content', texts.description);
  $('progressBar').setAttribute('aria-label', texts.progressCaption);
  $('textBrowser_uiguide').setAttribute('aria-label', texts.guideCaption);
  // A dialog closed (OK, Escape) gives the focus back to what opened it.
  let lastOutside = null;
  document.addEventListener('focusin', (event) => {
    if (!event.target.closest('dialog')) lastOutside = event.target;
  });
  for (const dialog of document.querySelectorAll('dialog')) {
    dialog.addEventListener('close', () => {
      if (lastOutside && lastOutside.isConnected && !lastOutside.disabled) lastOutside.focus();
    });
  }
}

// Opens the unit; on Linux a refusal is most often the missing udev rule,
// which the page then shows as rx330ctl words it.
async function openUnit(device, texts) {
  const notice = document.getElementById('openDenied');
  try {
    if (!device.opened) await device.open();
    notice.hidden = true;
  } catch (error) {
    if (error && error.name === 'NotAllowedError' && describeSystem(navigator) === 'linux') {
      const line = (tag, text) => {
        const element = document.createElement(tag);
        element.textContent = text;
        return element;
      };
      const where = line('p', `${texts.openDeniedRuleFile} `);
      where.append(line('code', texts.udevRulePath));
      const reload = line('p', `${texts.openDeniedReload} `);
      reload.append(line('code', texts.udevReload));
      notice.replaceChildren(line('p', texts.openDenied), line('pre', texts.udevRule), where, reload);
      notice.hidden = false;
    }
    throw error;
  }
}

// Offline and installable: links the manifest of the page's language,
// registers the service worker and offers a newer build with a reload, but
// never while a transfer runs (`isTransferring`). The worker is registered
// once the images file has come (`imagesSettled`), so that its copy takes
// the page's. Returns the two calls the transfer makes at its start and end.
//
// A newer build is there when one is installed and waits, or when the
// worker in charge has another build than this page's.
const kUpdateCheckMs = 60 * 60 * 1000;
function startAppShell(texts, isEnglish, isTransferring, imagesSettled) {
  const $ = (id) => document.getElementById(id);
  // Linked once the images are in, so that only its own language's is fetched, and after ready.
  imagesSettled.then(() => {
    const manifest = Object.assign(document.createElement('link'), { rel: 'manifest' });
    manifest.href = `manifest.${isEnglish ? 'en' : 'zh'}.webmanifest`;
    document.head.append(manifest);
  });
  $('newVersionReload').textContent = texts.reloadButton;
  fitAppWindow();

  let newer = false;
  let reloading = false;
  const offer = () => {
    if (!newer || isTransferring()) return;
    setText($('newVersionText'), texts.newVersion);
    $('newVersion').hidden = false;
  };
  const shell = {
    transferStarted: () => { $('newVersion').hidden = true; },
    transferEnded: offer,
  };
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return shell;
  const container = navigator.serviceWorker;
  const found = () => {
    newer = true;
    offer();
  };

  const reload = () => {
    if (!reloading || isTransferring()) return;
    reloading = false;
    location.reload();
  };
  $('newVersionReload').addEventListener('click', async () => {
    if (isTransferring()) return;
    reloading = true;
    // The build offered may have taken over meanwhile (another tab asked for it).
    const worker = (await container.getRegistration())?.waiting;
    if (!worker) {
      reload();
      return;
    }
    worker.addEventListener('statechange', () => { if (worker.state === 'activated') reload(); });
    worker.postMessage({ type: 'rx-take-new-version' });
  });

  container.addEventListener('message', (event) => {
    if (event.data?.type === 'rx-build' && event.data.current !== kPageBuild) found();
  });
  const askBuild = () => container.controller?.postMessage({ type: 'rx-which-build' });
  container.addEventListener('controllerchange', () => {
    if (reloading) reload();
    else askBuild();
  });
  container.startMessages();
  askBuild();

  // A build installed while a worker is in charge waits for the page.
  const follow = (worker) => {
    const settle = () => { if (worker.state === 'installed' && container.controller) found(); };
    worker?.addEventListener('statechange', settle);
    if (worker) settle();
  };
  imagesSettled.then(() => container.register('sw.js')).then((registration) => {
    follow(registration.waiting);
    follow(registration.installing);
    registration.addEventListener('updatefound', () => follow(registration.installing));
    setInterval(() => registration.update().catch(() => {}), kUpdateCheckMs);
  }).catch((error) => {
    // Offline use is lost, the updater is not: say so beside the other refusals.
    document.getElementById('webError').textContent = `${error.name}: ${error.message}`;
  });
  return shell;
}

// Installed, the app's first window is about the size of the desktop
// window: the page's column, whole. The manifest cannot size a window;
// Chromium lets an app window resize itself. Only at the first start, so a
// size the user chose stays.
function fitAppWindow() {
  if (!window.matchMedia('(display-mode: standalone)').matches) return;
  try {
    if (localStorage.getItem('rx330-window-fitted')) return;
    localStorage.setItem('rx330-window-fitted', '1');
  } catch {
    return;
  }
  const column = document.getElementById('Widget');
  const width = Math.ceil(column.getBoundingClientRect().width) + (window.outerWidth - window.innerWidth);
  const height = Math.ceil(column.scrollHeight) + (window.outerHeight - window.innerHeight);
  window.resizeTo(Math.max(width, 420), height);
}

async function startPage() {
  const $ = (id) => document.getElementById(id);
  // The window's rule: Chinese for any Chinese locale, English for every other.
  const isEnglish = !/^zh\b/i.test(navigator.language || '');
  // The browser takes about as long to list the granted devices as the
  // engine takes to start (some 10 ms each on a quiet machine): asked now,
  // the list comes while the engine loads. A unit that comes before the
  // page's own connect handler is there is kept for it.
  // Web Locks come with every browser that has WebHID.
  const hasWebHid = 'hid' in navigator && 'locks' in navigator && window.isSecureContext;
  const early = { granted: Promise.resolve([]), connected: [], onConnect: null };
  if (hasWebHid) {
    early.granted = navigator.hid.getDevices();
    early.granted.catch(() => {}); // said once the page awaits it
    early.onConnect = (event) => early.connected.push(event.device);
    navigator.hid.addEventListener('connect', early.onConnect);
  }
  const engine = await loadEngine();
  const texts = engine.texts(isEnglish);
  const link = engine.link;
  // The engine's names for the reports and results the page tells apart.
  const reports = engine.catalogue.reports;
  const results = engine.catalogue.results;
  // The USB ids of a unit in update mode, the engine's.
  const { vendorId, productId } = engine.catalogue.unit;

  let unit = null;          // the HIDDevice shown, null when none
  let shownUnit = null;     // the last unit shown, to keep its result
  let unitSuitable = false;
  let busy = false;         // an engine call is running
  let transferring = false;
  let waiting = null;       // {device, controller} while another tab holds the unit

  document.documentElement.lang = isEnglish ? 'en' : 'zh-CN';
  document.title = texts.title;
  $('label').textContent = texts.deviceCaption;
  $('label_2').textContent = texts.firmwareCaption;
  $('label_5').textContent = texts.notConnected;
  $('label_3').textContent = texts.imagesLoading;
  $('label_6').textContent = texts.linkCaption;
  const anchor = document.createElement('a');
  anchor.href = texts.makerUrl;
  anchor.textContent = texts.makerUrl.replace(/^https?:\/\//, '').replace(/\/$/, '');
  anchor.rel = 'noopener noreferrer';
  anchor.target = '_blank';
  $('label_Url').replaceChildren(anchor);
  $('about_link').replaceChildren(anchor.cloneNode(true));
  $('pushButtonConnect').textContent = texts.connectButton;
  $('pushButtonLoad').textContent = texts.loadButton;
  $('pushButton_3').textContent = texts.aboutButton;
  $('textBrowser_uiguide').textContent = texts.guide.replace(/\r\n/g, '\n');
  $('progressBar').value = 0;
  $('label_result').textContent = '';
  $('about_app_name').textContent = texts.appName;
  $('about_company').textContent = texts.company;
  labelPage(texts);
  // Fetched once the page is ready (pageReady).
  let fetchImagesNow;
  const images = new Promise((resolve) => { fetchImagesNow = resolve; }).then(() => fetchImages(engine));
  const appShell = startAppShell(texts, isEnglish, () => transferring, images.then(() => {}, () => {}));

  const showError = (error) => {
    $('webError').textContent = error && error.message ? `${error.name}: ${error.message}` : String(error);
  };
  const showMessage = (title, text) => {
    $('messageTitle').textContent = title;
    $('messageText').textContent = text;
    $('messageDialog').showModal();
  };
  const setButtons = () => {
    $('pushButtonLoad').disabled = transferring || waiting !== null || !unit || !unitSuitable;
    $('pushButton_3').disabled = transferring;
    $('pushButtonConnect').disabled = transferring || !hasWebHid;
  };
  link.onError = showError;
  // The first state is shown: the images may come. For tests and the
  // benchmark, when the page became ready, on its own clock.
  // The images file and the About picture (no file is asked for later) once
  // the first state is painted: its drawing never waits behind them.
  const pageReady = () => {
    performance.mark('ready');
    document.body.dataset.ready = '1';
    let asked = false;
    const askForTheRest = () => {
      if (asked) return;
      asked = true;
      fetchImagesNow();
      $('about_image').src = buildFileUrl('lens_image.png');
    };
    if (document.visibilityState === 'hidden' || !PerformanceObserver.supportedEntryTypes.includes('largest-contentful-paint')) {
      askForTheRest();
      return;
    }
    const painted = new PerformanceObserver(() => {
      painted.disconnect();
      askForTheRest();
    });
    painted.observe({ type: 'largest-contentful-paint' });
    setTimeout(askForTheRest, 1000);
  };

  // The catalogue's entry for the unit shown, as the engine chooses it now.
  const showChoice = () => {
    const choice = engine.choice();
    if (choice.entry >= 0) $('label_3').textContent = choice.displayText;
    unitSuitable = choice.entry >= 0 && choice.suitable;
  };

  $('pushButton_3').addEventListener('click', () => {
    $('aboutTitle').textContent = texts.aboutTitle;
    $('aboutDialog').setAttribute('aria-label', texts.aboutTitle);
    $('aboutDialog').showModal();
  });

  // Leaving during a transfer leaves the unit in update mode: ask first.
  window.addEventListener('beforeunload', (event) => {
    if (!transferring) return;
    event.preventDefault();
    event.returnValue = texts.leaveDuringUpdate;
  });

  // Once the images are in, the firmware line and Update as the window has
  // them after reading its catalogue; without them, what cannot be done.
  images.then((answer) => {
    if (!answer.loaded) throw new Error(answer.problem);
    $('label_3').textContent = answer.images.length > 0 ? answer.images[0].displayText : texts.notSpecified;
    if (unit && waiting === null) showChoice();
    document.body.dataset.images = 'loaded';
  }).catch((error) => {
    $('label_3').textContent = texts.notSpecified;
    setText($('imagesFailed'), texts.imagesFailed);
    $('imagesFailed').hidden = false;
    showError(error);
    document.body.dataset.images = 'failed';
  }).finally(() => {
    setButtons();
    performance.mark('images');
  });
  if (!hasWebHid) {
    $('noWebHid').textContent = noWebHidLine(texts);
    $('noWebHid').hidden = false;
    setButtons();
    pageReady();
    return;
  }

  const isUnit = (device) => device.vendorId === vendorId && device.productId === productId;

  const showAbsent = () => {
    $('label_5').textContent = texts.notConnected;
    setButtons();
  };

  // Opens and identifies a unit (holding its lock) and shows it as the
  // window's poll does.
  const identifyHeld = async (device) => {
    await openUnit(device, texts);
    link.attach(device);
    unit = device;
    const info = await engine.identify(device.productName || '');
    if (unit !== device) return; // unplugged while it was being identified
    // The last result stays while the same unit stays; another unit starts clear.
    if (shownUnit !== device) {
      $('progressBar').value = 0;
      $('label_result').textContent = '';
    }
    shownUnit = device;
    // A unit that gave no valid product information (no reply, a bad CRC)
    // has no date: its product name alone, as the window shows it.
    $('label_5').textContent = info.stamp ? `${info.product} ${info.stamp}` : info.product;
    showChoice(); // the catalogue as it is now: the images may have come meanwhile
    if (info.owed) lookAgainLater(device);
  };

  // A unit whose product information did not come within its exchange is
  // looked at again a poll apart, as the window does, until its date comes
  // or the engine stops owing it; never during another exchange. A click on
  // Update waits for the look in progress (`looking`).
  let looking = null;
  const lookAgainLater = (device) => setTimeout(() => {
    if (unit !== device) return;
    if (busy || transferring) {
      lookAgainLater(device);
      return;
    }
    busy = true;
    looking = lookAgain(device).finally(() => {
      busy = false;
      looking = null;
      setButtons();
    });
  }, engine.catalogue.link.lookAgainMs);
  const lookAgain = async (device) => {
    try {
      const info = await withUnitLock(device, () => engine.lookAgain());
      if (unit !== device) return;
      if (info === kUnitBusy) {
        lookAgainLater(device);
        return;
      }
      if (info.stamp) $('label_5').textContent = `${info.product} ${info.stamp}`;
      showChoice();
      if (info.owed) lookAgainLater(device);
    } catch (error) {
      showError(error);
    }
  };

  // Identifies `device` now, or, while another tab holds it, shows it busy
  // and identifies it once that tab lets go (unless it leaves first). The
  // promise resolves once the unit is shown, identified or busy.
  let attaching = null;
  const attach = (device) => {
    if (busy || transferring) return attaching || Promise.resolve();
    let shown;
    const current = new Promise((resolve) => { shown = resolve; });
    attaching = current;
    attachNow(device, shown).finally(() => {
      shown();
      if (attaching === current) attaching = null;
    });
    return current;
  };
  const attachNow = async (device, shown) => {
    busy = true;
    try {
      if ((await withUnitLock(device, () => identifyHeld(device))) === kUnitBusy) {
        waiting = { device, controller: new AbortController() };
        $('label_5').textContent = texts.unitBusy;
        setButtons();
        shown();
        await withUnitLock(device, () => identifyHeld(device), waiting.controller.signal);
      }
    } catch (error) {
      if (!(waiting && waiting.controller.signal.aborted)) showError(error);
    } finally {
      waiting = null;
      busy = false;
      setButtons();
    }
  };

  navigator.hid.addEventListener('connect', (event) => {
    if (isUnit(event.device) && !unit) attach(event.device);
  });
  navigator.hid.removeEventListener('connect', early.onConnect);
  navigator.hid.addEventListener('disconnect', (event) => {
    const waitedFor = waiting !== null && waiting.device === event.device;
    if (waitedFor) waiting.controller.abort();
    if (event.device !== unit && !waitedFor) return;
    if (event.device === unit) {
      unit = null;
      unitSuitable = false;
      link.detach();
    }
    showAbsent();
  });

  $('pushButtonConnect').addEventListener('click', async () => {
    $('webError').textContent = '';
    try {
      const devices = await navigator.hid.requestDevice({ filters: [{ vendorId, productId }] });
      const device = devices.find(isUnit);
      if (device) await attach(device);
    } catch (error) {
      showError(error);
    }
  });

  $('pushButtonLoad').addEventListener('click', async () => {
    if (!unit) {
      showMessage(texts.warningTitle, texts.noDevice);
      return;
    }
    if (engine.catalogue.images.length === 0) {
      showMessage(texts.warningTitle, texts.noFirmware);
      return;
    }
    if (looking) await looking;
    if (!unit || busy || transferring) return;
    if (!unit.opened) {
      try {
        await openUnit(unit, texts);
      } catch (error) {
        showError(error);
        showMessage(texts.errorTitle, texts.checkUsb);
        return;
      }
    }
    const device = unit;
    busy = true; // until the lock is answered
    let outcome;
    try {
      outcome = await withUnitLock(device, transferHeld);
    } catch (error) {
      showError(error);
    } finally {
      busy = false;
    }
    if (outcome === kUnitBusy) {
      // Another tab is using the unit and nothing was sent: shown busy, and
      // identified again once that tab lets go.
      unitSuitable = false;
      attach(device);
    }
  });

  // Sends the image to the unit whose lock this page holds.
  const transferHeld = async () => {
    busy = transferring = true;
    $('webError').textContent = '';
    $('label_result').textContent = '';
    $('progressBar').value = 0;
    setButtons();
    appShell.transferStarted();
    link.onReport = (text, value) => {
      if (text === reports.start) {
        $('progressBar').value = 0;
      } else if (text === reports.loading) {
        if (value >= 0) $('progressBar').value = value;
        setText($('label_result'), texts.updating);
      } else if (text === reports.ok) {
        setText($('label_result'), texts.updated);
      } else {
        setText($('label_result'), texts.updateFailed);
      }
    };
    let result;
    try {
      result = await engine.update();
    } catch (error) {
      showError(error);
      $('label_result').textContent = texts.updateFailed;
    } finally {
      busy = transferring = false;
      link.onReport = () => {};
      setButtons();
      appShell.transferEnded();
    }
    if (result === results.imageNotSupported) showMessage(texts.errorTitle, texts.notSupported);
    else if (result === results.noImageForUnit) setButtons();
    document.body.dataset.lastResult = String(result);
  };

  setButtons();
  try {
    const granted = [...(await early.granted), ...early.connected].filter(isUnit);
    // A unit may have come through its connect event meanwhile.
    if (attaching) await attaching;
    if (!unit && granted.length > 0) await attach(granted[0]);
  } catch (error) {
    showError(error);
  }
  pageReady();
}

if (typeof document !== 'undefined' && document.getElementById('pushButtonLoad')) {
  startPage().catch((error) => {
    const line = document.getElementById('webError');
    if (line) line.textContent = String(error && error.message ? error.message : error);
  });
}
