// The site's service worker: keeps every file of one version of the site in
// a cache named after that version, and answers the site's requests from
// it, so that a visitor who opened the page once can compose, play and
// download with no network. build-site.sh writes VERSION (a hash of every
// file) and FILES (each file's SHA-256) above this text. A new version
// fills a cache of its own, checking every file against its hash, so that
// the files of two versions never mix; it takes over when the pages of the
// old one have closed or the visitor asks for it, and then removes the old
// caches.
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
// that a failed version leaves no partly filled cache behind.
async function fill() {
  const cache = await caches.open(CACHE);
  try {
    await cache.put(FILLING, new Response(String(Date.now())));
    for (const [file, hash] of Object.entries(FILES)) {
      const url = new URL(file, self.registration.scope);
      const response = await fetch(url, { cache: 'no-cache' });
      if (!response.ok) throw new Error(`${file}: ${response.status}`);
      const bytes = await response.arrayBuffer();
      if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== hash) {
        throw new Error(`${file} is not the file of version ${VERSION}`);
      }
      // Stored as a response of its own: one that came through a redirect
      // (a host that sends /index.html to /) would be refused as the
      // answer to a page load.
      await cache.put(url, new Response(bytes, {
        status: response.status, statusText: response.statusText, headers: response.headers,
      }));
      await cache.put(FILLING, new Response(String(Date.now())));
    }
    await cache.delete(FILLING);
  } catch (error) {
    await caches.delete(CACHE);
    throw error;
  }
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

// The page asks for the waiting version when the visitor chooses it.
self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  const scope = new URL(self.registration.scope);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  let file = url.pathname.slice(scope.pathname.length);
  if (file === '' || file.endsWith('/')) file += 'index.html';
  if (!(file in FILES)) return;
  event.respondWith((async () => {
    const url = new URL(file, scope);
    const cached = await caches.match(url, { cacheName: CACHE });
    if (!cached) return fetch(request);
    return (await intact(cached, file)) ?? fetchAgain(url, file);
  })());
});

// A cached file is checked against its hash each time it is served, so that
// a copy corrupted on the device is found rather than kept until the next
// version: `cached` as a response of its own, or null when it is not the
// file of this version.
async function intact(cached, file) {
  const bytes = await cached.arrayBuffer();
  return hex(await crypto.subtle.digest('SHA-256', bytes)) === FILES[file]
    ? copyOf(cached, bytes) : null;
}

// A corrupted copy is fetched again, and kept once it is the file of this
// version. With no network the page is told that the file did not load.
async function fetchAgain(url, file) {
  const response = await fetch(url, { cache: 'no-cache' });
  const bytes = await response.arrayBuffer();
  if (response.ok && hex(await crypto.subtle.digest('SHA-256', bytes)) === FILES[file]) {
    await (await caches.open(CACHE)).put(url, copyOf(response, bytes));
  }
  return copyOf(response, bytes);
}

const copyOf = (response, bytes) => new Response(bytes, {
  status: response.status, statusText: response.statusText, headers: response.headers,
});
