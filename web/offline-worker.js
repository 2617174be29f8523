// The site's service worker: keeps the files of one version of the site in
// a cache named after that version, and answers the site's requests from
// it, so that a visitor who opened the page once can compose, play and
// download with no network. build-site.sh writes VERSION (a hash of every
// file), FILES (each file's SHA-256: what a first visit loads, kept as the
// worker installs) and WHEN_USED (the files of the score's layout and of
// the audio's encoder, kept as they pass to a page that the worker serves,
// and once the page says it used them) above this text. Each file is taken
// from the browser's cache when it holds the file of this version, which
// the page has just loaded, so that nothing is fetched twice; from the
// network otherwise. A new version fills a cache of its own, checking every
// file against its hash, so that the files of two versions never mix; it
// takes over when the pages of the old one have closed or the visitor asks
// for it, and then removes the old caches.
const CACHE = `quindelia-${VERSION}`;

// A cache being filled holds this entry until every file is in it, so that
// another version that activates meanwhile leaves it alone.
const FILLING = new URL('.filling', self.registration.scope);
// A fill that shows no progress for this long was cut off (the browser
// closed during an install) and its cache may go.
const STALE_FILL_MS = 10 * 60 * 1000;

self.addEventListener('install', (event) => {
  event.waitUntil(fill());
});

// Fills this version's cache; on any failure it removes what it stored, so
// that a failed version leaves no partly filled cache behind. What the
// visitor used of the version before (the score, the audio) is kept too.
async function fill() {
  const cache = await caches.open(CACHE);
  try {
    await cache.put(FILLING, new Response(String(Date.now())));
    for (const [file, hash] of Object.entries(FILES)) {
      await store(cache, file, await fetchChecked(file, hash));
      await cache.put(FILLING, new Response(String(Date.now())));
    }
    for (const use of Object.keys(WHEN_USED)) {
      if (await usedBefore(use)) await keep(use).catch(() => { /* kept at its next use */ });
    }
    await cache.delete(FILLING);
  } catch (error) {
    await caches.delete(CACHE);
    throw error;
  }
}

// The bytes and response of `file` of this version: from the browser's
// cache where it holds them, else (or when what it holds is of another
// version) from the network. The page is asked for by the folder's own
// address, as visitors load it, so that the copy the browser keeps of it
// is found.
async function fetchChecked(file, hash) {
  const url = new URL(file === 'index.html' ? './' : file, self.registration.scope);
  for (const mode of ['default', 'no-cache']) {
    const response = await fetch(url, { cache: mode });
    if (!response.ok) throw new Error(`${file}: ${response.status}`);
    const bytes = await response.arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', bytes)) === hash) return { response, bytes };
  }
  throw new Error(`${file} is not the file of version ${VERSION}`);
}

// Stored as a response of its own: one that came through a redirect (a host
// that sends /index.html to /) would be refused as the answer to a page
// load.
function store(cache, file, { response, bytes }) {
  return cache.put(new URL(file, self.registration.scope), new Response(bytes, {
    status: response.status, statusText: response.statusText, headers: response.headers,
  }));
}

// Whether the cache of another version holds the files of `use`: the
// visitor used it there.
async function usedBefore(use) {
  const [first] = Object.keys(WHEN_USED[use]);
  for (const name of await caches.keys()) {
    if (!name.startsWith('quindelia-') || name === CACHE) continue;
    if (await (await caches.open(name)).match(new URL(first, self.registration.scope))) return true;
  }
  return false;
}

// Keeps the files of `use` that this version's cache lacks, once at a time:
// from another version's cache where it holds the same file (Verovio's
// 7 MB rarely change with the page), else as fetchChecked finds them.
const keeping = new Map();
function keep(use) {
  if (!keeping.has(use)) {
    keeping.set(use, (async () => {
      const cache = await caches.open(CACHE);
      for (const [file, hash] of Object.entries(WHEN_USED[use])) {
        await passing.get(file)?.catch(() => {});
        if (await cache.match(new URL(file, self.registration.scope))) continue;
        await store(cache, file, await sameIn(file, hash) ?? await fetchChecked(file, hash));
      }
    })().finally(() => keeping.delete(use)));
  }
  return keeping.get(use);
}

