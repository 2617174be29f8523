// Measures the built site as a visitor meets it: the gzipped size of the
// page's own files (HTML, CSS, JavaScript, manifest, service worker, the
// WASI shim and the module: at most 100 KB) and of the rest, and, in
// Debian's headless Chromium, the median over several loads of the time
// from navigation to the piece drawn (files cached; as seen from here and by
// the page's own clock) and from pressing Play
// to the first sound (piano cached), pressed once the page has settled,
// pressed the moment the piece appears, and clicked with the mouse 1.5 s
// after it appears as the page's first event; the time to the score's first page
// and to all of it; how many frames run long while the score follows the
// music; and the time to make the audio of the longest piece, with its size.
//   node web/tools/measure.mjs [site folder, default build-site]
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { serveSite, launchChromium, listenIn } from './local-site.mjs';

const site = process.argv[2] ?? 'build-site';
const gzipped = (files) => files.reduce(
  (sum, file) => sum + gzipSync(readFileSync(join(site, file)), { level: 9 }).length, 0);
const inFolder = (folder, pattern = /\.m?js$/) => readdirSync(join(site, folder))
  .filter((f) => pattern.test(f)).map((f) => join(folder, f));

const own = readdirSync(site).filter((f) => /\.(html|css|js|webmanifest|wasm)$/.test(f));
const page = [...own, ...inFolder('vendor/browser_wasi_shim')];
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const pageSize = gzipped(page);
console.log(`page's own files, shim and module, gzipped: ${kb(pageSize)} (limit 100 KB)`);
console.log(`  of which the module quindelia_web.wasm:    ${kb(gzipped(['quindelia_web.wasm']))}`);
console.log(`icons, gzipped:                  ${kb(gzipped(inFolder('.', /\.png$/)))}`);
console.log(`synthesizer, gzipped:            ${kb(gzipped([...inFolder('vendor/spessasynth_core'),
  ...inFolder('vendor/stb-vorbis')]))}`);
console.log(`piano sound font, gzipped:       ${kb(gzipped(['piano.sf3']))}`);
console.log(`audio encoder (Mediabunny), gz:  ${kb(gzipped(inFolder('vendor/mediabunny')))}`);
console.log(`Verovio, gzipped:                ${kb(gzipped(inFolder('vendor/verovio', /\.(m?js|wasm)$/)))}`);

const server = await serveSite(site);
const chromium = await launchChromium();
const { browser } = chromium;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const LONGEST = 65536 * 24000 + 10383; // the longest piece, 3:54.4

// Run in the page before its scripts: window.soundAfter(pressed) resolves
// to the milliseconds from `pressed` (the page's clock) to the first sound,
// or rejects after 10 s of silence.
function watchForSound() {
  window.soundAfter = (pressed) => new Promise((resolve, reject) => {
    const poll = setInterval(() => {
      if (window.peakLevel() === 0) {
        if (performance.now() - pressed > 10000) { clearInterval(poll); reject(new Error('no sound in 10 s')); }
        return;
      }
      clearInterval(poll);
      resolve(performance.now() - pressed);
    }, 2);
  });
}

// Presses Play in the page and resolves to the milliseconds until the
// first sound.
const pressPlay = (tab) => tab.evaluate(() => {
  const pressed = performance.now();
  document.getElementById('play').click();
  return window.soundAfter(pressed);
});

// Clicks Play with the mouse, as a visitor does (the pointer moves onto it,
// presses, lets go), 1.5 s after the piece was drawn, with no event before:
// resolves to the milliseconds from the press to the first sound.
async function clickPlayLater(tab) {
  await tab.waitForFunction(() => window.pieceDrawnAt && performance.now() >= window.pieceDrawnAt + 1500,
    { polling: 10 });
  await tab.evaluate(() => {
    window.heardAfter = new Promise((resolve) => {
      document.addEventListener('pointerdown', (event) => resolve(window.soundAfter(event.timeStamp)),
        { capture: true, once: true });
    });
  });
  await tab.click('#play');
  return tab.evaluate(() => window.heardAfter);
}

// Notes in the page when the piece is first drawn: the end of the first
// frame after the piece is shown, read by the page's own clock, so without
// the delay of asking the page from here.
function noteDrawing() {
  document.addEventListener('DOMContentLoaded', () => {
    const piece = document.getElementById('piece');
    const watch = new MutationObserver(() => {
      if (piece.hidden) return;
      watch.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.pieceDrawnAt = performance.now(); }, 0));
    });
    watch.observe(piece, { attributes: true, attributeFilter: ['hidden'] });
  });
}

