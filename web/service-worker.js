// Keeps the page working without a network connection once it has loaded:
// every file of the page is stored at install, and each request goes to the
// network first (so that a rebuilt page is seen at once), falling back to the
// stored copy when the network or the server is gone.
const cacheName = 'pelorin-page';
// Filled in by scripts/build-web.sh with every file of the built folder.
const pageFiles = ['./'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(pageFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET' || new URL(event.request.url).origin !== self.location.origin) return;
  event.respondWith(
    fetch(event.request)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          caches.open(cacheName).then((cache) => cache.put(event.request, copy));
        }
        return response;
      })
      .catch(() => caches.match(event.request, { ignoreSearch: true }).then((stored) => stored ?? Response.error())),
  );
});
