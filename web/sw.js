// The web updater's service worker: keeps exactly the page's files of one
// build, serves them from that copy first (so the page comes up offline once
// it has been visited), and takes a newer build only when the page asks,
// which it does only while no transfer runs. The build (web/appfiles.mjs)
// writes the list below: every file of the page with its SHA-256, and the
// build's version, the hash of that list.
const kBuild = { version: '', files: {} }; // written by web/appfiles.mjs

const kCachePrefix = `rx330-updater ${self.registration.scope} `;
const kCacheName = kCachePrefix + kBuild.version;

// A file's URL: every name is relative to the folder the page is served from.
const fileUrl = (name) => new URL(name, self.registration.scope).href;

// The file name of a request for one of the page's files (the folder
// itself is index.html), or null for anything else. Opening the page with a
// query (a link that carries one) still gets the page.
function pageFileOf(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  if (url.search !== '' && request.mode !== 'navigate') return null;
  const address = url.origin + url.pathname;
  if (!address.startsWith(self.registration.scope)) return null;
  const name = address.slice(self.registration.scope.length) || 'index.html';
  return Object.hasOwn(kBuild.files, name) ? name : null;
}

async function sha256Hex(buffer) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// Copies every file of this build, each checked against its hash: a host in
// the middle of publishing a new folder serves a mix, and such a mix is
// never kept (the install fails and the browser tries again later).
//
// A host with clean URLs answers index.html with a redirect to the folder.
// Chromium refuses a response that came through a redirect as the answer
// to a page load, so the copy is a new response with the same body and
// headers, which carries no trace of the redirect.
self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCacheName);
    for (const [name, hash] of Object.entries(kBuild.files)) {
      // Asked of the host each time; a copy in the HTTP cache serves only if the host says it is current.
      const response = await fetch(fileUrl(name), { cache: 'no-cache' });
      if (!response.ok) throw new Error(`${name}: ${response.status}`);
      const body = await response.arrayBuffer();
      const found = await sha256Hex(body);
      if (found !== hash) throw new Error(`${name} is not this build's (${found})`);
      await cache.put(fileUrl(name), new Response(body, {
        status: response.status, statusText: response.statusText, headers: response.headers }));
    }
  })());
});

// Once this build is the one in use, the copies of older builds of the same
// folder go.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(kCachePrefix) && name !== kCacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

// The page asks for this build when the user chose to reload into it.
self.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'rx-take-new-version') self.skipWaiting();
});

// A copy the browser accepts as the answer to `request`: a page load takes
// no response that came through a redirect (older workers kept such copies).
function servable(kept, request) {
  return kept && !(kept.redirected && request.redirect !== 'follow');
}

self.addEventListener('fetch', (event) => {
  const name = pageFileOf(event.request);
  if (name === null) return;
  // Whatever goes wrong with the copy, the host still answers.
  event.respondWith((async () => {
    const kept = await (await caches.open(kCacheName)).match(fileUrl(name));
    return servable(kept, event.request) ? kept : fetch(event.request);
  })().catch(() => fetch(event.request)));
});
