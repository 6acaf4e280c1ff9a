// The web updater's service worker: keeps one build of the page whole and
// serves the page from that copy first, so that it comes up offline once it
// has been visited; a newer build waits until the page asks for it, which it
// does only while no transfer runs. The build (web/appfiles.mjs) writes the
// list below: every file of the page with its SHA-256, and the build's
// version.
//
// Every file a page asks for names its build: index.html asks for
// `updater.mjs?v=VERSION` and `style.css?v=VERSION`, and the script asks for
// every later file the same way. Each is answered from that build's copy, so
// a page never gets another build's file in place of its own, however the
// workers come and go. A page takes every file it needs while it loads, so
// an older build's copy can go once a newer build is in use.
const kBuild = { version: '', files: {} }; // written by web/appfiles.mjs

const kCachePrefix = `rx330-updater ${self.registration.scope} `;
const kCacheName = kCachePrefix + kBuild.version;
// A file's URL: every name is relative to the folder the page is served from.
const fileUrl = (name) => new URL(name, self.registration.scope).href;

async function sha256Hex(buffer) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// What is kept of a host's answer: its body and headers, without `Vary`
// (a `Vary: *` makes a cache refuse the answer; each file is kept under one
// address) and without the trace of a redirect (a host with clean URLs
// redirects index.html to its folder, and Chromium takes no response that
// came through a redirect as the answer to a page load).
function keepable(response, body) {
  const headers = new Headers(response.headers);
  headers.delete('Vary');
  return new Response(body, { status: response.status, statusText: response.statusText, headers });
}

// Fills this build's copy, each file checked against its hash: a host in the
// middle of publishing serves a mix, which is never kept (the install fails
// and the browser tries again later). What the copy holds already is not
// asked for again: a first visit's page leaves its images file there, and a
// build put back finds its copy whole. `checkKept` checks those too.
async function fillCopy(checkKept) {
  const cache = await caches.open(kCacheName);
  for (const [name, hash] of Object.entries(kBuild.files)) {
    const kept = await cache.match(fileUrl(name));
    if (kept && (!checkKept || (await sha256Hex(await kept.arrayBuffer())) === hash)) continue;
    // Asked of the host each time; a copy in the HTTP cache serves only if the host says it is current.
    const response = await fetch(fileUrl(name), { cache: 'no-cache' });
    if (!response.ok) throw new Error(`${name}: ${response.status}`);
    const body = await response.arrayBuffer();
    if ((await sha256Hex(body)) !== hash) throw new Error(`${name} is not this build's`);
    await cache.put(fileUrl(name), keepable(response, body));
  }
}

self.addEventListener('install', (event) => event.waitUntil(fillCopy(true)));

// Once this build is the one in use, every other copy of this folder goes.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(kCachePrefix) && name !== kCacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  const type = event.data && event.data.type;
  // The page asks for this build when the user chose to reload into it.
  if (type === 'rx-take-new-version') self.skipWaiting();
  // A page that runs another build offers a reload into this one.
  if (type === 'rx-which-build' && event.source) event.source.postMessage({ type: 'rx-build', current: kBuild.version });
});

// The page's file a request asks for, and the build it names: a page load
// (the folder is index.html; a query on it still gets the page) takes this
// worker's build. Null for anything else.
function pageFileOf(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  const address = url.origin + url.pathname;
  if (!address.startsWith(self.registration.scope)) return null;
  const name = address.slice(self.registration.scope.length) || 'index.html';
  if (request.mode === 'navigate') return name === 'index.html' ? { name, build: kBuild.version } : null;
  const build = url.searchParams.get('v');
  if (build !== null) return /^[0-9a-f]+$/.test(build) && url.searchParams.size === 1 ? { name, build } : null;
  return url.search === '' && Object.hasOwn(kBuild.files, name) ? { name, build: kBuild.version } : null;
}

async function answer(event, { name, build }) {
  const cacheName = kCachePrefix + build;
  const kept = (await caches.has(cacheName)) ? await (await caches.open(cacheName)).match(fileUrl(name)) : undefined;
  // A copy found short (lost to storage pressure, say) is filled again while the host is there.
  if (event.request.mode === 'navigate') event.waitUntil(fillCopy(false).catch(() => {}));
  return kept || fetch(event.request);
}

self.addEventListener('fetch', (event) => {
  const file = pageFileOf(event.request);
  if (file === null) return;
  // Whatever goes wrong with the copy, the host still answers.
  event.respondWith(answer(event, file).catch(() => fetch(event.request)));
});
