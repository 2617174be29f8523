// Measures the built site as a visitor meets it: the gzipped size of what
// the page needs before it can show a piece (its own files, the WASI shim
// and the module: at most 100 KB), the sizes of the synthesizer and the
// piano, and, in Debian's headless Chromium, the median over several loads
// of the time from navigation to the piece drawn (files cached) and from
// pressing Play to the first sound (piano cached); then the time from
// opening the score view to its first page and to all of it (files cached),
// and how many frames run long while the score follows the music.
//   node web/tools/measure.mjs [site folder, default build-site]
import { readFileSync, readdirSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { serveSite, launchChromium, listenIn } from './local-site.mjs';

const site = process.argv[2] ?? 'build-site';
const gzipped = (files) => files.reduce(
  (sum, file) => sum + gzipSync(readFileSync(join(site, file)), { level: 9 }).length, 0);
const inFolder = (folder) => readdirSync(join(site, folder))
  .filter((f) => f.endsWith('.js')).map((f) => join(folder, f));

const page = ['index.html', 'app.js', 'quindelia.js', 'roll.js', 'score-view.js',
  'score-worker.js', 'style.css', 'quindelia_web.wasm', ...inFolder('vendor/browser_wasi_shim')];
const synthesizer = [...inFolder('vendor/spessasynth_lib'),
  ...inFolder('vendor/spessasynth_core'), ...inFolder('vendor/stb-vorbis')];
const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;
const pageSize = gzipped(page);
console.log(`page, shim and module, gzipped: ${kb(pageSize)} (limit 100 KB)`);
console.log(`synthesizer, gzipped:           ${kb(gzipped(synthesizer))}`);
console.log(`piano sound font, gzipped:      ${kb(gzipped(['piano.sf3']))}`);
const verovio = readdirSync(join(site, 'vendor/verovio')).filter((f) => f.endsWith('.mjs'))
  .map((f) => join('vendor/verovio', f));
console.log(`Verovio, gzipped:               ${kb(gzipped(verovio))}`);

const server = await serveSite(site);
const chromium = await launchChromium();
const { browser } = chromium;
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const tab = await browser.newPage();
  await tab.evaluateOnNewDocument(listenIn);
  const drawn = [];
  const sound = [];
  for (let load = 0; load <= 7; ++load) {
    await tab.goto('about:blank');
    await tab.goto(`${server.origin}/#t=${1041476645 + load}`, { waitUntil: 'load' });
    await tab.waitForFunction(() => !document.getElementById('piece').hidden, { polling: 'raf' });
    const ms = await tab.evaluate(() => performance.now());
    if (load > 0) drawn.push(ms); // the first load fills the cache
    sound.push(await tab.evaluate(() => new Promise((resolve) => {
      const pressed = performance.now();
      document.getElementById('play').click();
      const poll = setInterval(() => {
        if (window.peakLevel() === 0) return;
        clearInterval(poll);
        resolve(performance.now() - pressed);
      }, 2);
    })));
  }
  sound.shift(); // the first press loads the piano from the network
  console.log(`navigation to piece drawn, median of ${drawn.length} cached loads: ${median(drawn).toFixed(0)} ms (target 300 ms)`);
  console.log(`Play to first sound, median of ${sound.length}, piano cached: ${median(sound).toFixed(0)} ms (target 1000 ms)`);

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
} finally {
  await chromium.close();
  server.close();
}
if (pageSize > 100 * 1024) {
  console.log('the page is over its 100 KB');
  process.exitCode = 1;
}
