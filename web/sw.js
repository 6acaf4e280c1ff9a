// The web updater's service worker: keeps exactly the page's files of one
// build, serves them from that copy first (so the page comes up offline once
// it has been visited), and takes a newer build only when the page asks,
// which it does only while no transfer runs. The build (web/appfiles.mjs)
// writes the list below: every file of the page with its SHA-256, and the
// build's version, the hash of that list.
//
// A page runs the files of one build: the worker notes which build each
// page was loaded from, serves every later file that page asks for (the
// engine, the pictures) from that build's copy, and keeps that copy while a
// page runs it, also after a newer worker has taken over.
const kBuild = { version: '', files: {} }; // written by web/appfiles.mjs

const kCachePrefix = `rx330-updater ${self.registration.scope} `;
const kCacheName = kCachePrefix + kBuild.version;
// Which build each page runs: one entry per page (client), its body the version.
const kPagesCacheName = `${kCachePrefix}pages`;

// A file's URL: every name is relative to the folder the page is served from.
const fileUrl = (name) => new URL(name, self.registration.scope).href;
const pageEntryUrl = (clientId) => fileUrl(`.rx330-page/${encodeURIComponent(clientId)}`);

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

// What a first visit's page fetched itself (page.js keeps the images file
// here before it registers this worker), when it is this build's file: the
// copy then takes it instead of fetching it again. The cache goes with the
// older builds' copies once a build is active.
const kFetchedByPage = `${kCachePrefix}fetched`;
async function fetchedByPage(name, hash) {
  const response = await caches.match(fileUrl(name), { cacheName: kFetchedByPage });
  if (!response) return null;
  return (await sha256Hex(await response.clone().arrayBuffer())) === hash ? response : null;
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
      const response = (await fetchedByPage(name, hash)) || await fetch(fileUrl(name), { cache: 'no-cache' });
      if (!response.ok) throw new Error(`${name}: ${response.status}`);
      const body = await response.arrayBuffer();
      const found = await sha256Hex(body);
      if (found !== hash) throw new Error(`${name} is not this build's (${found})`);
      await cache.put(fileUrl(name), new Response(body, {
        status: response.status, statusText: response.statusText, headers: response.headers }));
    }
  })());
});

// Which build the page `clientId` was loaded from, or null when this worker
// (or one before it) did not serve its load: a first visit, loaded from the
// host, runs what the host served, taken as this build. A note's body is
// the version and the time it was written.
const pageBuilds = new Map();
const readNote = async (entry) => (entry ? JSON.parse(await entry.text()) : null);
async function buildOfPage(clientId) {
  if (!clientId) return null;
  if (!pageBuilds.has(clientId)) {
    const note = await readNote(await (await caches.open(kPagesCacheName)).match(pageEntryUrl(clientId)));
    pageBuilds.set(clientId, note ? note.version : null);
  }
  return pageBuilds.get(clientId);
}

async function notePageBuild(clientId, version) {
  if (!clientId) return;
  pageBuilds.set(clientId, version);
  const note = JSON.stringify({ version, at: Date.now() });
  await (await caches.open(kPagesCacheName)).put(pageEntryUrl(clientId), new Response(note));
}

// A page being loaded is not yet among the clients: its note is kept a while.
const kNewPageMs = 10 * 1000;

// Drops the notes of pages that have closed and the copies of builds that
// no open page runs any more. A build that a page still runs keeps its
// copy, so that page goes on getting its own files. `everyOther`: also the
// copies no page ever ran (older builds' at activation); otherwise a copy
// being made or waiting for its turn stays.
async function dropUnusedBuilds(everyOther) {
  const open = new Set((await self.clients.matchAll({ type: 'window', includeUncontrolled: true })).map((c) => c.id));
  const pages = await caches.open(kPagesCacheName);
  const inUse = new Set([kBuild.version]);
  const left = new Set();
  for (const entry of await pages.keys()) {
    const clientId = decodeURIComponent(new URL(entry.url).pathname.split('/').pop());
    const note = await readNote(await pages.match(entry));
    if (open.has(clientId) || Date.now() - note.at < kNewPageMs) {
      inUse.add(note.version);
    } else {
      left.add(note.version);
      pageBuilds.delete(clientId);
      await pages.delete(entry);
    }
  }
  for (const name of await caches.keys()) {
    if (!name.startsWith(kCachePrefix) || name === kPagesCacheName) continue;
    const version = name.slice(kCachePrefix.length);
    if (!inUse.has(version) && (everyOther || left.has(version))) await caches.delete(name);
  }
}

// Once this build is the one in use, the copies of older builds of the same
// folder go, except those that open pages still run. The pages it takes
// that no worker served (the first visit, loaded from the host while this
// build was copied) run this build.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const controlled = new Set((await self.clients.matchAll({ type: 'window' })).map((client) => client.id));
    for (const client of await self.clients.matchAll({ type: 'window', includeUncontrolled: true })) {
      if (!controlled.has(client.id) && (await buildOfPage(client.id)) === null) await notePageBuild(client.id, kBuild.version);
    }
    await dropUnusedBuilds(true);
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  const type = event.data && event.data.type;
  // The page asks for this build when the user chose to reload into it.
  if (type === 'rx-take-new-version') self.skipWaiting();
  // The page asks whether it runs this worker's build; one that does not
  // offers a reload into it.
  if (type === 'rx-which-build' && event.source) {
    event.waitUntil(buildOfPage(event.source.id).then((page) => {
      event.source.postMessage({ type: 'rx-build', page, current: kBuild.version });
    }));
  }
});

// A copy the browser accepts as the answer to `request`: a page load takes
// no response that came through a redirect (older workers kept such copies).
function servable(kept, request) {
  return kept && !(kept.redirected && request.redirect !== 'follow');
}

async function answer(event, name) {
  const request = event.request;
  if (request.mode === 'navigate') {
    // A page load takes this build; what the page asks for later comes from the same build.
    const kept = await (await caches.open(kCacheName)).match(fileUrl(name));
    if (!servable(kept, request)) return fetch(request);
    await notePageBuild(event.resultingClientId, kBuild.version);
    event.waitUntil(dropUnusedBuilds(false));
    return kept;
  }
  const build = (await buildOfPage(event.clientId)) || kBuild.version;
  const cacheName = kCachePrefix + build;
  const kept = (await caches.has(cacheName)) ? await (await caches.open(cacheName)).match(fileUrl(name)) : undefined;
  if (servable(kept, request)) return kept;
  // The host has this worker's build (or a newer one): never for a page of another build.
  if (build !== kBuild.version) return Response.error();
  return fetch(request);
}

self.addEventListener('fetch', (event) => {
  const name = pageFileOf(event.request);
  if (name === null) return;
  // Whatever goes wrong with the copy, the host still answers.
  event.respondWith(answer(event, name).catch(() => fetch(event.request)));
});
