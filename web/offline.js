// Makes the page work offline and installable: registers the site's service
// worker (sw.js, which build-site.sh writes). When a new version of the site
// is ready while this one is open, `offer` is called with a function that
// switches to it: the new version takes over and the page reloads.
export function keepOffline(offer) {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  let switching = false;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (switching) location.reload();
  });
  navigator.serviceWorker.register('sw.js').then((registration) => {
    const ready = () => {
      if (!registration.waiting || !navigator.serviceWorker.controller) return;
      offer(() => {
        switching = true;
        registration.waiting.postMessage('take over');
      });
    };
    ready();
    registration.addEventListener('updatefound', () => {
      registration.installing?.addEventListener('statechange', ready);
    });
  }, () => { /* without it the page works as before, online */ });
}
