// Measures what a first visit costs and what it shows on a slow network, in
// Debian's headless Chromium, from the requests the server answered (the
// page's, its workers' and its service worker's alike):
// - the bytes of a first visit that touches nothing, 15 s after the load,
//   the site served as it is (as README's server does) and gzipped (as
//   static hosts send it), and any file fetched more than once; then what
//   opening the score and making the audio add;
// - at 400 kbit/s with 400 ms of latency (Chromium's network emulation),
//   the site as it is: when the page first paints, when the piece is
//   drawn, and, Play pressed as soon as the piece is drawn, what the button
//   and the player's words say and when the piece first sounds; then Play
//   pressed and pressed again 3 s later: whether the music starts anyway
//   within 40 s.
//   node web/tools/first-visit.mjs [site folder, default build-site]
import { serveSite, launchChromium, listenIn } from './local-site.mjs';

const site = process.argv[2] ?? 'build-site';
const SLOW = { download: 400000 / 8, upload: 400000 / 8, latency: 400 };
const PIECE = '#t=1041476645';
const wait = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const mb = (bytes) => `${(bytes / 1e6).toFixed(2)} MB`;

// The bytes of `requests` from `from` on, and the paths answered more than
// once in full.
function tally(requests, from = 0) {
  const some = requests.slice(from).filter((r) => r.status === 200);
  const times = new Map();
  for (const { path } of requests.filter((r) => r.status === 200)) times.set(path, (times.get(path) ?? 0) + 1);
  const twice = [...times].filter(([, n]) => n > 1).map(([path, n]) => `${path} ×${n}`);
  return { bytes: some.reduce((sum, r) => sum + r.bytes, 0), files: some.length, twice };
}

const chromium = await launchChromium();
try {
  for (const compress of [false, true]) {
    const server = await serveSite(site, { compress });
    const context = await chromium.browser.createBrowserContext();
    try {
      const page = await context.newPage();
      await page.goto(`${server.origin}/${PIECE}`, { waitUntil: 'load' });
      await wait(15000);
      const visit = tally(server.requests);
      const how = compress ? 'gzipped' : 'as it is';
      console.log(`first visit, the site ${how}, 15 s after the load: ${mb(visit.bytes)} in ${visit.files} answers; ` +
        `fetched more than once: ${visit.twice.join(', ') || 'none'}`);
      const before = server.requests.length;
      await page.click('#show-score');
      await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
        { timeout: 120000 });
      await wait(3000);
      const score = tally(server.requests, before);
      console.log(`  the score opened adds ${mb(score.bytes)} in ${score.files} answers`);
      const beforeAudio = server.requests.length;
      await page.click('#export');
      await page.waitForFunction(() => !document.getElementById('export-link').hidden,
        { timeout: 300000, polling: 500 });
      await wait(3000);
      const audio = tally(server.requests, beforeAudio);
      console.log(`  the audio made adds ${mb(audio.bytes)} in ${audio.files} answers; ` +
        `fetched more than once over the visit: ${tally(server.requests).twice.join(', ') || 'none'}`);
    } finally {
      await context.close();
      server.close();
    }
  }

  // The slow network: what the visitor sees, and when.
  const server = await serveSite(site);
  for (const cancel of [false, true]) {
    const context = await chromium.browser.createBrowserContext();
    try {
      const page = await context.newPage();
      await page.evaluateOnNewDocument(listenIn);
      // Notes what the button and the words under it say whenever they
      // change, and when the piece first sounds, by the page's clock.
      await page.evaluateOnNewDocument(() => {
        window.timeline = [];
        const note = (what) => window.timeline.push([performance.now(), what]);
        document.addEventListener('DOMContentLoaded', () => {
          const sign = document.getElementById('composing');
          note(`the document is parsed; the piece ${document.getElementById('piece').hidden ? 'hidden' : 'shown'}` +
            (sign && getComputedStyle(sign).display !== 'none' ? `, "${sign.textContent.trim()}" shown`
              : ', no sign of work'));
          let said = '';
          const look = () => {
            const button = document.getElementById('play').textContent;
            const status = document.getElementById('player-status').textContent;
            const piece = document.getElementById('piece').hidden ? 'hidden' : 'shown';
            const sign = document.getElementById('composing');
            const signed = sign && getComputedStyle(sign).display !== 'none' ? ', the composing sign' : '';
            // Noted when the words change (they tell the font's progress by
            // tenths), not at each percent the button shows.
            const now = `piece ${piece}${signed}, button "${button}", "${status}"`;
            const words = `${piece}${signed} ${button.replace(/[0-9]+ %/, '')} ${status}`;
            if (words !== said) { said = words; note(now); }
            if (!window.soundAt && window.peakLevel() > 0) {
              window.soundAt = performance.now();
              note('the first sound');
            }
          };
          setInterval(look, 20);
        });
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) window.timeline.push([entry.startTime, entry.name]);
        }).observe({ type: 'paint', buffered: true });
      });
      await page.emulateNetworkConditions(SLOW);
      await page.goto(`${server.origin}/${PIECE}`, { waitUntil: 'domcontentloaded' });
      await page.waitForFunction(() => !document.getElementById('piece').hidden, { timeout: 120000 });
      await page.click('#play');
      await page.evaluate(() => window.timeline.push([performance.now(), 'Play pressed']));
      if (cancel) {
        await wait(3000);
        await page.click('#play');
        await page.evaluate(() => window.timeline.push([performance.now(), 'pressed again']));
        await wait(40000);
      } else {
        await page.waitForFunction(() => window.soundAt, { timeout: 120000, polling: 100 });
      }
      const timeline = await page.evaluate(() => window.timeline.sort((a, b) => a[0] - b[0]));
      console.log(cancel ? 'at 400 kbit/s and 400 ms, Play pressed and pressed again 3 s later:'
        : 'at 400 kbit/s and 400 ms, Play pressed as soon as the piece is drawn:');
      for (const [ms, what] of timeline) console.log(`  ${(ms / 1000).toFixed(1).padStart(5)} s  ${what}`);
    } finally {
      await context.close();
    }
  }
  server.close();
} finally {
  await chromium.close();
}
