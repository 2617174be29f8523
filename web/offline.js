// Makes the page work offline and installable: registers the site's service
// worker (sw.js, which build-site.sh writes) once the page has settled, so
// that its first fetching of the whole site never competes with the first
// drawing. When a new version of the site is ready while this one is open,
// `offer` is called with a function that switches to it: the new version
// takes over and every open page of the site reloads.
import { whenSettled } from './idle.js';

export function keepOffline(offer) {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  // A page must not go on with the files of another version: when the
  // version in control changes under it, it reloads. (The first version to
  // take control of a page has the files the page came with.)
  let controlled = Boolean(navigator.serviceWorker.controller);
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (controlled) location.reload();
    controlled = true;
  });
  whenSettled(() => navigator.serviceWorker.register('sw.js').then((registration) => {
    const ready = () => {
      if (registration.waiting && navigator.serviceWorker.controller) {
        offer(() => registration.waiting?.postMessage('take over'));
      }
    };
    ready();
    registration.addEventListener('updatefound', () => {
      registration.installing?.addEventListener('statechange', ready);
    });
  }, () => { /* without it the page works as before, online */ }));
}