try {
  const tab = await browser.newPage();
  await tab.evaluateOnNewDocument(listenIn);
  await tab.evaluateOnNewDocument(noteDrawing);
  await tab.evaluateOnNewDocument(watchForSound);
  const drawn = [];
  const drawnInPage = [];
  const settled = [];
  const atOnce = [];
  const later = [];
  for (let load = 0; load <= 9; ++load) {
    await tab.goto('about:blank');
    await tab.goto(`${server.origin}/#t=${1041476645 + load}`, { waitUntil: 'load' });
    await tab.waitForFunction(() => !document.getElementById('piece').hidden, { polling: 'raf' });
    const ms = await tab.evaluate(() => performance.now());
    if (load > 0) { // the first load fills the cache
      drawn.push(ms);
      drawnInPage.push(await (await tab.waitForFunction(() => window.pieceDrawnAt)).jsonValue());
    }
    if (load % 3 === 1) {
      atOnce.push(await pressPlay(tab));
    } else if (load % 3 === 2) {
      later.push(await clickPlayLater(tab));
    } else {
      await tab.mouse.move(10, 10); // the visitor's pointer on the page
      await tab.waitForFunction(() => document.getElementById('play').dataset.ready === 'yes');
      const ms2 = await pressPlay(tab);
      if (load > 0) settled.push(ms2);
    }
  }
  console.log(`navigation to piece drawn, median of ${drawn.length} cached loads: ${median(drawn).toFixed(0)} ms (target 300 ms)`);
  console.log(`  the same by the page's own clock (the end of its first frame): ${median(drawnInPage).toFixed(0)} ms`);
  console.log(`Play to first sound, pressed once the page settled, median of ${settled.length}: ${median(settled).toFixed(0)} ms (target 250 ms)`);
  console.log(`Play to first sound, pressed as the piece appears, median of ${atOnce.length}: ${median(atOnce).toFixed(0)} ms`);
  console.log(`Play to first sound, a mouse click the page's first event 1.5 s after the piece appears, median of ${later.length}: ${median(later).toFixed(0)} ms (target 250 ms)`);

  // The score view, opened on a fresh load each time; the first opening
  // fills the cache.
  const firstPage = [];
  const whole = [];
  for (let load = 0; load <= 4; ++load) {
    await tab.goto('about:blank');
    await tab.goto(`${server.origin}/#t=${1041476645 + load}`, { waitUntil: 'load' });
    await tab.waitForFunction(() => !document.getElementById('piece').hidden, { polling: 'raf' });
    const times = await tab.evaluate(() => new Promise((resolve) => {
      const score = document.getElementById('score');
      const opened = performance.now();
      let first = 0;
      const poll = () => {
        if (!first && (score.dataset.preview || Number(score.dataset.pages) >= 1)) {
          first = performance.now() - opened;
        }
        if (score.dataset.ready) resolve([first, performance.now() - opened]);
        else requestAnimationFrame(poll);
      };
      document.getElementById('show-score').click();
      requestAnimationFrame(poll);
    }));
    if (load > 0) { firstPage.push(times[0]); whole.push(times[1]); }
  }
  console.log(`score view to a first page drawn, median of ${firstPage.length} cached: ${median(firstPage).toFixed(0)} ms (target 1500 ms)`);
  console.log(`score view to every page and the time map, median: ${median(whole).toFixed(0)} ms`);

  // The same, opened once the page has settled (the visitor's pointer on
  // it) and been idle for a while, on pages that the offline copy serves.
  const settledFirst = [];
  for (let load = 0; load < 3; ++load) {
    await tab.goto('about:blank');
    await tab.goto(`${server.origin}/#t=${1041476645 + load}`, { waitUntil: 'load' });
    await tab.waitForFunction(() => !document.getElementById('piece').hidden, { polling: 'raf' });
    await tab.mouse.move(20 + load, 20);
    await tab.waitForFunction(() => document.getElementById('play').dataset.ready === 'yes');
    await new Promise((resolve) => setTimeout(resolve, 4000));
    settledFirst.push(await tab.evaluate(() => new Promise((resolve) => {
      const score = document.getElementById('score');
      const opened = performance.now();
      const poll = () => {
        if (score.dataset.preview || Number(score.dataset.pages) >= 1) resolve(performance.now() - opened);
        else requestAnimationFrame(poll);
      };
      document.getElementById('show-score').click();
      requestAnimationFrame(poll);
    })));
  }
  const controlled = await tab.evaluate(() => Boolean(navigator.serviceWorker.controller));
  console.log(`score view to a first page, opened 4 s after the page settled${controlled ? ' (served offline)' : ''}, median of 3: ${median(settledFirst).toFixed(0)} ms`);

  // The highlight moves in the frame that reads the player's time; frames
  // that run long would hold it back.
  const frames = await tab.evaluate(() => new Promise((resolve) => {
    document.getElementById('play').click();
    const gaps = [];
    let last = performance.now();
    const started = last;
    const frame = (now) => {
      gaps.push(now - last);
      last = now;
      if (now - started < 10000) requestAnimationFrame(frame);
      else { document.getElementById('stop').click(); resolve(gaps); }
    };
    requestAnimationFrame(frame);
  }));
  const long = frames.filter((gap) => gap > 25).length;
  console.log(`score following for 10 s: ${frames.length} frames, ${long} longer than 25 ms, longest ${Math.max(...frames).toFixed(0)} ms`);

  // The audio of the longest piece.
  await tab.goto('about:blank');
  await tab.goto(`${server.origin}/#t=${LONGEST}`, { waitUntil: 'load' });
  await tab.waitForFunction(() => !document.getElementById('piece').hidden, { polling: 'raf' });
  await tab.click('#export');
  await tab.waitForFunction(() => !document.getElementById('export-link').hidden,
    { timeout: 300000, polling: 500 });
  const audio = await tab.evaluate(() => ({
    ms: Number(document.getElementById('export-link').dataset.milliseconds),
    status: document.getElementById('export-status').textContent,
    length: document.getElementById('length').textContent,
  }));
  console.log(`audio of the longest piece (${audio.length}): rendered and encoded in ${(audio.ms / 1000).toFixed(1)} s; ${audio.status}`);
} finally {
  await chromium.close();
  server.close();
}
if (pageSize > 100 * 1024) {
  console.log('the page is over its 100 KB');
  process.exitCode = 1;
}
