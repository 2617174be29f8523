// What the page's tests share: the built site served on 127.0.0.1 and one
// headless Chromium for a whole file of tests, in which every page opens in
// a browser context of its own (its own storage, service workers and
// caches) and in the time zone it asks for. QUINDELIA_SITE names the site
// (default: ../../build-site).
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveSite, launchChromium, listenIn } from '../tools/local-site.mjs';

export const site = process.env.QUINDELIA_SITE ??
  fileURLToPath(new URL('../../build-site', import.meta.url));

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until `predicate(...args)`, run in the page every 50 ms, holds, for
// at most `timeout` ms (generous, for a busy machine); past that, fails
// saying that `what` did not happen. It polls on a timer rather than on
// animation frames, so that it adds no frame callbacks of its own.
export async function until(page, what, predicate, { timeout = 30000 } = {}, ...args) {
  try {
    await page.waitForFunction(predicate, { timeout, polling: 50 }, ...args);
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    throw new Error(`waited ${timeout / 1000} s for this, and it did not happen: ${what}`);
  }
}

// The page's audio time: the currentTime of the last audio context it made
// (for a page opened with `listen`, see listenIn).
export const audioTime = (page) =>
  page.evaluate(() => window.audioContexts.at(-1)?.currentTime ?? 0);

// Waits until `seconds` of audio time have passed in the page from `from`
// (now by default): the clock that sound fades and plays by, which on a busy
// machine runs behind the wall clock when the audio thread gets less time.
export async function audioTimePasses(page, seconds, from = null) {
  const start = from ?? await audioTime(page);
  await until(page, `${seconds} s of the page's audio time passed`,
    (s, t) => (window.audioContexts.at(-1)?.currentTime ?? 0) >= s + t, { timeout: 60000 },
    start, seconds);
}

// Waits until the playhead stands at `seconds` into the piece or further:
// the piece has played that far.
export const playedTo = (page, seconds, what = `the piece played to ${seconds} s`) =>
  until(page, what, (s) => Number(document.getElementById('playhead').dataset.seconds) >= s,
    { timeout: 60000 }, seconds);

