// Makes the page work offline and installable: registers the site's service
// worker (sw.js, which build-site.sh writes) once the page has settled and
// its first downloads are done, so that the worker takes what the page
// loaded from the browser's cache rather than fetching it again, and never
// competes with the first drawing. The worker keeps the score's layout and
// the audio's encoder only once the page has used them (`used`). When a new version of the site is ready while this one is open,
// `offer` is called with a function that switches to it: the new version
// takes over and every open page of the site reloads. An open page looks
// for a new version when it comes back into view and every hour.
import { whenSettled } from './idle.js';

const LOOK_EVERY_MS = 60 * 60 * 1000;

// What the page used of what the worker keeps only once used ('score',
// 'audio'), and the worker told of it once there is one.
const uses = new Set();
let active = null;

// Tells the worker that the page used `use`, so that it keeps its files
// (once in a page's life: the worker keeps them from then on).
export function used(use) {
  if (uses.has(use)) return;
  uses.add(use);
  active?.postMessage({ keep: use });
}

// Resolves to whether the worker that serves the page keeps `use`.
export function kept(use) {
  const worker = window.isSecureContext && navigator.serviceWorker?.controller;
  if (!worker) return Promise.resolve(false);
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = ({ data }) => resolve(data === true);
    worker.postMessage({ kept: use }, [channel.port2]);
  });
}

// `loaded` resolves once the page's first downloads are done.
export function keepOffline(offer, loaded) {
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
  navigator.serviceWorker.ready.then((registration) => {
    active = registration.active;
    for (const use of uses) active?.postMessage({ keep: use });
  });
  // Where a version is installed already, registering only looks for a new
  // one, which need not wait for the page's downloads.
  const settled = new Promise((resolve) => { whenSettled(resolve); });
  const fetched = installed.then((yes) => yes || loaded);
  Promise.all([settled, fetched]).then(() => navigator.serviceWorker.register('sw.js')).then((registration) => {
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
  }, () => { /* without it the page works as before, online */ });
}