// The file `file` of hash `hash` as the cache of another version holds it,
// or null.
async function sameIn(file, hash) {
  for (const name of await caches.keys()) {
    if (!name.startsWith('quindelia-') || name === CACHE) continue;
    const response = await (await caches.open(name)).match(new URL(file, self.registration.scope));
    if (!response) continue;
    const bytes = await response.arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', bytes)) === hash) return { response, bytes };
  }
  return null;
}

// Whether this version's cache holds every file of `use`.
async function kept(use) {
  const cache = await caches.open(CACHE);
  for (const file of Object.keys(WHEN_USED[use])) {
    if (!(await cache.match(new URL(file, self.registration.scope)))) return false;
  }
  return true;
}

function hex(digest) {
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

// Removes the caches of other versions, except one that a newer version is
// still filling.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (!name.startsWith('quindelia-') || name === CACHE) continue;
      if (!(await stillFilling(name))) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

async function stillFilling(name) {
  const marker = await (await caches.open(name)).match(FILLING);
  if (!marker) return false;
  return Date.now() - Number(await marker.text()) < STALE_FILL_MS;
}

// The page asks for the waiting version when the visitor chooses it, says
// what it used ({ keep: 'score' or 'audio' }) and asks whether that is kept
// ({ kept }, answered on the port it sends).
self.addEventListener('message', (event) => {
  const { data } = event;
  if (data === 'take over') self.skipWaiting();
  else if (Object.hasOwn(WHEN_USED, data?.keep)) {
    event.waitUntil(keep(data.keep).catch(() => { /* kept at its next use */ }));
  } else if (Object.hasOwn(WHEN_USED, data?.kept)) {
    event.waitUntil(kept(data.kept).then((yes) => event.ports[0]?.postMessage(yes)));
  }
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  let file = url.pathname.slice(scope.pathname.length);
  if (file === '' || file.endsWith('/')) file += 'index.html';
  const use = Object.keys(WHEN_USED).find((name) => file in WHEN_USED[name]);
  if (!(file in FILES) && !use) return;
  event.respondWith((async () => {
    const url = new URL(file, scope);
    const hash = FILES[file] ?? WHEN_USED[use][file];
    const cached = await caches.match(url, { cacheName: CACHE });
    if (cached) return (await intact(cached, hash)) ?? fetchAgain(url, hash);
    const response = await fetch(request);
    if (use && response.ok && !passing.has(file)) {
      event.waitUntil(keepPassing(file, hash, response.clone()));
    }
    return response;
  })());
});

// A file kept once used, kept as it passes to the page, so that keeping it
// later fetches nothing (the browser's own cache may not hold a file of
// Verovio's size).
const passing = new Map();
function keepPassing(file, hash, response) {
  const kept = (async () => {
    const bytes = await response.arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== hash) return;
    await store(await caches.open(CACHE), file, { response, bytes });
  })().catch(() => { /* kept when the page says it used it */ }).finally(() => passing.delete(file));
  passing.set(file, kept);
  return kept;
}

// A cached file is checked against its hash each time it is served, so that
// a copy corrupted on the device is found rather than kept until the next
// version: `cached` as a response of its own, or null when it is not the
// file of this version (its hash `hash`).
async function intact(cached, hash) {
  const bytes = await cached.arrayBuffer();
  return hex(await crypto.subtle.digest('SHA-256', bytes)) === hash ? copyOf(cached, bytes) : null;
}

// A corrupted copy is fetched again, and kept once it is the file of this
// version. With no network the page is told that the file did not load.
async function fetchAgain(url, hash) {
  const response = await fetch(url, { cache: 'no-cache' });
  const bytes = await response.arrayBuffer();
  if (response.ok && hex(await crypto.subtle.digest('SHA-256', bytes)) === hash) {
    await (await caches.open(CACHE)).put(url, copyOf(response, bytes));
  }
  return copyOf(response, bytes);
}

const copyOf = (response, bytes) => new Response(bytes, {
  status: response.status, statusText: response.statusText, headers: response.headers,
});
