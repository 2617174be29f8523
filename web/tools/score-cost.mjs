// Measures what the score view costs the page, in Debian's headless
// Chromium: the share of 5 s that the page's thread is busy while the music
// plays and the view follows it (the roll shown, or the score), at 1280 and
// 390 px wide, with less motion asked for too, read from Chromium's trace
// (the page thread's top-level tasks, and Paint among them), with the
// elements the score holds; and how late the score of the last of ten (and
// twenty) Next presses 100 ms apart is laid out, counted from the last press.
//   node web/tools/score-cost.mjs [site folder, default build-site]
// WIDTHS=1280,390, VIEWS='[["score",false]]' (view, less motion) and
// PRESSES=10,20 (empty: none) choose what is measured; BREAKDOWN=1 also
// gives the time of each kind of event on the page's thread.
import { serveSite, launchChromium } from './local-site.mjs';

const site = process.argv[2] ?? 'build-site';
const SPAN = 5000;

// The busy share of the page's thread in a trace: the union of its
// top-level tasks over the span, and the time in Paint.
function threadShare(events) {
  const names = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || names.get(`${e.pid}:${e.tid}`) !== 'CrRendererMain') continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  let best = { busy: 0, paint: 0 };
  for (const list of byThread.values()) {
    const tasks = list.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask')
      .map((e) => [e.ts, e.ts + e.dur]).sort((a, b) => a[0] - b[0]);
    let busy = 0;
    let end = -Infinity;
    for (const [from, to] of tasks) {
      if (from >= end) { busy += to - from; end = to; } else if (to > end) { busy += to - end; end = to; }
    }
    const paint = list.filter((e) => e.name === 'Paint').reduce((sum, e) => sum + e.dur, 0);
    if (busy / 1000 > best.busy) best = { busy: busy / 1000, paint: paint / 1000, list };
  }
  return best;
}

const server = await serveSite(site);
const chromium = await launchChromium();
const { browser } = chromium;
try {
  for (const width of (process.env.WIDTHS ?? "1280,390").split(",").map(Number)) {
    for (const [view, reduce] of (process.env.VIEWS ? JSON.parse(process.env.VIEWS) : [['roll', false], ['score', false], ['score', true]])) {
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      await page.bringToFront();
      await page.setViewport(width < 600 ? { width, height: 844, isMobile: true, hasTouch: true }
        : { width, height: 900 });
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: reduce ? 'reduce' : 'no-preference' }]);
      await page.goto(`${server.origin}/#t=1041476645`, { waitUntil: 'load' });
      await page.waitForFunction(() => !document.getElementById('piece').hidden);
      if (view === 'score') {
        await page.click('#show-score');
        await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
          { timeout: 120000 });
      }
      await page.click('#play');
      await page.waitForFunction(() => Number(document.getElementById('playhead').dataset.seconds) > 1,
        { timeout: 60000 });
      await page.tracing.start({ categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline'] });
      await new Promise((resolve) => setTimeout(resolve, SPAN));
      const trace = JSON.parse(new TextDecoder().decode(await page.tracing.stop()));
      const { busy, paint, list } = threadShare(trace.traceEvents);
      if (process.env.BREAKDOWN) {
        const sums = new Map();
        for (const e of list) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
        console.log([...sums].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([n, d]) => `${n} ${d.toFixed(0)}`).join('; '));
      }
      const elements = await page.evaluate(() => document.querySelectorAll('#score *').length);
      console.log(`${width} px, ${view}${reduce ? ', less motion' : ''}: page thread ${(100 * busy / SPAN).toFixed(0)} % busy ` +
        `(${busy.toFixed(0)} ms of ${SPAN}), Paint ${paint.toFixed(0)} ms; ${elements} elements in the score`);
      await context.close();
    }
  }

  for (const presses of (process.env.PRESSES ?? '10,20').split(',').filter(Boolean).map(Number)) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.bringToFront();
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(`${server.origin}/#t=1041476645`, { waitUntil: 'load' });
    await page.waitForFunction(() => !document.getElementById('piece').hidden);
    await page.click('#show-score');
    await page.waitForFunction(() => document.getElementById('score').dataset.ready === 'yes',
      { timeout: 120000 });
    const late = await page.evaluate((count) => new Promise((resolve) => {
      const name = () => document.getElementById('name').textContent;
      let pressed = 0;
      const press = () => {
        const before = name();
        document.getElementById('next').click();
        const last = performance.now();
        if (++pressed < count) { setTimeout(press, 100); return; }
        // The last piece named, and its score laid out.
        const poll = () => {
          if (name() !== before && document.getElementById('score').dataset.ready === 'yes') {
            resolve(performance.now() - last);
          } else requestAnimationFrame(poll);
        };
        poll();
      };
      press();
    }), presses);
    console.log(`${presses} Next presses 100 ms apart: the last piece's score laid out ${(late / 1000).toFixed(1)} s after the last press`);
    await context.close();
  }
} finally {
  await chromium.close();
  server.close();
}
