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

self.addEventListener('install', (event) => {
  event.waitUntil(fill());
});

async function fill() {
  const cache = await caches.open(CACHE);
  for (const [file, hash] of Object.entries(FILES)) {
    const url = new URL(file, self.registration.scope);
    const response = await fetch(url, { cache: 'no-cache' });
    if (!response.ok) throw new Error(`${file}: ${response.status}`);
    const bytes = await response.clone().arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== hash) {
      throw new Error(`${file} is not the file of version ${VERSION}`);
    }
    await cache.put(url, response);
  }
}

function hex(digest) {
  return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('quindelia-') && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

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
    const cached = await caches.match(new URL(file, scope), { cacheName: CACHE });
    return cached ?? fetch(request);
  })());
});