// Lets time pass where a test shows that something does NOT happen: a
// bound, not a wait, since there is no event to wait for. At least `ms` by
// the page's clock and at least one animation frame for each 50 ms of it,
// so that on a busy machine, where the page gets fewer turns in the same
// time, the window stretches until the page has had its turns to misbehave
// (up to 5 times `ms`).
export async function letPass(page, ms) {
  await page.evaluate((span) => new Promise((resolve) => {
    const start = performance.now();
    const frames = Math.ceil(span / 50);
    let seen = 0;
    const frame = () => {
      seen += 1;
      if (performance.now() - start >= span && seen >= frames) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    setTimeout(resolve, 5 * span);
  }), ms);
}

// Starts the site and the browser before the file's tests and stops them
// after; the returned object's server and browser are set by then.
export function sharedBrowser() {
  const shared = { server: null, browser: null };
  let chromium;
  before(async () => {
    shared.server = await serveSite(site);
    chromium = await launchChromium();
    shared.browser = chromium.browser;
  });
  after(async () => {
    await chromium?.close();
    shared.server?.close();
  });
  return shared;
}

// Opens a page in a fresh browser context and hands it to `body` with the
// list of console errors, page errors, failed requests and breaches of the
// page's Content-Security-Policy that it fills. Options: `zone` (the time
// zone, default UTC); `listen` (count audio contexts and measure the sound,
// see listenIn); `bypassCSP` (let the test itself fetch the page's blob:
// downloads, which the policy rightly gives the page no need to fetch).
export async function withPage(browser, options, body) {
  const { zone = 'UTC', listen = false, bypassCSP = false } = options;
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    // A page behind another gets no animation frames, which the page's
    // player and puppeteer's waits both run on.
    await page.bringToFront();
    await page.emulateTimezone(zone);
    if (bypassCSP) await page.setBypassCSP(true);
    if (listen) await page.evaluateOnNewDocument(listenIn);
    await page.evaluateOnNewDocument(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`CSP: ${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('requestfailed', (r) => {
      if (!r.url().startsWith('blob:')) problems.push(`failed: ${r.url()}`);
    });
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
    return await body(page, problems, context);
  } finally {
    await context.close();
  }
}

// The name the program gives the piece of `second` in UTC, the zone a page
// opens in unless it asks for another: Piece_%a_%b_%d_%H_%M_%S_%Y.mid, as
// `date -u` writes it (see composer.test.js), worked out here from the
// second alone, so that a test can tell the piece it waits for from the
// piece that was on the page before.
const DAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
export function nameOfSecond(second) {
  const d = new Date(second * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `Piece_${DAYS[d.getUTCDay()]}_${MONTHS[d.getUTCMonth()]}_${two(d.getUTCDate())}_` +
    `${two(d.getUTCHours())}_${two(d.getUTCMinutes())}_${two(d.getUTCSeconds())}_${d.getUTCFullYear()}.mid`;
}

// Waits until the page (in UTC) shows the piece of `second`: its address,
// its name, and its file offered under that name. An address or a link
// alone would hold while the page still shows the piece before it.
export function untilShown(page, second, what = `the piece of #t=${second} was shown and its file offered`,
  { timeout = 30000 } = {}) {
  return until(page, what, (hash, name) => {
    const link = document.getElementById('download');
    return location.hash === hash && !document.getElementById('piece').hidden &&
      document.getElementById('name').textContent === name &&
      link.hasAttribute('href') && link.getAttribute('download') === name;
  }, { timeout }, `#t=${second}`, nameOfSecond(second));
}

// Opens `hash` in a document of its own and waits until the page shows its
// piece and offers its file under the piece's name, or shows a message. A
// page already on the site is first taken to about:blank: an address that
// differs from its own only after the # would be taken in the same
// document, which goes on showing its piece, link and all, until it has
// composed the new one.
export async function open(page, origin, hash) {
  if (page.url().startsWith(`${origin}/`)) await page.goto('about:blank');
  await page.goto(`${origin}/${hash}`, { waitUntil: 'load' });
  await until(page, `the page of ${hash} showed its piece and file, or a message`, () => {
    const link = document.getElementById('download');
    return document.getElementById('message').textContent !== '' ||
      (!document.getElementById('piece').hidden && link.hasAttribute('href') &&
        link.getAttribute('download') === document.getElementById('name').textContent);
  });
}

// Waits up to `limit` ms for the page's output to peak above `level`;
// returns the loudest peak seen.
export async function loudestWithin(page, limit, level) {
  let loudest = 0;
  for (let waited = 0; waited < limit && loudest <= level; waited += 100) {
    await pause(100);
    loudest = Math.max(loudest, await page.evaluate(() => window.peakLevel()));
  }
  return loudest;
}

// The loudest peak of the page's output while `seconds` of its audio time
// pass, the output read every 50 ms (each reading covers the last 4096
// samples, some 85 ms): to show that nothing sounds, over a bound of the
// audio clock, since silence has no event to wait for.
export async function loudestOver(page, seconds) {
  const loudest = await page.evaluate((span) => new Promise((resolve) => {
    const context = window.audioContexts.at(-1);
    const end = context.currentTime + span;
    let peak = 0;
    const began = performance.now();
    const timer = setInterval(() => {
      peak = Math.max(peak, window.peakLevel());
      if (context.currentTime >= end) { clearInterval(timer); resolve(peak); }
      else if (performance.now() - began > 60000) { clearInterval(timer); resolve(null); }
    }, 50);
  }), seconds);
  assert.notEqual(loudest, null, `${seconds} s of the page's audio time did not pass within 60 s`);
  return loudest;
}

// The bytes behind the link `selector` of the page, which must be offered
// by now: the caller has waited for the piece or score that it offers
// (open, untilShown), since any link might be the one before.
export async function linkBytes(page, selector) {
  assert.ok(await page.$eval(selector, (e) => e.hasAttribute('href')), `${selector} offers no file`);
  const bytes = await page.evaluate(async (s) => Array.from(new Uint8Array(
    await (await fetch(document.querySelector(s).href)).arrayBuffer())), selector);
  return Uint8Array.from(bytes);
}

// The notes of one of the program's files, with the microseconds per
// quarter note: per voice track, [start tick, end tick, pitch].
export function fileNotes(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  const voices = [];
  let microseconds = 0;
  for (let at = 14, track = 0; at < bytes.length; ++track) {
    const end = at + 8 + view.getUint32(at + 4);
    const notes = [];
    const sounding = new Map();
    let tick = 0;
    for (let i = at + 8; i < end;) {
      let delta = 0;
      do { delta = (delta << 7) | (bytes[i] & 0x7f); } while (bytes[i++] & 0x80);
      tick += delta;
      const status = bytes[i];
      if (status === 0xff) {
        if (bytes[i + 1] === 0x51) microseconds = (bytes[i + 3] << 16) | (bytes[i + 4] << 8) | bytes[i + 5];
        i += 3 + bytes[i + 2];
      } else if ((status & 0xf0) === 0xc0) {
        i += 2;
      } else {
        if ((status & 0xf0) === 0x90) {
          const [pitch, velocity] = [bytes[i + 1], bytes[i + 2]];
          if (velocity > 0) sounding.set(pitch, tick);
          else if (sounding.has(pitch)) { notes.push([sounding.get(pitch), tick, pitch]); sounding.delete(pitch); }
        }
        i += 3;
      }
    }
    if (track > 0) voices.push(notes);
    at = end;
  }
  return { voices, microseconds };
}

// The seconds of a piece's audio as quindelia-audio makes it (the page's
// download too): to where its sound ends by the chain's rule, worked out by
// the site's own modules, the composer's and the sound's.
let modules = null;
export async function audioSeconds(bytes) {
  modules ??= Promise.all([import('../quindelia.js'), import('../sound.js')]).then(
    async ([{ loadComposer }, { soundOf }]) => ({
      composer: await loadComposer(readFileSync(join(site, 'quindelia_web.wasm'))),
      sound: soundOf(readFileSync(join(site, 'quindelia_sound_web.wasm'))),
    }));
  const { composer, sound } = await modules;
  const end = composer.soundEndOf(bytes);
  return sound.audioFrames(end.sound, end.length) / 48000;
}

// The piece's length in seconds as its file gives it: the last note's end
// at the file's tempo (192 ticks to the quarter note).
export function fileSeconds(bytes) {
  const { voices, microseconds } = fileNotes(bytes);
  const end = Math.max(...voices.flat().map(([, stop]) => stop));
  return (end / 192) * (microseconds / 1e6);
}
