// Makes the page work offline and installable: registers the site's service
// worker (sw.js, which build-site.sh writes) once the page has settled, so
// that its first fetching of the whole site never competes with the first
// drawing. When a new version of the site is ready while this one is open,
// `offer` is called with a function that switches to it: the new version
// takes over and every open page of the site reloads. An open page looks
// for a new version when it comes back into view and every hour.
import { whenSettled } from './idle.js';

const LOOK_EVERY_MS = 60 * 60 * 1000;

export function keepOffline(offer) {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  // A page must not go on with the files of another version: when the
  // version in control changes under it, it reloads. The first version to
  // take control of a page on a first visit has the files the page came
  // with; but a page loaded past the worker (a hard reload) while a version
  // was installed came from the network, and reloads too.
  let controlled = Boolean(navigator.serviceWorker.controller);
  const installed = navigator.serviceWorker.getRegistration()
    .then((registration) => Boolean(registration?.active), () => false);
  navigator.serviceWorker.addEventListener('controllerchange', async () => {
    if (controlled || await installed) location.reload();
    controlled = true;
  });
  whenSettled(() => navigator.serviceWorker.register('sw.js').then((registration) => {
    // Offered to a page of an installed version, controlled or not.
    const ready = () => {
      if (registration.waiting && registration.active) {
        offer(() => registration.waiting?.postMessage('take over'));
      }
    };
    ready();
    registration.addEventListener('updatefound', () => {
      registration.installing?.addEventListener('statechange', ready);
    });
    const look = () => registration.update().catch(() => { /* offline */ });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') look();
    });
    setInterval(look, LOOK_EVERY_MS);
  }, () => { /* without it the page works as before, online */ }));
}
