// Keeps the page playable without a network. On the first visit it caches every file of the
// page in one cache named by the build's contents (scripts/web.sh writes the name and the list
// into the copy in out/web/); a new build's worker fills a cache of its own, and only once all of
// it is there does it take over and delete the old one, so the files it serves are never a mix
// of two builds. Online, each file comes from the network as before (a new build is what a
// reload shows); without a network, from the cache.
'use strict';

const cacheName = 'tumblerun-@BUILD@';
const files = [@FILES@];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName)
    .then((cache) => cache.addAll(files.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith('tumblerun-') && name !== cacheName)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // The page's parameters (a replay, a trace) do not change which file it is. A server that
  // answers with a failure is as good as none.
  const cached = () => caches.open(cacheName).then((cache) => cache.match(request, { ignoreSearch: true }));
  event.respondWith(fetch(request).then(
    (response) => (response.ok ? response : cached().then((copy) => copy || response)),
    () => cached().then((copy) => copy || Response.error())));
});
